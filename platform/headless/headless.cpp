#include "platform/headless/headless.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/drive/drive.h"

namespace headless {

namespace {

constexpr unsigned child_seconds = 10;  // a run that takes longer hangs

class VirtualClock : public pc::Clock {
public:
    VirtualClock(int64_t start, int64_t late) : now_(start), late_(late) {}
    int64_t now_ns() override { return now_; }
    void sleep_until(int64_t ns) override { now_ = std::max(now_, ns + late_); }

private:
    int64_t now_;
    int64_t late_;
};

class ScriptKeys : public pc::KeySource {
public:
    ScriptKeys(std::vector<Key> keys, VirtualClock& clock) : keys_(std::move(keys)), clock_(clock) {
        std::stable_sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) { return a.at_ns < b.at_ns; });
    }
    bool poll(uint16_t& key) override {
        if (next_ == keys_.size() || keys_[next_].at_ns > clock_.now_ns()) return false;
        key = keys_[next_++].key;
        return true;
    }
    bool wait(uint16_t& key) override {
        if (next_ == keys_.size()) return false;
        clock_.sleep_until(keys_[next_].at_ns);
        key = keys_[next_++].key;
        return true;
    }

private:
    std::vector<Key> keys_;
    VirtualClock& clock_;
    size_t next_ = 0;
};

class Recorder : public pc::Output {
public:
    void write(const uint8_t* bytes, size_t n) override { writes.emplace_back(reinterpret_cast<const char*>(bytes), n); }
    std::vector<std::string> writes;
};

// The speaker and the bell written down at their virtual moments, for the
// tests to read; nothing is shown or sounded.
class SoundRecorder : public pc::Display, public pc::Speaker {
public:
    explicit SoundRecorder(VirtualClock& clock) : clock_(clock) {}
    void bell() override { bells.push_back(clock_.now_ns()); }
    void sound(uint32_t hz) override {
        end_tone();
        tones.push_back({hz, clock_.now_ns(), -1});
    }
    void silence() override { end_tone(); }

    std::vector<int64_t> bells;
    std::vector<Tone> tones;

private:
    void end_tone() {
        if (tones.empty() || tones.back().end_ns >= 0) return;
        if (tones.back().start_ns == clock_.now_ns()) {
            tones.pop_back();  // replaced before it could sound
        } else {
            tones.back().end_ns = clock_.now_ns();
        }
    }

    VirtualClock& clock_;
};

// The result crosses from the child as a flat stream of fields.
class Writer {
public:
    explicit Writer(FILE* f) : f_(f) {}
    template <class T>
    void pod(const T& v) { std::fwrite(&v, sizeof v, 1, f_); }
    void bytes(const void* p, size_t n) {
        pod(n);
        if (n) std::fwrite(p, 1, n, f_);  // an empty vector's data() may be null
    }
    void text(const std::string& s) { bytes(s.data(), s.size()); }

private:
    FILE* f_;
};

class Reader {
public:
    explicit Reader(FILE* f) : f_(f) {}
    template <class T>
    void pod(T& v) { ok_ = ok_ && std::fread(&v, sizeof v, 1, f_) == 1; }
    template <class C>
    void bytes(C& out) {
        size_t n = 0;
        pod(n);
        if (!ok_ || n > (1u << 28)) {
            ok_ = false;
            return;
        }
        out.resize(n / sizeof(typename C::value_type));
        ok_ = n == 0 || std::fread(out.data(), 1, n, f_) == n;
    }
    bool ok() const { return ok_; }

private:
    FILE* f_;
    bool ok_ = true;
};

void report(FILE* out, pc::Machine& m, const VirtualClock& clock, const Recorder& rec, const SoundRecorder& sound,
            int64_t start) {
    Writer w(out);
    w.bytes(m.segment(pc::mono_segment) ? m.segment(pc::mono_segment) : m.screen(), pc::segment_bytes);
    w.bytes(m.segment(pc::colour_segment) ? m.segment(pc::colour_segment) : m.screen(), pc::segment_bytes);
    uint8_t row, column;
    m.cursor(0, row, column);
    w.pod(m.mode());
    w.pod(row);
    w.pod(column);
    w.pod(m.interrupts());
    w.pod(m.snowy_stores());
    w.pod(m.unguarded_stores());
    w.pod(rec.writes.size());
    for (const auto& s : rec.writes) w.text(s);
    w.bytes(sound.bells.data(), sound.bells.size() * sizeof(int64_t));
    w.pod(sound.tones.size());
    for (const Tone& t : sound.tones) {  // field by field: a Tone has padding
        w.pod(t.hz);
        w.pod(t.start_ns);
        w.pod(t.end_ns);
    }
    w.pod(start);
    w.pod(const_cast<VirtualClock&>(clock).now_ns());
    char dir[dos::dir_path_chars + 1] = "";
    if (m.drive()) m.drive()->current_dir(dir);
    w.text(dir);
    std::fflush(out);
}

Result collect(FILE* out, FILE* err) {
    Result r;
    std::rewind(out);
    Reader rd(out);
    rd.bytes(r.mono);
    rd.bytes(r.colour);
    rd.pod(r.mode);
    rd.pod(r.cursor_row);
    rd.pod(r.cursor_column);
    ++r.cursor_row;
    ++r.cursor_column;
    rd.pod(r.interrupts);
    rd.pod(r.snowy_stores);
    rd.pod(r.unguarded_stores);
    size_t writes = 0;
    rd.pod(writes);
    for (size_t i = 0; rd.ok() && i < writes; ++i) {
        std::string s;
        rd.bytes(s);
        r.stdout_writes.push_back(s);
    }
    rd.bytes(r.bells);
    size_t tones = 0;
    rd.pod(tones);
    for (size_t i = 0; rd.ok() && i < tones; ++i) {
        Tone t;
        rd.pod(t.hz);
        rd.pod(t.start_ns);
        rd.pod(t.end_ns);
        r.tones.push_back(t);
    }
    rd.pod(r.start_ns);
    rd.pod(r.end_ns);
    rd.bytes(r.current_dir);
    if (!rd.ok()) r.mono.clear(), r.colour.clear();
    std::rewind(err);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, err)) > 0) r.stderr_text.append(buf, n);
    return r;
}

[[noreturn]] void child(const std::function<int(int, char**)>& body, const Config& s, FILE* out) {
    alarm(child_seconds);
    VirtualClock clock(s.start_ns, s.wake_late_ns);
    ScriptKeys keys(s.keys, clock);
    Recorder rec;
    SoundRecorder sound(clock);
    std::unique_ptr<pc::Drive> drive;
    if (!s.drive_root.empty()) {
        std::string why;
        drive = drive::open_at(s.drive_root, s.drive_start.empty() ? s.drive_root : s.drive_start, why);
        if (!drive) {
            std::fprintf(stderr, "headless: drive root %s: %s\n", s.drive_root.c_str(), why.c_str());
            _exit(127);
        }
    }
    pc::Machine m(s.adapter, s.mode,
                  {&sound, &keys, &clock, &sound, &rec, drive.get(), s.stdout_kind,
                   [&](int code, const std::string& message) {
                       report(out, m, clock, rec, sound, s.start_ns);
                       if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
                       std::fflush(stderr);
                       _exit(code);
                   },
                   s.program});
    if (!s.screen.empty()) {
        uint8_t* mem = m.segment(m.screen_segment());
        if (mem) std::memcpy(mem, s.screen.data(), std::min<size_t>(s.screen.size(), pc::segment_bytes));
    }
    m.set_cursor(0, s.row - 1, s.column - 1);
    pc::install(&m);

    std::vector<std::string> args{s.program};
    args.insert(args.end(), s.args.begin(), s.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    crt::exit(uint8_t(body(int(args.size()), argv.data())));
}

Result run_child(const std::function<int(int, char**)>& body, const Config& config) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(err), STDERR_FILENO);
        child(body, config, out);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r = collect(out, err);
    std::fclose(out);
    std::fclose(err);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

}  // namespace

std::vector<Key> typed(std::string_view text, int64_t at_ns) {
    std::vector<Key> keys;
    for (unsigned char c : text) keys.push_back({at_ns, pc::key_for_byte(c)});
    return keys;
}

std::vector<uint8_t> numbered_rows() {
    std::vector<uint8_t> cells(pc::screen_bytes);
    for (int row = 0; row < pc::rows; ++row)
        for (int col = 0; col < pc::columns; ++col) {
            cells[row * 160 + col * 2] = uint8_t('A' + row);
            cells[row * 160 + col * 2 + 1] = uint8_t(0x10 + row);
        }
    return cells;
}

std::string Result::stdout_bytes() const {
    std::string all;
    for (const auto& s : stdout_writes) all += s;
    return all;
}

uint8_t Result::ch(int column, int row) const { return shown().at((row - 1) * 160 + (column - 1) * 2); }
uint8_t Result::attr(int column, int row) const { return shown().at((row - 1) * 160 + (column - 1) * 2 + 1); }

std::string Result::text(int column, int row, int length) const {
    std::string s;
    for (int i = 0; i < length; ++i) s += char(ch(column + i, row));
    return s;
}

Result run(ProgramEntry entry, const Config& config) { return run_child(entry, config); }

Result run(const std::function<void()>& body, const Config& config) {
    return run_child(
        [&](int, char**) {
            body();
            return 0;
        },
        config);
}

}  // namespace headless
