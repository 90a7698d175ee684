// The real zaptree refusing its command line on a pseudo-terminal, each run
// confined to a private tmpfs drive.
#include <gtest/gtest.h>

#include "tests/terminal/layout.h"
#include "tests/terminal/terminal.h"
#include "tests/texts.h"

using namespace terminal;

namespace {

constexpr Colour banner_colour{97, 42, false};    // 0x2F bright white on green
constexpr Colour refusal_colour{97, 41, false};   // 0x4F bright white on red
constexpr Colour argument_colour{96, 41, true};   // 0xCB blinking bright cyan on red
constexpr Colour directory_colour{93, 41, true};  // 0xCE blinking yellow on red
constexpr Colour help_colour{97, 45, false};      // 0x5F bright white on magenta
constexpr Colour plain{default_fg, default_bg, false};

using texts::zaptree::banner, texts::zaptree::may_delete_all, texts::zaptree::not_allowed, texts::zaptree::suspicious,
    texts::zaptree::too_long;
const std::string prompt = "$ zaptree";
const std::string marker = "left alone";
constexpr milliseconds report_wait{200};  // a terminal's time to answer the cursor-position report

Line banner_line() { return {{1, banner, banner_colour}}; }

std::vector<Line> usage() {
    return {{{1, texts::zaptree::usage_1, help_colour}},
            {{1, texts::zaptree::usage_2, help_colour}},
            {{1, texts::zaptree::usage_3, help_colour}}};
}

// Refusal R5 of a pattern shown as these glyphs.
std::vector<Line> suspicious_lines(const std::string& glyphs) {
    return {banner_line(),
            {{1, suspicious, refusal_colour},
             {follows, glyphs, argument_colour},
             {follows, may_delete_all, refusal_colour}},
            {{1, not_allowed, refusal_colour}}};
}

std::vector<Line> with_usage(std::vector<Line> lines) {
    for (auto& l : usage()) lines.push_back(l);
    return lines;
}

struct Geometry {
    const char* name;
    int columns, rows;
    int cursor_row;  // where the shell left the cursor, in column 1
    int marker_row;  // an earlier text in a row the program never writes; 0 for none
};

void PrintTo(const Geometry& g, std::ostream* out) { *out << g.name; }

const Geometry geometries[] = {
    {"Classic80x25AtBottom", 80, 25, 25, 0},    {"Tall120x40AtTop", 120, 40, 1, 0},
    {"Tall120x40InTheMiddle", 120, 40, 12, 35}, {"Short80x24AtBottom", 80, 24, 24, 0},
    {"Narrow60x25AtBottom", 60, 25, 25, 0},
};

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    std::vector<Line> lines;
    int bells;
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

std::vector<Refusal> refusals() {
    return {
        {"NoPattern", {}, with_usage({banner_line(), {{1, texts::zaptree::no_pattern, refusal_colour}}}), 1},
        {"SuspiciousPattern", {"*.*"}, suspicious_lines("*.*"), 0},
        {"NinePatterns",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9"},
         with_usage({banner_line(),
                     {{1, "a maximum of 8 files allowed to be globally deleted.....aborting", refusal_colour}}}),
         1},
        {"PatternWithDirectory",
         {"SUB\\*.BAK"},
         with_usage({banner_line(),
                     {{1, "drive and directory not allowed in filename: ", refusal_colour},
                      {follows, "SUB\\*.BAK", directory_colour}}}),
         1},
        {"LongPattern",
         {"ABCDEFGHI.TXT"},
         {banner_line(), {{1, too_long, refusal_colour}, {follows, "ABCDEFGHI.TXT", argument_colour}}},
         0},
    };
}

class ZaptreeRefusal : public Confined<testing::TestWithParam<std::tuple<Geometry, Refusal>>> {};

TEST_P(ZaptreeRefusal, StandsOnTheTerminalInItsColoursAndHandsTheTerminalBack) {
    auto [g, r] = GetParam();
    Terminal t(g.columns, g.rows);
    if (g.cursor_row > 1) {
        t.place_cursor(1, g.cursor_row - 1);
        t.feed(prompt);
    }
    if (g.marker_row) {
        t.place_cursor(1, g.marker_row);
        t.feed(marker);
    }
    t.place_cursor(1, g.cursor_row);
    termios before = t.mode();

    t.start(zaptree(r.args));
    auto status = t.wait_exit();
    EXPECT_TRUE(exited_with(status, 1)) << describe_status(status);

    // The drive's line first, on rows of its own.
    std::string said = drive_line(t.root());
    int said_rows = rows_of(t, said);
    int lines = said_rows + int(r.lines.size());
    int first = first_row(g.cursor_row, lines, g.rows);
    expect_wrapped(t, first, said);
    expect_lines(t, first + said_rows, r.lines);
    EXPECT_EQ(t.bells(), r.bells);
    // What the terminal showed before is only scrolled, never drawn over.
    if (g.cursor_row > 1) {
        EXPECT_TRUE(shows(t, 1, first - 1, prompt, plain));
    }
    if (g.marker_row) {
        EXPECT_TRUE(shows(t, 1, g.marker_row - scrolled(g.cursor_row, lines, g.rows), marker, plain));
    }
    // The shell's prompt comes next on a fresh line.
    EXPECT_EQ(t.cursor_column(), 1);
    EXPECT_EQ(t.cursor_row(), first + lines);
    expect_restored(t, before);
}

INSTANTIATE_TEST_SUITE_P(Terminals, ZaptreeRefusal,
                         testing::Combine(testing::ValuesIn(geometries), testing::ValuesIn(refusals())),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
                         });

// An argument is shown as code page 437 glyphs from video memory, so none of
// its bytes reaches the terminal as a control.
struct Hostile {
    const char* name;
    std::string arg;
    std::vector<Line> lines;
    std::vector<std::string> never_sent;
};

void PrintTo(const Hostile& h, std::ostream* out) { *out << h.name; }

std::vector<Hostile> hostile_arguments() {
    // ESC ] 2 ; sets a window title, BEL ends it, SO shifts to the line
    // drawing set; the cent sign is 9Bh in the code page, the 8-bit CSI.
    const std::string title = "\x1b]2;OWNED\x07\x01\x0e\x7f¢";
    const std::string title_glyphs = "←]2;OWNED•☺♫⌂¢";
    // ESC c resets the terminal; the LF byte must not move anything.
    const std::string reset =
        "\x1b"
        "c\n***";
    const std::string reset_glyphs = "←c◙***";
    return {
        {"TitleSequenceTooLong",
         title,
         {banner_line(), {{1, too_long, refusal_colour}, {follows, title_glyphs, argument_colour}}},
         {"\x1b]", "\x07", "\x01", "\x0e", "\x7f"}},
        {"ResetSequenceSuspicious",
         reset,
         suspicious_lines(reset_glyphs),
         {"\x1b"
          "c"}},
    };
}

class ZaptreeHostileArgument : public Confined<testing::TestWithParam<Hostile>> {};

TEST_P(ZaptreeHostileArgument, ShowsGlyphsAndSendsNoControlSequence) {
    const Hostile& h = GetParam();
    Terminal t(80, 25);
    t.place_cursor(1, 25);
    t.start(zaptree({h.arg}));
    auto status = t.wait_exit();
    EXPECT_TRUE(exited_with(status, 1)) << describe_status(status);

    int said_rows = rows_of(t, drive_line(t.root()));
    expect_lines(t, first_row(25, said_rows + int(h.lines.size()), 25) + said_rows, h.lines);
    EXPECT_EQ(t.bells(), 0);
    const std::string& sent = t.received();
    EXPECT_EQ(sent.find(h.arg), std::string::npos) << "the argument went out raw";
    for (auto& s : h.never_sent) EXPECT_EQ(sent.find(s), std::string::npos) << "sent a raw byte of the argument";
    auto points = code_points(sent);
    ASSERT_TRUE(points) << "output is not UTF-8";
    for (char32_t c : *points) EXPECT_FALSE(c >= 0x80 && c < 0xA0) << "an 8-bit control went out";
}

INSTANTIATE_TEST_SUITE_P(Arguments, ZaptreeHostileArgument, testing::ValuesIn(hostile_arguments()),
                         [](const auto& p) { return std::string(p.param.name); });

// A terminal that does not answer the cursor-position report in time has
// its cursor at the start of its bottom row.
using ZaptreeUnansweredReport = Confined<>;

TEST_F(ZaptreeUnansweredReport, CountsTheCursorAsAtTheStartOfTheBottomRow) {
    Terminal t(80, 25);
    t.place_cursor(1, 5);
    t.withhold_answers();
    auto start = std::chrono::steady_clock::now();
    t.start(zaptree({"*.*"}));
    auto status = t.wait_exit();
    EXPECT_TRUE(exited_with(status, 1)) << describe_status(status);
    EXPECT_GE(std::chrono::steady_clock::now() - start, report_wait);

    // The drive's line stands where the cursor was, scrolled up with the rest.
    auto lines = suspicious_lines("*.*");
    int first = first_row(25, int(lines.size()), 25);
    expect_wrapped(t, 5 - scrolled(25, int(lines.size()), 25), drive_line(t.root()));
    expect_lines(t, first, lines);
    EXPECT_EQ(t.cursor_row(), first + int(lines.size()));
}

}  // namespace
