// zaptree on terminals narrower than its screen: the view pans to the
// cursor, so the answer is seen as it is typed and the pause prompt's keys
// are where the user looks.
#include <gtest/gtest.h>

#include "tests/terminal/terminal.h"
#include "tests/texts.h"

using namespace terminal;

namespace {

const std::string f10 = "\x1b[21~";
constexpr milliseconds run_limit{10000};

bool shows_anywhere(const Terminal& t, const std::string& text) {
    for (int row = 1; row <= t.rows; ++row)
        if (t.row_text(row).find(text) != std::string::npos) return true;
    return false;
}

// What the answer field shows, wherever the view stands.
std::string field(const Terminal& t) {
    // The question and its answer share the cursor's row, so this holds only while the cursor
    // stays in the field.
    std::string row = t.row_text(t.cursor_row());
    size_t end = row.find("No)");
    // Without the question on that row the result is empty, which equals no typed prefix, so a
    // caller that waits keeps waiting.
    if (end == std::string::npos) return "";
    // Three cells are enough for YES. After one key they hold "Y" and two blanks, and the cut at
    // the first blank gives "Y"; a blank field gives an empty string.
    std::string shown = row.substr(end + 3, 3);
    shown.erase(0, shown.find_first_not_of(' '));
    return shown.substr(0, shown.find(' '));
}

bool cursor_on_terminal(const Terminal& t) { return t.cursor_column() <= t.columns && t.cursor_row() <= t.rows; }

class ZaptreeNarrow : public Confined<testing::TestWithParam<int>> {};

TEST_P(ZaptreeNarrow, TheAnswerIsSeenAsTypedAndThePauseAndF10Work) {
    int columns = GetParam();
    Drive drive;
    drive.shell("for i in $(seq 100 399); do printf abcd > F$i.BAK; done");
    Terminal t(columns, 25);
    t.place_cursor(1, 25);
    // Taken before the start, so that the check at the end compares against a mode zaptree has not
    // touched.
    termios before = t.mode();
    t.start(zaptree_on(drive, {"*.BAK"}));
    ASSERT_TRUE(t.wait_until([&] { return t.row_text(t.cursor_row()).find("(Yes or No)") != std::string::npos; }))
        << t.row_text(t.cursor_row());
    EXPECT_TRUE(cursor_on_terminal(t));

    std::string typed;
    // One key at a time: the view must show "Y", then "YE", then "YES", with the cursor on the
    // terminal after each.
    for (char key : std::string("YES")) {
        typed += key;
        t.type(std::string(1, key), milliseconds(0));
        ASSERT_TRUE(t.wait_until([&] { return cursor_on_terminal(t) && field(t) == typed; }))
            << "typed " << typed << ": \"" << t.row_text(t.cursor_row()) << "\" cursor at " << t.cursor_column();
    }
    t.type("\r", milliseconds(0));
    // The key for the pause waits until a deletion from F100 to F199 shows, so it arrives during
    // the walk and not at the question.
    ASSERT_TRUE(t.wait_until([&] { return shows_anywhere(t, "deleted F1"); }, run_limit));
    t.type("x", milliseconds(0));
    ASSERT_TRUE(t.wait_until([&] { return shows_anywhere(t, "press any key to continue or F10"); }, run_limit))
        << t.row_text(t.cursor_row() - 1);
    EXPECT_TRUE(cursor_on_terminal(t));
    t.type(f10, milliseconds(0));
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    EXPECT_TRUE(shows_anywhere(t, texts::zaptree::aborting));
    // Some of the 300 files must remain, or F10 stopped nothing.
    EXPECT_FALSE(drive.left().empty()) << "the abort came after the walk's end";
    expect_restored(t, before);
}

INSTANTIATE_TEST_SUITE_P(Widths, ZaptreeNarrow, testing::Values(40, 60),
                         [](const auto& p) { return std::to_string(p.param) + "Columns"; });

}  // namespace
