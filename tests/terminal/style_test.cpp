// NO_COLOR and a locale whose character set is not UTF-8, on the real
// programs: the same text in the same places, without colours or without
// bytes outside ASCII.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/terminal/terminal.h"
#include "tests/texts.h"

using namespace terminal;

namespace {

constexpr Colour plain{default_fg, default_bg, false};
using texts::yesno::question;

// The question sits on the bottom row, so the lines that follow the answer scroll it up: drawn on
// row 25, it ends on row 23 with the message on row 24.
TEST(Style, NoColourDrawsTheQuestionInTheTerminalsOwnColours) {
    Terminal t(80, 25);
    t.place_cursor(1, 25);
    Command command = yesno();
    command.env = {"NO_COLOR=1"};
    t.start(command);
    ASSERT_TRUE(t.wait_until([&] { return t.cursor_column() == 17 && t.text(1, 25, 15) == question; }))
        << t.row_text(25);
    t.type("ye");
    // The blank behind "ye" is checked too, so a field that kept its background colour past the
    // typed text would fail here.
    EXPECT_TRUE(shows(t, 1, 25, question + " ye ", plain));
    t.type("s\r");
    auto status = t.wait_exit();
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    EXPECT_TRUE(shows(t, 1, 23, question + " yes", plain));
    EXPECT_TRUE(shows(t, 1, 24, "G o i n g", plain));
    // Colour sequences open with a reset and go on with a semicolon, as in the header's 0;97;41,
    // so a bare reset does not match.
    EXPECT_EQ(t.received().find("\x1b[0;"), std::string::npos) << "a colour was sent";
}

// NO_COLOR counts only when it has a value: set but empty, the question keeps its usual 93 on 40.
TEST(Style, AnEmptyNoColourKeepsTheColours) {
    Terminal t(80, 25);
    t.place_cursor(1, 25);
    Command command = yesno();
    command.env = {"NO_COLOR="};
    t.start(command);
    ASSERT_TRUE(t.wait_until([&] { return t.cursor_column() == 17; })) << t.row_text(25);
    EXPECT_TRUE(shows(t, 1, 25, question, {93, 40, false}));
    t.type("no\r");
    t.wait_exit();
}

class StyleConfined : public Confined<> {};

TEST_F(StyleConfined, AnAsciiLocaleDrawsTheHeadersArrowInAscii) {
    Drive drive;
    drive.shell("printf abcd > OLD.BAK");
    Terminal t(80, 25);
    t.place_cursor(1, 25);
    Command command = zaptree_on(drive, {"*.BAK"});
    command.env = {"LC_ALL=C"};
    t.start(command);
    ASSERT_TRUE(t.wait_until([&] { return t.cursor_column() == 48; })) << t.row_text(25);
    t.type("YES\r", milliseconds(0));
    auto status = t.wait_exit(milliseconds(10000));
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    auto lines = t.lines();
    // The lines searched include the scrollback and have no trailing blanks, so the header must
    // match as a whole line wherever it has scrolled to.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "FILES FOUND IN ==>C:\\"), 1);
    const std::string& sent = t.received();
    // The cast matters where char is signed: a byte such as 0xE2 would be negative there and pass
    // as below 0x80.
    EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](char c) { return uint8_t(c) < 0x80; }))
        << "a byte outside ASCII was sent";
    EXPECT_NE(sent.find("\x1b[0;97;41m"), std::string::npos) << "colours stay";
}

}  // namespace
