// Signals that land at the worst moments: on the way out, on the way into raw
// mode, and a second ending signal behind the first. However they land, the
// terminal ends with its modes back and auto-wrap on, in every run.
#include <signal.h>
#include <time.h>

#include <gtest/gtest.h>

#include "tests/terminal/terminal.h"

using namespace terminal;

namespace {

constexpr int storm_runs = 30;
constexpr milliseconds prompt_limit{3000};
constexpr int resumes_max = 20000;
constexpr int zaptree_field_end = 48;

constexpr char wrap_off[] = "\x1b[?7l";
constexpr char wrap_on[] = "\x1b[?7h";

void sleep_us(long us) {
    timespec ts{us / 1000000, us % 1000000 * 1000};
    nanosleep(&ts, nullptr);
}

// Drawing turns auto-wrap off; the last word on it must turn it on again.
bool wrap_back_on(const std::string& received) {
    size_t off = received.rfind(wrap_off);
    return off == std::string::npos || received.find(wrap_on, off) != std::string::npos;
}

void expect_terminal_back(const Terminal& t, const termios& before, int run) {
    EXPECT_EQ(describe(t.mode()), describe(before)) << "run " << run << ": termios mode after the run";
    EXPECT_TRUE(wrap_back_on(t.received())) << "run " << run << ": auto-wrap left off";
}

// A resume that comes while the program ends, after its restore, must not
// take raw mode back: SIGCONT is sent in a stream from the answer on.
TEST(RestoreStorm, ResumesRightAfterTheAnswerNo) {
    for (int run = 0; run < storm_runs; ++run) {
        Terminal t(80, 25);
        t.place_cursor(1, 25);
        termios before = t.mode();
        t.start(zaptree({"*.BAK"}));
        ASSERT_TRUE(t.wait_until([&] { return t.cursor_column() == zaptree_field_end; }, prompt_limit)) << run;
        t.type("NO\r", milliseconds(0));
        sleep_us(run * 50);
        for (int i = 0; i < resumes_max && !t.ended(); ++i) {
            t.signal(SIGCONT);
            sleep_us(25);
        }
        auto status = t.wait_exit();
        EXPECT_TRUE(exited_with(status, 0)) << "run " << run << ": " << describe_status(status);
        expect_terminal_back(t, before, run);
    }
}

// A second ending signal while the first one's restore runs must not skip
// the reset: SIGTERM follows SIGHUP after a gap that grows from nothing to
// 0.3 s over the runs.
TEST(RestoreStorm, HangupThenTerminate) {
    for (int run = 0; run < storm_runs; ++run) {
        Terminal t(80, 25);
        t.place_cursor(1, 25);
        termios before = t.mode();
        t.start(zaptree({"*.BAK"}));
        ASSERT_TRUE(t.wait_until([&] { return t.cursor_column() == zaptree_field_end; }, prompt_limit)) << run;
        long gap_us = 300000L * run * run * run / ((storm_runs - 1) * (storm_runs - 1) * (storm_runs - 1));
        t.signal(SIGHUP);
        sleep_us(gap_us);
        t.signal(SIGTERM);
        auto status = t.wait_exit();
        EXPECT_TRUE(killed_by(status, SIGHUP) || killed_by(status, SIGTERM))
            << "run " << run << ": " << describe_status(status);
        expect_terminal_back(t, before, run);
    }
}

// An ending signal while the program starts, raw mode being entered among
// the rest: the terminal is left as it was found.
TEST(RestoreStorm, TerminatedWhileStarting) {
    for (int run = 0; run < storm_runs; ++run) {
        Terminal t(80, 25);
        t.place_cursor(1, 25);
        termios before = t.mode();
        t.start(yesno());
        sleep_us(run * 150);
        t.signal(SIGTERM);
        auto status = t.wait_exit();
        EXPECT_TRUE(killed_by(status, SIGTERM)) << "run " << run << ": " << describe_status(status);
        expect_terminal_back(t, before, run);
    }
}

}  // namespace
