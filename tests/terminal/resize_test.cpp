// The real programs in a window resized while they run, libvterm moving rows
// into its scrollback and back as xterm and tmux do. The screen must go
// where the terminal's cursor went, draw again only what it drew, and keep
// the cursor and the field on the terminal however short it gets; the
// shell's lines above it stay, once each.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/terminal/layout.h"
#include "tests/terminal/terminal.h"
#include "tests/texts.h"

using namespace terminal;

namespace {

using Size = std::pair<int, int>;  // columns, rows

constexpr Colour yesno_question_colour{93, 40, false};  // 0x0E
constexpr Colour yesno_field_colour{97, 44, false};     // 0x1F
constexpr Colour yes_colour{92, 40, false};             // 0x0A
using texts::yesno::yes_message;
const std::string& yesno_question = texts::yesno::question;
constexpr int yesno_field_column = 17;

using texts::zaptree::banner, texts::zaptree::drive_question;
const std::string zaptree_question = "Do you really want me to delete:";
constexpr int zaptree_field_end = 48;

constexpr char batch_end[] = "\x1b[?2026l";
constexpr milliseconds prompt_limit{3000};
constexpr milliseconds run_limit{20000};

// What the shell showed before the program: numbered lines, then the prompt
// with the command, the cursor on the row below.
std::vector<std::string> shell_lines(int rows, const std::string& command) {
    std::vector<std::string> lines;
    for (int i = 1; i < rows; ++i) lines.push_back("shell line " + std::to_string(i));
    lines.push_back("$ " + command);
    return lines;
}

void show_shell(Terminal& t, const std::vector<std::string>& lines) {
    for (auto& l : lines) t.feed(l + "\r\n");
}

int count(const std::vector<std::string>& lines, const std::string& line) {
    return int(std::count(lines.begin(), lines.end(), line));
}

int count_starting(const std::vector<std::string>& lines, const std::string& start) {
    return int(std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.rfind(start, 0) == 0; }));
}

// Every shell line once, on screen or in the scrollback, and in its order.
void expect_shell_lines_once(const Terminal& t, const std::vector<std::string>& shell) {
    auto lines = t.lines();
    for (auto& l : shell) EXPECT_EQ(count(lines, l), 1) << "\"" << l << "\"";
    auto at = lines.begin();
    for (auto& l : shell) {
        at = std::find(at, lines.end(), l);
        ASSERT_NE(at, lines.end()) << "\"" << l << "\" out of order";
    }
}

// Cells the program may have drawn: on a row, from a column to a column.
struct Area {
    int row, first, last;
};

// Nothing coloured but where the program wrote: cells it never wrote keep
// the terminal's default colours.
void expect_drawn_only(const Terminal& t, const std::vector<Area>& areas) {
    for (int row = 1; row <= t.rows; ++row) {
        for (int column = 1; column <= t.columns; ++column) {
            Colour c = t.cell(column, row).colour;
            if (c.fg == default_fg && c.bg == default_bg) continue;
            bool allowed = std::any_of(areas.begin(), areas.end(), [&](const Area& a) {
                return a.row == row && column >= a.first && column <= a.last;
            });
            EXPECT_TRUE(allowed) << "drawn at column " << column << ", row " << row << ": \"" << t.row_text(row)
                                 << "\"";
            if (!allowed) return;
        }
    }
}

// Resizes and waits until the program has drawn for the new size.
void resize(Terminal& t, Size size) {
    size_t seen = t.received().size();
    t.resize(size.first, size.second);
    ASSERT_TRUE(t.wait_until([&] { return t.received().find(batch_end, seen) != std::string::npos; }))
        << "nothing drawn after the resize to " << size.first << "x" << size.second;
}

struct Resizes {
    const char* name;
    Size start;
    int shell_rows;  // the prompt's included
    std::vector<Size> sizes;
};

void PrintTo(const Resizes& r, std::ostream* out) { *out << r.name; }

const Resizes yesno_resizes[] = {
    {"NearTheTop", {100, 30}, 4, {{100, 20}, {100, 30}, {100, 12}, {100, 4}, {100, 30}, {100, 20}}},
    {"AtTheBottom", {100, 30}, 29, {{100, 20}, {100, 30}, {100, 12}, {100, 40}, {100, 30}}},
    {"ShortFromTheStart", {80, 20}, 19, {{80, 10}, {80, 25}, {80, 3}, {80, 20}}},
};

class YesnoResized : public testing::TestWithParam<Resizes> {};

TEST_P(YesnoResized, QuestionStaysOnTheCursorAndTheAnswerStillWorks) {
    const Resizes& k = GetParam();
    Terminal t(k.start.first, k.start.second);
    auto shell = shell_lines(k.shell_rows, "yesno");
    show_shell(t, shell);
    t.start(yesno());
    auto asking = [&] {
        return t.cursor_column() == yesno_field_column &&
               shows(t, 1, t.cursor_row(), yesno_question, yesno_question_colour);
    };
    ASSERT_TRUE(t.wait_until(asking, prompt_limit)) << t.row_text(t.cursor_row());

    for (Size size : k.sizes) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        resize(t, size);
        EXPECT_TRUE(asking()) << "row " << t.cursor_row() << ": \"" << t.row_text(t.cursor_row()) << "\"";
        EXPECT_TRUE(t.cursor_visible());
        expect_shell_lines_once(t, shell);
        EXPECT_EQ(count(t.lines(), yesno_question), 1);
        expect_drawn_only(t, {{t.cursor_row(), 1, int(yesno_question.size())}});
    }

    // Keys typed while the program asks where the cursor went are kept.
    t.resize(k.start.first, k.start.second + 6);
    t.type("ye", milliseconds(0));
    ASSERT_TRUE(t.wait_until([&] { return shows(t, yesno_field_column, t.cursor_row(), "ye", yesno_field_colour); }))
        << t.row_text(t.cursor_row());
    int row = t.cursor_row();
    expect_shell_lines_once(t, shell);
    t.type("s\r");
    auto status = t.wait_exit();
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    expect_lines(t, first_row(row, 2, t.rows),
                 {{{1, yesno_question, yesno_question_colour}, {yesno_field_column, "yes", yesno_field_colour}},
                  {{1, yes_message, yes_colour}}});
    expect_shell_lines_once(t, shell);
    EXPECT_EQ(count_starting(t.lines(), yesno_question), 1);
    EXPECT_EQ(count(t.lines(), yes_message), 1);
}

INSTANTIATE_TEST_SUITE_P(Windows, YesnoResized, testing::ValuesIn(yesno_resizes),
                         [](const auto& p) { return std::string(p.param.name); });

// zaptree asked near the top of a tall window, then sweeping fifty matches
// while the window shrinks below 25 rows and grows again: every line of the
// shell and of the run stands once, and the run ends as it would have.
TEST(ZaptreeResized, AtTheQuestionAndDuringTheWalkEveryLineStandsOnce) {
    Drive drive;
    drive.shell("for i in $(seq 10 59); do printf abcd > F$i.BAK; done");
    Terminal t(100, 30);
    auto shell = shell_lines(4, "zaptree *.BAK");
    show_shell(t, shell);
    t.start(zaptree_on(drive, {"*.BAK"}));
    auto asking = [&] { return t.cursor_column() == zaptree_field_end && t.text(1, t.cursor_row(), 8) == "file(s) "; };
    ASSERT_TRUE(t.wait_until(asking, prompt_limit));

    for (Size size : std::vector<Size>{{100, 20}, {100, 8}, {100, 30}, {100, 2}, {100, 30}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        resize(t, size);
        EXPECT_TRUE(asking()) << "row " << t.cursor_row() << ": \"" << t.row_text(t.cursor_row()) << "\"";
        EXPECT_TRUE(t.cursor_visible());
        expect_shell_lines_once(t, shell);
        EXPECT_EQ(count_starting(t.lines(), zaptree_question), 1);
        int row = t.cursor_row();
        expect_drawn_only(t, {{row - 3, 1, int(banner.size())},
                              {row - 2, 1, int(zaptree_question.size()) + 1},
                              {row - 1, 1, 5},
                              {row, 1, int(drive_question.size())}});
    }

    t.type("YES\r", milliseconds(0));
    ASSERT_TRUE(t.wait_until([&] { return count_starting(t.lines(), "deleted F11.BAK") == 1; }, run_limit));
    for (Size size : std::vector<Size>{{100, 15}, {100, 30}, {100, 22}, {100, 40}, {100, 12}, {100, 30}}) {
        t.resize(size.first, size.second);
        t.settle(milliseconds(80));
    }
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    EXPECT_EQ(drive.left(), std::vector<std::string>{});

    auto lines = t.lines();
    expect_shell_lines_once(t, shell);
    for (const std::string& once : {banner, zaptree_question, std::string("*.BAK"),
                                    std::string("ZAPTREE - a global delete file(s) program"), texts::zaptree::finished})
        EXPECT_EQ(count_starting(lines, once), 1) << "\"" << once << "\"";
    EXPECT_EQ(count_starting(lines, drive_question + "YES"), 1);
    for (int i = 10; i <= 59; ++i)
        EXPECT_EQ(count_starting(lines, "deleted F" + std::to_string(i) + ".BAK "), 1) << "F" << i << ".BAK";
    EXPECT_EQ(count_starting(lines, "200 total bytes deleted in 50 file(s)"), 1);
}

}  // namespace
