// The line in which the real zaptree names its drive on the host before the
// screen starts: on the terminal above the question, and first on standard
// error without a terminal, with the path escaped as the log escapes it.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/terminal/layout.h"
#include "tests/terminal/terminal.h"
#include "tests/texts.h"

using namespace terminal;

namespace {

using Names = std::vector<std::string>;

constexpr milliseconds run_limit{10000};
constexpr Colour banner_colour{97, 42, false};    // 0x2F
constexpr Colour question_colour{97, 41, false};  // 0x4F
const std::string prompt = "$ zaptree";
const std::string dry = "; dry run, nothing will be deleted";

struct Named {
    const char* name;
    std::vector<std::string> args;
    // The line after "zaptree: drive C: is ", with the drive's root for ROOT.
    std::string says;
};

void PrintTo(const Named& n, std::ostream* out) { *out << n.name; }

const Named named[] = {
    {"TheWholeVolume", {"*.BAK"}, "ROOT (the whole volume of the working directory)"},
    {"DryRun", {"-n", "*.BAK"}, "ROOT (the whole volume of the working directory)" + dry},
    {"TheDirectoryOfDrive", {"--drive", "proj", "*.BAK"}, "ROOT/proj (--drive)"},
    {"DryRunOnTheDirectoryOfDrive", {"*.BAK", "--drive=proj", "--dry-run"}, "ROOT/proj (--drive)" + dry},
    {"ControlBytesEscaped", {"--drive", "a\tb\x1b[2Jc\\d", "*.BAK"}, "ROOT/a\\tb\\x1B[2Jc\\\\d (--drive)"},
    {"IntoTheTrash",
     {"--trash", "*.BAK"},
     "ROOT (the whole volume of the working directory); files go to the trash in ROOT/.Trash-UID"},
};

// With the volume's trash already there, so that a run answered NO leaves
// the drive exactly as it was.
constexpr const char* tree =
    "mkdir -p proj \"$(printf 'a\\tb\\033[2Jc\\\\d')\" && echo a > OLD.BAK && echo b > proj/NEW.BAK && "
    "mkdir -m 700 .Trash-$(id -u) && mkdir .Trash-$(id -u)/files .Trash-$(id -u)/info";

std::string said(const Named& n, const Drive& drive) {
    std::string line = "zaptree: drive C: is " + n.says;
    for (size_t at; (at = line.find("ROOT")) != std::string::npos;) line.replace(at, 4, drive.root());
    if (size_t at = line.find("UID"); at != std::string::npos) line.replace(at, 3, std::to_string(getuid()));
    return line;
}

using DriveLine = Confined<testing::TestWithParam<Named>>;

// The line stands on the cursor's row, below what the shell showed, and the
// screen starts on the row after it, so C:\ is named while YES is asked.
TEST_P(DriveLine, StandsAboveTheQuestionOnTheTerminal) {
    const Named& n = GetParam();
    Drive drive;
    drive.shell(tree);
    Names before = drive.left();
    Terminal t(80, 25);
    t.place_cursor(1, 2);
    t.feed(prompt);
    t.place_cursor(1, 3);
    t.start(zaptree_on(drive, n.args));
    std::string line = said(n, drive);
    int top = 3 + rows_of(t, line);
    ASSERT_TRUE(t.wait_until([&] { return t.text(1, top + 3, 8) == "file(s) "; })) << t.row_text(top + 3);
    EXPECT_TRUE(shows(t, 1, 2, prompt, {default_fg, default_bg, false}));
    expect_wrapped(t, 3, line);
    EXPECT_TRUE(shows(t, 1, top, texts::zaptree::banner, banner_colour));
    EXPECT_TRUE(shows(t, 1, top + 1, texts::zaptree::question, question_colour));
    t.type("no\r");
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    EXPECT_EQ(t.received().find(line), 0u) << "the line comes before anything else";
    EXPECT_EQ(drive.left(), before);
}

// Without a terminal it is the first line on standard error, before the
// screen's rows.
TEST_P(DriveLine, ComesFirstOnStandardErrorWithoutATerminal) {
    const Named& n = GetParam();
    Drive drive;
    drive.shell(tree);
    Names before = drive.left();
    auto r = run_detached(zaptree_on(drive, n.args), "NO\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status);
    ErrorLines e = error_lines(r.err, "zaptree");
    EXPECT_EQ(e.before, Names{said(n, drive)}) << r.err;
    ASSERT_FALSE(e.screen.empty());
    EXPECT_TRUE(e.screen[0].starts_with(texts::zaptree::banner)) << r.err;
    EXPECT_EQ(drive.left(), before);
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveLine, testing::ValuesIn(named),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
