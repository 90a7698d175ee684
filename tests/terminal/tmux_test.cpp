// The real programs in tmux: a terminal that reflows its lines when its
// width changes, and bash's job control for Ctrl+Z and fg. The shell's lines
// must all stand, once each and in their order, and no line of the program
// may appear twice but the cursor's row, drawn again below the shell's.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "tests/terminal/tmux.h"
#include "tests/texts.h"

using namespace terminal;

namespace {

constexpr int files = 300;
constexpr milliseconds walk_limit{60000};
using texts::yesno::question, texts::yesno::yes_message;
const std::string finished = "Finished deleting files";

int count_starting(const std::vector<std::string>& lines, const std::string& start) {
    return int(std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.rfind(start, 0) == 0; }));
}

// The line itself, or the line followed by more words.
bool is_line(const std::string& line, const std::string& words) {
    return line == words || line.rfind(words + " ", 0) == 0;
}

bool any_starting(const Tmux& t, const std::string& start) { return count_starting(t.lines(), start) > 0; }

// The lines, each once, in this order, among all the window holds.
void expect_once_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& starts) {
    auto at = lines.begin();
    for (auto& s : starts) {
        auto is = [&](const std::string& l) { return is_line(l, s); };
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is), 1) << "\"" << s << "\"";
        at = std::find_if(at, lines.end(), is);
        ASSERT_TRUE(at != lines.end()) << "\"" << s << "\" out of order";
    }
}

std::string file_name(int i) { return "F" + std::to_string(100 + i) + ".BAK"; }

// Each deletion logged once; the one on the cursor's row at a redraw may
// stand twice.
void expect_each_deletion_once(const std::vector<std::string>& lines, int twice_at_most) {
    int twice = 0;
    for (int i = 0; i < files; ++i) {
        int n = count_starting(lines, "deleted " + file_name(i) + " ");
        EXPECT_GE(n, 1) << file_name(i);
        EXPECT_LE(n, 2) << file_name(i);
        twice += n == 2;
    }
    EXPECT_LE(twice, twice_at_most);
    EXPECT_EQ(count_starting(lines, "deleted "), files + twice);
}

class InTmux : public testing::Test {
protected:
    void SetUp() override {
        if (std::string why = Tmux::why_missing(); !why.empty()) GTEST_SKIP() << why;
    }
    // Lines of the shell's own before the program.
    void shell_lines(Tmux& t, int n) {
        t.type("for i in $(seq 1 " + std::to_string(n) + "); do echo shell line $i; done");
        t.press("Enter");
        ASSERT_TRUE(t.wait_until([&] { return any_starting(t, "shell line " + std::to_string(n)); }));
        for (int i = 1; i <= n; ++i) shell_.push_back("shell line " + std::to_string(i));
    }
    void run(Tmux& t, const std::string& command) {
        t.type(command);
        t.press("Enter");
        shell_.push_back("$ " + command);
    }
    void expect_status(Tmux& t, int code) {
        t.type("echo status=$?");
        t.press("Enter");
        EXPECT_TRUE(t.wait_until([&] { return any_starting(t, "status="); }));
        EXPECT_EQ(count_starting(t.lines(), "status=" + std::to_string(code)), 1);
    }
    void stop_and_resume(Tmux& t, const std::string& command) {
        t.press("C-z");
        ASSERT_TRUE(t.wait_until([&] { return any_starting(t, "[1]+  Stopped"); })) << t.cursor_line();
        t.type("fg");
        t.press("Enter");
        shell_.insert(shell_.end(), {"[1]+  Stopped", "$ fg", command});
    }

    std::vector<std::string> shell_;
};

// yesno's text stands on the line above its question, below the command
// that asked it; the answers and their exit codes are as without one.
TEST_F(InTmux, YesnosTextStandsAboveTheQuestion) {
    Tmux t(100, 30);
    ASSERT_NO_FATAL_FAILURE(shell_lines(t, 3));
    const std::string command = std::string(yesno_path) + " 'Go on?'";
    struct Answer {
        std::string typed, message;
        int code;
    };
    for (const Answer& a : {Answer{"yes", yes_message, 0}, Answer{"no", texts::yesno::no_message, 1}}) {
        SCOPED_TRACE(a.typed);
        run(t, command);
        ASSERT_TRUE(t.wait_until([&] { return t.cursor_line().rfind(question, 0) == 0; })) << t.cursor_line();
        t.type(a.typed);
        t.press("Enter");
        ASSERT_TRUE(t.wait_until([&] { return t.cursor_line() == "$"; })) << t.cursor_line();
        auto lines = t.lines();
        auto asked = std::find(lines.rbegin(), lines.rend(), "$ " + command);
        ASSERT_TRUE(asked != lines.rend());
        EXPECT_EQ(std::vector<std::string>(asked.base() - 1, lines.end()),
                  (std::vector<std::string>{"$ " + command, "Go on?", question + " " + a.typed, a.message, "$"}));
        expect_status(t, a.code);
    }
}

// A walk of 300 files on a drive of its own.
class WalkInTmux : public InTmux {
protected:
    void SetUp() override {
        InTmux::SetUp();
        if (IsSkipped()) return;
        if (std::string why = why_unconfinable(); !why.empty()) GTEST_SKIP() << why;
        drive_.emplace();
        drive_->shell("for i in $(seq 100 " + std::to_string(100 + files - 1) + "); do printf abcd > F$i.BAK; done");
        command_ = drive_->entering_command() + " " + zaptree_path + " '*.BAK'";
    }
    void start_walk(Tmux& t) {
        ASSERT_NO_FATAL_FAILURE(shell_lines(t, 10));
        run(t, command_);
        ASSERT_TRUE(t.wait_until([&] { return t.cursor_line().rfind("file(s) from the entire C: drive?", 0) == 0; }))
            << t.cursor_line();
        t.type("YES");
        t.press("Enter");
        ASSERT_TRUE(t.wait_until([&] { return any_starting(t, "deleted " + file_name(10)); }, walk_limit));
    }
    void expect_walk_done(Tmux& t) {
        ASSERT_TRUE(t.wait_until([&] { return any_starting(t, finished); }, walk_limit)) << t.cursor_line();
        ASSERT_TRUE(t.wait_until([&] { return t.cursor_line() == "$"; }));
        expect_status(t, 0);
        EXPECT_EQ(drive_->left(), std::vector<std::string>{});
    }

    std::optional<Drive> drive_;
    std::string command_;
};

TEST_F(InTmux, CtrlZAndFgAtYesnosQuestionKeepTheShellsLinesAndTheAnswer) {
    Tmux t(100, 30);
    ASSERT_NO_FATAL_FAILURE(shell_lines(t, 10));
    run(t, yesno_path);
    ASSERT_TRUE(t.wait_until([&] { return t.cursor_line().rfind(question, 0) == 0; })) << t.cursor_line();
    t.type("ye");
    ASSERT_TRUE(t.wait_until([&] { return t.cursor_line() == question + " ye"; })) << t.cursor_line();
    ASSERT_NO_FATAL_FAILURE(stop_and_resume(t, yesno_path));
    ASSERT_TRUE(t.wait_until([&] { return t.cursor_line() == question + " ye"; })) << t.cursor_line();
    {
        auto lines = t.lines();
        expect_once_in_order(lines, shell_);
        // The question stands above the shell's lines, and again below them.
        ASSERT_EQ(count_starting(lines, question), 2);
        EXPECT_EQ(lines.back(), question + " ye");
    }
    t.type("s");
    t.press("Enter");
    ASSERT_TRUE(t.wait_until([&] { return t.cursor_line() == "$"; })) << t.cursor_line();
    expect_status(t, 0);
    auto lines = t.lines();
    expect_once_in_order(lines, shell_);
    EXPECT_EQ(count_starting(lines, question + " yes"), 1);
    EXPECT_EQ(count_starting(lines, yes_message), 1);
}

TEST_F(WalkInTmux, CtrlZAndFgDuringTheWalkLogEachDeletionOnce) {
    Tmux t(100, 30);
    ASSERT_NO_FATAL_FAILURE(start_walk(t));
    ASSERT_NO_FATAL_FAILURE(stop_and_resume(t, command_));
    ASSERT_NO_FATAL_FAILURE(expect_walk_done(t));
    auto lines = t.lines();
    expect_once_in_order(lines, shell_);
    expect_each_deletion_once(lines, 1);
    EXPECT_EQ(count_starting(lines, finished), 1);
}

// tmux splits the rows wider than the new width, and joins them again when
// the window grows: what it moved is not drawn over.
TEST_F(WalkInTmux, TheWidthHalvedAndRestoredTwiceOverwritesNoShellLine) {
    Tmux t(100, 30);
    ASSERT_NO_FATAL_FAILURE(start_walk(t));
    for (int columns : {50, 100, 50, 100}) {
        t.resize(columns, 30);
        std::this_thread::sleep_for(milliseconds(300));
    }
    ASSERT_NO_FATAL_FAILURE(expect_walk_done(t));
    auto lines = t.lines();
    expect_once_in_order(lines, shell_);
    expect_each_deletion_once(lines, 0);
    EXPECT_EQ(count_starting(lines, finished), 1);
    EXPECT_EQ(count_starting(lines, "ZAPTREE deletes all the file(s)"), 1);
}

}  // namespace
