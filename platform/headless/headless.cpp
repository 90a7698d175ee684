/*
 * Runs a program's entry in a forked child on a machine of scripted keys, virtual clock and
 * recorders, and brings back what it left. Each run() goes through run_child(), which opens two
 * temporary files and forks; child() builds the machine and calls the body. The machine's on_end
 * handler gathers a Result and writes it to one file, while standard error goes to the other. The
 * parent waits for the child, then collect() reads both files, and the exit code or signal comes
 * from the wait status.
 */
#include "platform/headless/headless.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/drive/drive.h"
#include "platform/posix/posix.h"

namespace headless {

namespace {

constexpr unsigned child_seconds = 10;  // a run that takes longer hangs
constexpr int no_run_code = 127;        // the run could not be set up

// Keeps the writes apart, so a test can see where one ended and the next began; stdout_bytes()
// joins them.
class Recorder : public pc::Output {
public:
    void write(const uint8_t* bytes, size_t n) override {
        writes.emplace_back(reinterpret_cast<const char*>(bytes), n);
    }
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
    // Closes the tone still sounding, if there is one. With sound(440) and sound(880) both at 100
    // and silence() at 150, the first tone is dropped and the second becomes {880, 100, 150}. A
    // tone still on when the run ends keeps its end_ns of -1.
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

// The result crosses from the child as a flat stream of fields, written
// and read by the one list of them in transfer().
class Writer {
public:
    explicit Writer(FILE* f) : f_(f) {}
    template <class T>
    void pod(const T& v) {
        // Writes the value's own memory, which works because both ends are the same program on the
        // same host. T must be trivially copyable and hold no pointers.
        std::fwrite(&v, sizeof v, 1, f_);
    }
    template <class C>
    void bytes(const C& c) {
        pod(c.size());
        if (!c.empty()) std::fwrite(c.data(), sizeof c[0], c.size(), f_);
    }
    template <class C, class Each>
    void list(C& c, Each each) {
        pod(c.size());
        for (auto& item : c) each(item);
    }

private:
    FILE* f_;
};

// Mirrors Writer call for call. After a read falls short ok_ stays false, and later reads leave
// plain fields as they were and containers empty, so transfer() needs no checks of its own.
class Reader {
public:
    explicit Reader(FILE* f) : f_(f) {}
    template <class T>
    void pod(T& v) {
        ok_ = ok_ && std::fread(&v, sizeof v, 1, f_) == 1;
    }
    template <class C>
    void bytes(C& c) {
        if (!sized(c)) return;
        ok_ = c.empty() || std::fread(c.data(), sizeof c[0], c.size(), f_) == c.size();
    }
    template <class C, class Each>
    void list(C& c, Each each) {
        if (!sized(c)) return;
        for (auto& item : c) each(item);
    }
    bool ok() const { return ok_; }

private:
    template <class C>
    bool sized(C& c) {
        size_t n = 0;
        pod(n);
        // The count is checked before resize() acts on it: 2^28 items pass, one more fails the
        // whole reading and leaves the container empty.
        ok_ = ok_ && n <= max_items;
        c.resize(ok_ ? n : 0);
        return ok_;
    }
    static constexpr size_t max_items = size_t(1) << 28;

    FILE* f_;
    bool ok_ = true;
};

// What the machine was left with, in the one order both directions use; a
// Tone goes field by field, as it has padding.
template <class Stream>
void transfer(Stream& s, Result& r) {
    // A field left out here stays at its default in the parent. exit_code, signal and stderr_text
    // are left out because the parent gets them from the wait status and the other file.
    s.bytes(r.mono);
    s.bytes(r.colour);
    s.pod(r.mode);
    s.pod(r.cursor_column);
    s.pod(r.cursor_row);
    s.pod(r.interrupts);
    s.pod(r.snowy_stores);
    s.pod(r.unguarded_stores);
    s.list(r.stdout_writes, [&s](std::string& w) { s.bytes(w); });
    s.bytes(r.bells);
    s.list(r.tones, [&s](Tone& t) {
        s.pod(t.hz);
        s.pod(t.start_ns);
        s.pod(t.end_ns);
    });
    s.pod(r.start_ns);
    s.pod(r.end_ns);
    s.bytes(r.current_dir);
}

// A machine without monochrome or colour memory hands back the memory it shows.
std::vector<uint8_t> memory(pc::Machine& m, uint16_t segment) {
    const uint8_t* cells = m.segment(segment) ? m.segment(segment) : m.screen();
    return {cells, cells + pc::segment_bytes};
}

Result left_by(pc::Machine& m, VirtualClock& clock, Recorder& rec, SoundRecorder& sound, int64_t start) {
    Result r;
    r.mono = memory(m, pc::mono_segment);
    r.colour = memory(m, pc::colour_segment);
    r.mode = m.mode();
    m.cursor(0, r.cursor_row, r.cursor_column);
    // The machine counts rows and columns from 0, Result from 1; child() makes the opposite step
    // when it sets the cursor.
    ++r.cursor_row;
    ++r.cursor_column;
    r.interrupts = m.interrupts();
    r.snowy_stores = m.snowy_stores();
    r.unguarded_stores = m.unguarded_stores();
    r.stdout_writes = std::move(rec.writes);
    r.bells = std::move(sound.bells);
    r.tones = std::move(sound.tones);
    r.start_ns = start;
    r.end_ns = clock.now_ns();
    char dir[dos::dir_path_chars + 1] = "";
    if (m.drive()) m.drive()->current_dir(dir);
    r.current_dir = dir;
    return r;
}

void report(FILE* out, Result r) {
    Writer w(out);
    transfer(w, r);
    // The child leaves by _exit(), which drops whatever stdio still holds in its buffers.
    std::fflush(out);
}

Result collect(FILE* out, FILE* err) {
    Result r;
    // Parent and child share the file's offset, which the child's writes have moved to their end.
    std::rewind(out);
    Reader rd(out);
    transfer(rd, r);
    // Without a whole record the cells are emptied, so ch() and attr() throw from at() instead of
    // answering from a partial reading.
    if (!rd.ok()) r.mono.clear(), r.colour.clear();
    std::rewind(err);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, err)) > 0) r.stderr_text.append(buf, n);
    return r;
}

// The drive keeps the machine's time: a look at a directory holds, and the
// tree ages, as the virtual clock moves.
class DriveClock : public drive::Clock {
public:
    // Subtracting the clock's start makes wall time begin at host time plus age. With host time
    // 100 s, age 1 s and a clock starting at 5 s, the base is 96 s, so the run opens at 101 s.
    DriveClock(VirtualClock& clock, int64_t age_ns)
        : clock_(clock), wall_at_start_(posix::realtime_ns() + age_ns - clock.now_ns()) {}
    int64_t monotonic_ns() override { return clock_.now_ns(); }
    int64_t wall_ns() override { return wall_at_start_ + clock_.now_ns(); }

private:
    VirtualClock& clock_;
    int64_t wall_at_start_;
};

[[noreturn]] void child(const std::function<int(int, char**)>& body, const Config& s, FILE* out) {
    // Counts the host's seconds, not the virtual clock's. Left unhandled, SIGALRM kills the child,
    // and the Result shows that signal with exit_code still -1.
    alarm(child_seconds);
    VirtualClock clock(s.start_ns, s.wake_late_ns);
    ScriptKeys keys(s.keys, clock);
    Recorder rec;
    SoundRecorder sound(clock);
    DriveClock drive_clock(clock, s.drive_age_ns);
    std::unique_ptr<pc::Drive> drive;
    if (!s.drive_root.empty()) {
        std::string why;
        drive = drive::open_at(s.drive_root, s.drive_start.empty() ? s.drive_root : s.drive_start, why, nullptr,
                               s.dry_run, drive_clock, nullptr, {s.read_ahead});
        if (!drive) {
            std::fprintf(stderr, "headless: drive root %s: %s\n", s.drive_root.c_str(), why.c_str());
            _exit(no_run_code);
        }
    }
    pc::Machine m(s.adapter, s.mode,
                  {.display = &sound,
                   .keys = &keys,
                   .clock = &clock,
                   .speaker = &sound,
                   .output = &rec,
                   .drive = drive.get(),
                   .stdout_kind = s.stdout_kind,
                   .on_end =
                       [&](int code, const std::string& message) {
                           crt::flush();  // what the program wrote still reaches a redirected standard output
                           // The handler borrows child()'s locals, which are still alive because
                           // _exit() below ends the process without unwinding the stack.
                           report(out, left_by(m, clock, rec, sound, s.start_ns));
                           if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
                           std::fflush(stderr);
                           _exit(code);
                       },
                   .program = s.program});
    if (!s.screen.empty()) {
        uint8_t* mem = m.segment(m.screen_segment());
        // A shorter screen leaves the remaining cells as the machine set them; a longer one is cut
        // at the segment's size.
        if (mem) std::memcpy(mem, s.screen.data(), std::min<size_t>(s.screen.size(), pc::segment_bytes));
    }
    m.set_cursor(0, s.row - 1, s.column - 1);
    pc::install(&m);

    std::vector<std::string> args{s.program};
    args.insert(args.end(), s.args.begin(), s.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once args is complete, since growing the vector could move the
    // strings they point into.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Only the low byte of the body's value survives, as with a DOS exit code: 256 becomes 0 and
    // -1 becomes 255.
    crt::exit(uint8_t(body(int(args.size()), argv.data())));
}

Result run_child(const std::function<int(int, char**)>& body, const Config& config) {
    FILE* out = std::tmpfile();
    FILE* err = out ? std::tmpfile() : nullptr;
    // err is null if either file failed, and the message takes errno before fclose() can change
    // it.
    if (!err) {
        Result r;
        r.exit_code = no_run_code;
        r.stderr_text = std::string("headless: no temporary file for the run's record: ") + std::strerror(errno) + "\n";
        if (out) std::fclose(out);
        return r;
    }
    // Output pending in the parent's buffers would otherwise be copied into the child, which could
    // then write it a second time.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(err), STDERR_FILENO);
        child(body, config, out);
    }
    int status = 0;
    // The record is complete only once the child has ended, so nothing is read before this.
    waitpid(pid, &status, 0);
    Result r = collect(out, err);
    std::fclose(out);
    std::fclose(err);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

}  // namespace

// The keys all share one moment; ScriptKeys sorts stably, so they still arrive in the order typed.
std::vector<Key> typed(std::string_view text, int64_t at_ns) {
    std::vector<Key> keys;
    for (unsigned char c : text) keys.push_back({at_ns, pc::key_for_byte(c)});
    return keys;
}

std::vector<uint8_t> numbered_rows() {
    std::vector<uint8_t> cells(pc::screen_bytes);
    for (int row = 0; row < pc::rows; ++row)
        for (int col = 0; col < pc::columns; ++col) {
            // A cell is two bytes, the character and then its attribute.
            cells[row * pc::row_bytes + col * 2] = uint8_t('A' + row);
            cells[row * pc::row_bytes + col * 2 + 1] = uint8_t(0x10 + row);
        }
    return cells;
}

std::string Result::stdout_bytes() const {
    std::string all;
    for (const auto& s : stdout_writes) all += s;
    return all;
}

// Columns and rows count from 1: column 3 of row 2 is the byte at row_bytes + 4, and its attribute
// the one after.
uint8_t Result::ch(int column, int row) const { return shown().at((row - 1) * pc::row_bytes + (column - 1) * 2); }
uint8_t Result::attr(int column, int row) const { return shown().at((row - 1) * pc::row_bytes + (column - 1) * 2 + 1); }

std::string Result::text(int column, int row, int length) const {
    std::string s;
    for (int i = 0; i < length; ++i) s += char(ch(column + i, row));
    return s;
}

Result run(ProgramEntry entry, const Config& config) { return run_child(entry, config); }

// For a body without arguments or result: if it returns, the run ends with code 0.
Result run(const std::function<void()>& body, const Config& config) {
    return run_child(
        [&](int, char**) {
            body();
            return 0;
        },
        config);
}

}  // namespace headless
