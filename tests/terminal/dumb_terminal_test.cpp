// The real programs on a terminal that cannot place its cursor (TERM unset,
// empty or "dumb", as in an editor's shell buffer): the screen as lines of
// text on the terminal, the question's row shown before the answer is
// awaited, and not one control sequence written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/terminal/layout.h"
#include "tests/terminal/terminal.h"
#include "tests/texts.h"

using namespace terminal;

namespace {

using Names = std::vector<std::string>;

constexpr milliseconds limit{5000};
constexpr milliseconds run_limit{10000};

constexpr const char* tree =
    "mkdir -p WORK && head -c 12345 /dev/zero > REPORT.BAK && printf abc > WORK/NOTES.BAK && printf x > "
    "WORK/LOCKED.BAK && "
    "chmod 444 WORK/LOCKED.BAK && echo keep > KEEP.TXT";

std::string hint_beside(const std::string& line) {
    return line + std::string(58 - line.size(), ' ') + texts::zaptree::hint;
}

bool has_line(const Terminal& t, const std::string& line) {
    Names lines = t.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class DumbTerminal : public Confined<testing::TestWithParam<std::string>> {};

// The question can be read before it is answered; the run's rows come as
// lines, the log and the totals among them, each once.
TEST_P(DumbTerminal, ZaptreeShowsItsRowsAsLinesAndWritesNoEscape) {
    Drive drive;
    drive.shell(tree);
    Terminal t(100, 40);
    termios before = t.mode();
    Command c = zaptree_on(drive, {"*.BAK"});
    c.term = GetParam();
    t.start(c);
    const std::string& question = texts::zaptree::drive_question;
    ASSERT_TRUE(t.wait_until([&] { return has_line(t, question); })) << t.received();
    EXPECT_TRUE(has_line(t, "Do you really want me to delete:"));
    EXPECT_TRUE(has_line(t, "*.BAK"));
    t.type("yes\r");
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    EXPECT_EQ(t.received().find('\x1b'), std::string::npos) << t.received();
    Names lines = t.lines();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    EXPECT_EQ(lines,
              (Names{drive_line(drive.root()), texts::zaptree::banner, "Do you really want me to delete:", "*.BAK",
                     question + "YES", "ZAPTREE - a global delete file(s) program", "FILES FOUND IN ══>C:\\",
                     hint_beside("deleted REPORT.BAK        12,345 bytes"), "FILES FOUND IN ══>C:\\WORK",
                     hint_beside("Unable to delete LOCKED.BAK"), hint_beside("deleted NOTES.BAK              3 bytes"),
                     texts::zaptree::finished, "12,348 total bytes deleted in 2 occurences of file(s) *.BAK",
                     "12,348 total bytes deleted in 2 file(s)",
                     "ZAPTREE  Copyright (c) 2026 the zaptree authors. All rights reserved."}))
        << t.received();
    EXPECT_EQ(t.cursor_column(), 1) << "the shell's prompt starts a line of its own";
    EXPECT_EQ(describe(t.mode()), describe(before));
    EXPECT_EQ(drive.left(), (Names{"KEEP.TXT", "WORK/", "WORK/LOCKED.BAK"}));
}

INSTANTIATE_TEST_SUITE_P(Term, DumbTerminal, testing::Values("dumb", ""),
                         [](const auto& p) { return p.param.empty() ? std::string("Unset") : p.param; });

// A refusal on such a terminal: its rows as lines, nothing to escape.
TEST(DumbTerminalRefusal, ShowsTheUsageTextAsLines) {
    if (std::string why = why_unconfinable(); !why.empty()) GTEST_SKIP() << why;
    Terminal t(80, 25);
    Command c = zaptree({});
    c.term = "dumb";
    t.start(c);
    auto status = t.wait_exit(limit);
    EXPECT_TRUE(exited_with(status, 1)) << describe_status(status);
    EXPECT_EQ(t.received().find('\x1b'), std::string::npos) << t.received();
    Names lines = t.lines();
    lines.erase(std::remove(lines.begin(), lines.end(), ""), lines.end());
    Names expected = wrapped(t, drive_line(t.root()));
    for (std::string& row : expected) row.erase(row.find_last_not_of(' ') + 1);  // as lines() gives them
    expected.insert(expected.end(), {texts::zaptree::banner, texts::zaptree::no_pattern, texts::zaptree::usage_1,
                                     texts::zaptree::usage_2, texts::zaptree::usage_3});
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(t.bells(), 1);
}

// ---- in tmux ----

// A tmux server of the test's own, on a socket of its own, with one window
// of 80 x 25 whose raw output is kept in a file.
class Tmux {
public:
    explicit Tmux(const std::string& command) {
        char dir[] = "/tmp/zaptree-tmux-XXXXXX";
        if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        dir_ = dir;
        // The command waits for a line, so that the raw output is kept from
        // its first byte on.
        run("new-session -d -x 80 -y 25 " + quoted("read go; " + command + "; echo exit=$?; sleep 60"));
        run("pipe-pane -o " + quoted("cat >> " + dir_ + "/raw"));
        run("send-keys Enter");
    }
    ~Tmux() {
        run("kill-server");
        std::filesystem::remove_all(dir_);
    }
    std::string pane() const { return output("capture-pane -p"); }
    std::string raw() const {
        std::ifstream in(dir_ + "/raw", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void keys(const std::string& keys) const { run("send-keys -l " + quoted(keys)); }
    void enter() const { run("send-keys Enter"); }
    bool wait_for(const std::string& text, milliseconds wait = limit) const {
        auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            if (pane().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }

private:
    static std::string quoted(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    std::string tmux() const { return "tmux -f /dev/null -S " + dir_ + "/socket "; }
    void run(const std::string& args) const {
        if (std::system((tmux() + args + " >/dev/null 2>&1").c_str()) != 0 && args != "kill-server")
            throw std::runtime_error("tmux " + args);
    }
    std::string output(const std::string& args) const {
        FILE* p = popen((tmux() + args).c_str(), "r");
        if (!p) throw std::runtime_error("popen");
        std::string text;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
        pclose(p);
        return text;
    }

    std::string dir_;
};

bool tmux_missing() { return std::system("command -v tmux >/dev/null 2>&1") != 0; }

// As in an editor's shell buffer, but in a terminal that shows exactly
// what it is sent: yesno's question stands there before the answer is
// typed, and no byte of its output is an ESC.
TEST(DumbTerminalInTmux, TheQuestionIsReadableBeforeTheAnswer) {
    if (tmux_missing()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
    Tmux tmux(std::string("TERM=dumb ") + yesno_path);
    ASSERT_TRUE(tmux.wait_for(texts::yesno::question)) << tmux.pane();
    EXPECT_EQ(tmux.pane().find("G o i n g"), std::string::npos);
    tmux.keys("yes");
    tmux.enter();
    ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.pane();
    std::string pane = tmux.pane();
    EXPECT_NE(pane.find("Do it? (yes/no) yes\n"), std::string::npos) << pane;
    EXPECT_NE(pane.find("G o i n g    f o r    i t !"), std::string::npos) << pane;
    std::string raw = tmux.raw();
    EXPECT_NE(raw.find(texts::yesno::question), std::string::npos) << raw;
    EXPECT_EQ(raw.find('\x1b'), std::string::npos) << raw;
}

}  // namespace
