// The real zaptree with names beyond ASCII: its patterns are typed in UTF-8
// and reach it in code page 437, the drive's names are in that code page,
// and the log writes DOS paths back in UTF-8.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/terminal/layout.h"
#include "tests/terminal/terminal.h"
#include "tests/texts.h"

using namespace terminal;

namespace {

using Names = std::vector<std::string>;

constexpr milliseconds limit{5000};
constexpr milliseconds run_limit{10000};
constexpr Colour pattern_colour{93, 40, false};  // 0x0E

using ZaptreeCodePage = Confined<>;

int characters(const std::string& utf8) {
    return int(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// Patterns in capitals and in small letters alike find the names that the
// code page's table upper-cases; a name with a character it lacks stays.
TEST_F(ZaptreeCodePage, PatternsAreShownAsTypedAndMatchNamesBeyondAscii) {
    Drive drive;
    drive.shell(
        "printf 12345 > Äpfel.txt && printf 1 > ä.txt && printf 12 > Übung.bak && echo keep > Łódź.txt && "
        "echo keep > apfel.txt");
    std::string root = drive.shell("pwd");
    root.pop_back();
    Terminal t(80, 25);
    t.place_cursor(1, 1);
    const Names patterns{"Ä*.TXT", "übung*.bak"};
    t.start(zaptree_on(drive, {"--log", "LOG", patterns[0], patterns[1]}));
    int question_row = 2 + rows_of(t, drive_line(drive.root()));  // below the drive's line and the banner
    int field_row = question_row + int(patterns.size()) + 1;
    ASSERT_TRUE(t.wait_until([&] { return t.text(1, field_row, 8) == "file(s) "; })) << t.row_text(field_row);
    for (size_t i = 0; i < patterns.size(); ++i) {
        int row = question_row + 1 + int(i);
        EXPECT_TRUE(shows(t, 1, row, patterns[i], pattern_colour));
        EXPECT_EQ(t.text(1 + characters(patterns[i]), row, 2), "  ");
    }
    t.type("YES\r");
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    EXPECT_EQ(drive.left(), (Names{"LOG", "apfel.txt", "Łódź.txt"}));
    EXPECT_EQ(lines_of(drive.shell("cat LOG")),
              (Names{"deleting\t5\tC:\\ÄPFEL.TXT\t" + root + "/Äpfel.txt",
                     "deleted\t5\tC:\\ÄPFEL.TXT\t" + root + "/Äpfel.txt", "deleting\t1\tC:\\Ä.TXT\t" + root + "/ä.txt",
                     "deleted\t1\tC:\\Ä.TXT\t" + root + "/ä.txt", "deleting\t2\tC:\\ÜBUNG.BAK\t" + root + "/Übung.bak",
                     "deleted\t2\tC:\\ÜBUNG.BAK\t" + root + "/Übung.bak"}));
}

// Twelve characters are twelve, however many bytes UTF-8 takes for them.
TEST_F(ZaptreeCodePage, APatternCountsCharactersNotBytes) {
    Drive drive;
    Names before = drive.left();
    Terminal t(80, 25);
    t.place_cursor(1, 1);
    const std::string pattern = "ÄÄÄÄÄÄÄÄ.TXT";
    t.start(zaptree_on(drive, {pattern}));
    int question_row = 2 + rows_of(t, drive_line(drive.root()));
    ASSERT_TRUE(t.wait_until([&] { return t.text(1, question_row + 2, 8) == "file(s) "; }))
        << t.row_text(question_row + 2);
    EXPECT_TRUE(shows(t, 1, question_row + 1, pattern, pattern_colour));
    t.type("no\r");
    auto status = t.wait_exit(limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    EXPECT_EQ(drive.left(), before);
}

struct Refused {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

void PrintTo(const Refused& r, std::ostream* out) { *out << r.name; }

const Refused refused[] = {
    {"OutsideTheCodePage", {"Ł*.TXT"}, "zaptree: 'Ł*.TXT': code page 437 has no 'Ł'"},
    {"AfterAnother", {"*.BAK", "€*.TXT"}, "zaptree: '€*.TXT': code page 437 has no '€'"},
    {"InvalidUtf8", {"\xC3*.TXT"}, "zaptree: '\\xC3*.TXT': '\\xC3' is not UTF-8"},
    {"AControlBeyondAscii",
     {"\xC2\x9B"
      "2J.TXT"},
     "zaptree: '\\xC2\\x9B2J.TXT': code page 437 has no '\\xC2\\x9B'"},
};

using ZaptreeArgumentRefused = Confined<testing::TestWithParam<Refused>>;

// One line, before anything is shown or deleted.
TEST_P(ZaptreeArgumentRefused, EndsWithCodeTwoBeforeAnythingIsShown) {
    const Refused& r = GetParam();
    Drive drive;
    drive.shell("echo x > KEEP.BAK && echo y > Łódź.txt");
    Names before = drive.left();
    auto d = run_detached(zaptree_on(drive, r.args), "YES\r", limit);
    EXPECT_TRUE(exited_with(d.status, 2)) << describe_status(d.status);
    EXPECT_EQ(lines_of(d.err), Names{r.says}) << d.err;
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(drive.left(), before);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ZaptreeArgumentRefused, testing::ValuesIn(refused),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
