// The speaker through ALSA, with no sound card: the programs' tones, as the
// machine schedules them, rendered into a file by ALSA's file plugin over its
// null output; and the programs started with no usable output at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "deleter/deleter.h"
#include "platform/headless/headless.h"
#include "platform/host/sound.h"
#include "platform/posix/posix.h"
#include "prompt/prompt.h"
#include "tests/terminal/launch.h"
#include "tests/texts.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr int64_t ms = 1000000;
constexpr size_t one_ms = host::sample_rate / 1000;
constexpr double pitch_tolerance = 0.01;

// A scratch directory, and ALSA's whole configuration in a file of it, so
// that neither the system's nor the user's is read.
class Scratch {
public:
    Scratch() {
        std::string name = (fs::temp_directory_path() / "speaker-test-XXXXXX").string();
        if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp");
        dir_ = name;
    }
    ~Scratch() { fs::remove_all(dir_); }
    fs::path path(const std::string& name) const { return dir_ / name; }
    // Each configuration under a name of its own, so ALSA reads it afresh.
    void configure(const std::string& text) {
        fs::path conf = path("alsa" + std::to_string(++configs_) + ".conf");
        std::ofstream(conf) << text;
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    }

private:
    fs::path dir_;
    int configs_ = 0;
};

std::string file_output(const std::string& name, const fs::path& raw) {
    return "pcm." + name + " { type file slave.pcm { type null } file \"" + raw.string() + "\" format \"raw\" }\n";
}

std::vector<int16_t> samples_in(const fs::path& raw) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
    std::copy(bytes.begin(), bytes.begin() + long(samples.size() * sizeof(int16_t)),
              reinterpret_cast<char*>(samples.data()));
    return samples;
}

// The clock the rendered changes are stamped with: the machine's own times.
std::atomic<int64_t> schedule_now{0};
int64_t schedule_clock() { return schedule_now; }

// Plays the tones through the speaker as the machine does (a new tone right
// at the end of the last replaces it; otherwise the speaker falls silent)
// into ALSA's file plugin, and hands back what it wrote.
std::vector<int16_t> render(const std::vector<headless::Tone>& tones) {
    Scratch scratch;
    fs::path raw = scratch.path("tones.raw");
    scratch.configure(file_output("tones", raw));
    schedule_now = tones.front().start_ns;
    {
        auto speaker = host::open_speaker("tones", schedule_clock);
        if (!speaker) {
            ADD_FAILURE() << "the file plugin cannot be opened";
            return {};
        }
        for (size_t i = 0; i < tones.size(); ++i) {
            schedule_now = tones[i].start_ns;
            speaker->sound(tones[i].hz);
            if (i + 1 == tones.size() || tones[i + 1].start_ns != tones[i].end_ns) {
                schedule_now = tones[i].end_ns;
                speaker->silence();
            }
        }
    }
    return samples_in(raw);
}

// ---- reading the samples back ----

struct Burst {
    size_t start, release, rest;  // first sound, first sample below full swing at the end, silence again
};

// Stretches of sound between silences; a stretch cut off by the end of the
// samples has neither release nor rest.
std::vector<Burst> bursts(const std::vector<int16_t>& s) {
    std::vector<Burst> out;
    size_t i = 0;
    while (true) {
        while (i < s.size() && s[i] == 0) ++i;
        if (i == s.size()) return out;
        Burst b{i, i, i};
        while (i < s.size() && s[i] != 0) {
            if (std::abs(s[i]) == host::amplitude) b.release = i + 1;
            ++i;
        }
        b.rest = i;
        if (i == s.size()) b.release = i;  // cut off: no release
        out.push_back(b);
    }
}

struct Step {
    double hz;
    size_t start, end;
};

bool near_run(size_t length, double half) { return std::abs(double(length) - half) <= 1; }

// Splits a burst into the steps of the given pitches. Its half periods are
// the runs between sign changes; a step begins with the first two runs in a
// row that fit its pitch, which places it within one of its half periods.
// The pitch of a step is measured over its whole runs.
std::vector<Step> steps(const std::vector<int16_t>& s, const Burst& b, const std::vector<uint32_t>& pitches) {
    std::vector<size_t> edges{b.start};
    for (size_t i = b.start + 1; i < b.release; ++i)
        if ((s[i] > 0) != (s[i - 1] > 0)) edges.push_back(i);
    edges.push_back(b.release);
    auto run = [&](size_t k) { return edges[k + 1] - edges[k]; };
    size_t runs = edges.size() - 1;

    std::vector<size_t> first_run{0};
    for (size_t j = 1; j < pitches.size(); ++j) {
        double half = host::sample_rate / (2.0 * pitches[j]);
        size_t k = std::min(first_run.back() + 1, runs);
        while (k + 1 < runs && !(near_run(run(k), half) && near_run(run(k + 1), half))) ++k;
        first_run.push_back(k);
    }
    first_run.push_back(runs);
    std::vector<Step> out;
    for (size_t j = 0; j < pitches.size(); ++j) {
        size_t from = first_run[j] + 1, to = first_run[j + 1] - 1;  // the whole runs inside
        double hz = to > from ? host::sample_rate * double(to - from) / (2.0 * double(edges[to] - edges[from])) : 0;
        out.push_back({hz, j == 0 ? b.start : edges[first_run[j]],
                       j + 1 == pitches.size() ? b.release : edges[first_run[j + 1]]});
    }
    return out;
}

size_t frames(int64_t ns) { return size_t(ns * host::sample_rate / 1000000000); }

// ---- the programs' tones, from the machine ----

std::vector<headless::Tone> yesno_tones() {
    headless::Config c;
    c.program = "yesno";
    int64_t refused_at = c.start_ns + 2000 * ms;
    c.keys = headless::typed("n\r", refused_at);
    for (auto k : headless::typed("yes\r", refused_at + 3000 * ms)) c.keys.push_back(k);
    return headless::run(yesno_main, c).tones;
}

std::vector<headless::Tone> tones_of(const std::function<void()>& body) { return headless::run(body, {}).tones; }

struct Schedule {
    const char* name;
    std::vector<headless::Tone> tones;
    std::vector<uint32_t> pitches;  // as the programs ask for them
};

std::vector<Schedule> schedules() {
    auto yesno = yesno_tones();
    if (yesno.size() != 7) {
        ADD_FAILURE() << "yesno sounded " << yesno.size() << " tones, not the six steps and the refusal";
        return {};
    }
    std::vector<uint32_t> tune_pitches;
    for (int i = 0; i < 5; ++i) tune_pitches.insert(tune_pitches.end(), {1200, 1500});
    return {
        {"rising tone", {yesno.begin(), yesno.begin() + 6}, {30, 530, 1030, 1530, 2030, 2530}},
        {"refusal tone", {yesno.begin() + 6, yesno.end()}, {30}},
        {"click", tones_of(click), {900, 1200}},
        {"tune", tones_of(play_tune), tune_pitches},
    };
}

void expect_ramp(size_t frames, const char* what) {
    EXPECT_GE(frames, one_ms) << what;
    EXPECT_LE(frames, 2 * one_ms) << what;
}

TEST(RenderedTones, EveryStepAtItsPitchForItsLengthWithoutGaps) {
    for (const Schedule& sc : schedules()) {
        SCOPED_TRACE(sc.name);
        ASSERT_EQ(sc.tones.size(), sc.pitches.size());
        auto s = render(sc.tones);
        auto found = bursts(s);
        ASSERT_EQ(found.size(), 1u) << "one sound, with no silence inside it";
        const Burst& b = found[0];
        auto attack_end =
            std::find_if(s.begin() + long(b.start), s.end(), [](int16_t v) { return std::abs(v) == host::amplitude; });
        expect_ramp(size_t(attack_end - s.begin()) - b.start, "attack");
        expect_ramp(b.rest - b.release, "release");
        for (auto v = attack_end; v != s.begin() + long(b.release); ++v)
            ASSERT_EQ(std::abs(*v), host::amplitude) << "a dip at sample " << v - s.begin();

        auto got = steps(s, b, sc.pitches);
        for (size_t j = 0; j < sc.pitches.size(); ++j) {
            SCOPED_TRACE("step " + std::to_string(j + 1));
            const headless::Tone& t = sc.tones[j];
            EXPECT_NEAR(t.hz, sc.pitches[j], sc.pitches[j] * pitch_tolerance);
            EXPECT_NEAR(got[j].hz, sc.pitches[j], sc.pitches[j] * pitch_tolerance);
            size_t want = frames(t.end_ns - t.start_ns);
            size_t length = got[j].end - got[j].start;
            EXPECT_LE(std::max(length, want) - std::min(length, want), host::period_frames)
                << length << " frames, " << want << " scheduled";
            if (j > 0) {
                EXPECT_EQ(t.start_ns, sc.tones[j - 1].end_ns) << "gap in the schedule";
            }
        }
    }
}

// ---- no usable output ----

struct NoOutput {
    const char* name;
    const char* config;
};

const NoOutput no_outputs[] = {
    {"no default output", ""},
    {"a card that is not there", "pcm.!default { type hw card 7 }\n"},
    {"an output type nobody provides", "pcm.!default { type no_such_output }\n"},
    {"a configuration cut short", "pcm.!default { type\n"},
};

constexpr milliseconds open_limit{250};  // a failed open takes about a millisecond

TEST(NoSoundOutput, OpeningFailsAtOnceAndWritesNothing) {
    Scratch scratch;
    for (const NoOutput& n : no_outputs) {
        SCOPED_TRACE(n.name);
        scratch.configure(n.config);
        FILE* err = std::tmpfile();
        int saved = dup(STDERR_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        auto start = std::chrono::steady_clock::now();
        auto speaker = host::open_speaker("default", posix::monotonic_ns);
        auto took = std::chrono::steady_clock::now() - start;
        dup2(saved, STDERR_FILENO);
        close(saved);
        EXPECT_EQ(speaker, nullptr);
        EXPECT_LT(took, open_limit);
        struct stat written;
        fstat(fileno(err), &written);
        EXPECT_EQ(written.st_size, 0) << "something was written to standard error";
        std::fclose(err);
    }
}

constexpr milliseconds run_limit{5000};
constexpr milliseconds start_limit{1000};            // zaptree's refusal, start to end, takes milliseconds
constexpr milliseconds tick_low{54}, tick_high{55};  // a tick is 54.9 ms

TEST(NoSoundOutput, ZaptreeStartsAsFastAndSaysNothingAboutIt) {
    if (std::string why = terminal::why_unconfinable(); !why.empty()) GTEST_SKIP() << why;
    Scratch scratch;
    for (const NoOutput& n : no_outputs) {
        SCOPED_TRACE(n.name);
        scratch.configure(n.config);
        auto r = terminal::run_detached(terminal::zaptree(), std::nullopt, run_limit);
        EXPECT_TRUE(terminal::exited_with(r.status, 1)) << terminal::describe_status(r.status);
        auto e = terminal::error_lines(r.err, "zaptree");
        EXPECT_FALSE(e.screen.empty() || e.screen.back() != texts::zaptree::usage_3) << r.err;
        EXPECT_EQ(e.messages, std::vector<std::string>{});
        EXPECT_LT(r.took, start_limit);
    }
}

// yesno's timing does not depend on the speaker: the rising tone takes its
// twelve ticks (less the part of the first already gone) with no output too.
TEST(NoSoundOutput, YesnoKeepsItsTiming) {
    Scratch scratch;
    scratch.configure(no_outputs[0].config);
    auto r = terminal::run_detached(terminal::yesno(), "yes\r", run_limit);
    EXPECT_TRUE(terminal::exited_with(r.status, 0)) << terminal::describe_status(r.status);
    auto e = terminal::error_lines(r.err, "yesno");
    EXPECT_FALSE(e.screen.empty() || e.screen.back() != texts::yesno::yes_message) << r.err;
    EXPECT_EQ(e.messages, std::vector<std::string>{});
    EXPECT_GE(r.took, 11 * tick_low);
    EXPECT_LT(r.took, 12 * tick_high + start_limit);
}

// The real yesno sounds through ALSA's default output: its rising tone and,
// right after it, the refusal of a first answer; the program ends soon after
// the refusal, which may be cut short in the file. Each step of the rising
// tone is there at its pitch, one after the other.
TEST(DefaultOutput, YesnoSoundsItsTonesThere) {
    Scratch scratch;
    fs::path raw = scratch.path("default.raw");
    scratch.configure(file_output("!default", raw));
    auto r = terminal::run_detached(terminal::yesno(), "n\ryes\r", run_limit);
    EXPECT_TRUE(terminal::exited_with(r.status, 0)) << terminal::describe_status(r.status);
    EXPECT_EQ(terminal::error_lines(r.err, "yesno").messages, std::vector<std::string>{});
    auto s = samples_in(raw);
    auto found = bursts(s);
    ASSERT_TRUE(found.size() == 1 || found.size() == 2) << found.size() << " sounds";
    std::vector<uint32_t> pitches{30, 530, 1030, 1530, 2030, 2530};
    if (found.size() == 1) pitches.push_back(30);  // the refusal came before the cone was at rest
    auto got = steps(s, found[0], pitches);
    for (size_t j = 0; j < pitches.size(); ++j) EXPECT_NEAR(got[j].hz, pitches[j], pitches[j] * pitch_tolerance) << j;
}

// The lowest tones are ignored; from 19 Hz up the divisor fits its 16 bits
// and is loaded whole, so the pitch is the one asked for.
TEST(Divisor, OnlyDivisorsThatFitAreLoaded) {
    for (uint16_t hz : {0, 1, 17, 18}) {
        auto tones = tones_of([hz] {
            kit::tone(hz);
            kit::wait_ms(10);
        });
        EXPECT_TRUE(tones.empty()) << hz << " Hz";
    }
    for (uint16_t hz : {19, 20, 1000, 65535}) {
        auto tones = tones_of([hz] {
            kit::tone(hz);
            kit::wait_ms(10);
        });
        ASSERT_EQ(tones.size(), 1u) << hz << " Hz";
        EXPECT_EQ(tones[0].hz, pc::timer_hz / (pc::timer_hz / hz)) << hz << " Hz";
    }
}

}  // namespace
