// The real programs' host options: --help and --version answered before
// anything is shown, --drive naming the directory that is C:\, --log
// recording every file deleted or kept, "--" ending the options, and every
// wrong option refused with one line before the program starts.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include "platform/host/options.h"
#include "tests/terminal/layout.h"
#include "tests/terminal/terminal.h"
#include "tests/texts.h"

using namespace terminal;

namespace {

using Names = std::vector<std::string>;

constexpr milliseconds limit{5000};
constexpr milliseconds run_limit{10000};
const std::string version = ZAPTREE_VERSION;

constexpr Colour question_colour{97, 41, false};  // 0x4F
constexpr Colour pattern_colour{93, 40, false};   // 0x0E

Command yesno_with(std::vector<std::string> args) { return {yesno_path, std::move(args), false}; }

// The drive's root as the host names it, which the log's host paths begin with.
std::string root_of(const Drive& drive) {
    std::string root = drive.shell("pwd");
    root.pop_back();
    return root;
}

// ---- --help and --version ----

const host::Program zaptree_program{"zaptree", ZAPTREE_VERSION, "", "", nullptr, true, "PATTERN"};
const host::Program yesno_program{"yesno", ZAPTREE_VERSION, "", "", nullptr, false, "TEXT", true};

// What --help lists: every option the program takes with its help line, in
// the table's order; a value as --name=VALUE.
std::vector<std::string> help_pieces(const host::Program& program) {
    std::vector<std::string> pieces{std::string("Usage: ") + program.name + " [OPTION]..." +
                                    (program.uses_drive ? " [--] PATTERN...\r\n" : " [--] [TEXT]...\r\n")};
    for (const host::Option& o : host::option_table) {
        if (!host::takes(program, o)) continue;
        std::string left = o.letter ? std::string("-") + o.letter + ", --" : "--";
        pieces.push_back(left + o.name + (o.value ? std::string("=") + o.value : "") + "  ");
        pieces.push_back(std::string(o.help) + "\r\n");
    }
    // As GNU programs end theirs: what each exit code means, and where bugs go.
    for (const char* code : {" 0  ", " 1  ", " 2  "}) pieces.push_back(code);
    pieces.push_back("\r\nReport bugs to: <zaptree@users.noreply.github.com>\r\n");
    pieces.push_back(std::string("The manual page: man ") + program.name + "\r\n");
    return pieces;
}

// yesno names the package it comes with; one licence line, and GNU's
// warranty line.
std::vector<std::string> version_lines(const host::Program& program) {
    std::string name = program.uses_drive ? "zaptree " : "yesno (zaptree) ";
    return {name + version + "\r\n" + "Copyright (C) 2026 the zaptree authors\r\n" +
            "License MIT <https://opensource.org/licenses/MIT>.\r\n" +
            "This is free software: you are free to change and redistribute it.\r\n" +
            "There is NO WARRANTY, to the extent permitted by law.\r\n"};
}

struct Asked {
    const char* name;
    bool zaptree;
    std::vector<std::string> args;
    bool help;  // else the version
};

void PrintTo(const Asked& a, std::ostream* out) { *out << a.name; }

const Asked asked[] = {
    {"ZaptreeHelp", true, {"--help"}, true},
    {"ZaptreeShortHelp", true, {"-h"}, true},
    {"ZaptreeShortenedHelp", true, {"--he"}, true},
    {"ZaptreeHelpAfterAPattern", true, {"*.BAK", "--help"}, true},
    {"ZaptreeHelpAmongShortOptions", true, {"-nh", "*.BAK"}, true},
    {"ZaptreeVersion", true, {"--version"}, false},
    {"ZaptreeShortVersion", true, {"-V"}, false},
    {"ZaptreeShortenedVersion", true, {"--vers"}, false},
    {"YesnoHelp", false, {"--help"}, true},
    {"YesnoShortHelp", false, {"-h"}, true},
    {"YesnoHelpAfterAnArgument", false, {"maybe", "--h"}, true},
    {"YesnoVersion", false, {"--version"}, false},
    {"YesnoShortVersion", false, {"-V"}, false},
};

class HostAnswer : public testing::TestWithParam<Asked> {};

// On the terminal, the text alone: no screen drawn, no cursor asked for,
// the terminal's modes untouched.
TEST_P(HostAnswer, GoesToStandardOutputAndEndsWithCodeZero) {
    const Asked& a = GetParam();
    if (std::string why = why_unconfinable(); a.zaptree && !why.empty()) GTEST_SKIP() << why;
    const host::Program& program = a.zaptree ? zaptree_program : yesno_program;
    Terminal t(80, 25);
    termios before = t.mode();
    t.start(a.zaptree ? zaptree(a.args) : yesno_with(a.args));
    auto status = t.wait_exit(limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    const std::string& text = t.received();
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "drew on the terminal: " << text;
    std::vector<std::string> pieces = a.help ? help_pieces(program) : version_lines(program);
    size_t at = 0;
    for (const std::string& piece : pieces) {
        size_t found = text.find(piece, at);
        EXPECT_NE(found, std::string::npos) << "no \"" << piece << "\" after offset " << at << " in:\n" << text;
        if (found != std::string::npos) at = found + piece.size();
    }
    EXPECT_EQ(at, text.size()) << "more than the text:\n" << text;
    if (a.help && !program.uses_drive) {
        EXPECT_EQ(text.find("--drive"), std::string::npos) << text;
    }
    EXPECT_EQ(t.bells(), 0);
    EXPECT_EQ(describe(t.mode()), describe(before));
}

INSTANTIATE_TEST_SUITE_P(Options, HostAnswer, testing::ValuesIn(asked),
                         [](const auto& p) { return std::string(p.param.name); });

// Each long option of the table is taken by its shortest prefix that no
// other option shares: zaptree --dri DIR is --drive DIR.
TEST(OptionTable, EveryLongOptionHasAShortenedFormThatIsNotAmbiguous) {
    for (const host::Option& o : host::option_table) {
        size_t length = 1;
        auto shared = [&](size_t n) {
            return std::count_if(std::begin(host::option_table), std::end(host::option_table),
                                 [&](const host::Option& other) { return !std::strncmp(other.name, o.name, n); }) > 1;
        };
        while (shared(length)) ++length;
        EXPECT_LT(length, std::strlen(o.name)) << o.name << " cannot be shortened";
    }
}

// The run's one message, after what the screen showed on standard error.
testing::AssertionResult one_message_saying(const std::string& err, const std::string& words) {
    Names messages = error_lines(err, "zaptree").messages;
    if (messages.size() == 1 && messages[0].find(words) != std::string::npos) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not one message saying \"" << words << "\": \"" << err << "\"";
}

// ---- options refused ----

struct Refused {
    const char* name;
    std::vector<std::string> args;
    std::string says;  // the first line, whole
    bool usage;        // the line pointing to --help follows
};

void PrintTo(const Refused& r, std::ostream* out) { *out << r.name; }

const Refused refused[] = {
    {"DriveWithoutDirectory", {"--drive"}, "zaptree: option '--drive' requires an argument", true},
    {"DriveEmpty", {"--drive=", "*.BAK"}, "zaptree: option '--drive' requires an argument", true},
    {"DriveMissing",
     {"--drive", "missing", "--log", "LOG", "*.BAK"},
     "zaptree: cannot find drive C: missing: No such file or directory",
     false},
    {"DriveIsAFile", {"--drive=FILE.TXT", "*.BAK"}, "zaptree: cannot find drive C: FILE.TXT: Not a directory", false},
    {"LogWithoutFile", {"--log"}, "zaptree: option '--log' requires an argument", true},
    {"LogOnAReadOnlyVolume",
     {"--log", "ro/LOG", "*.BAK"},
     "zaptree: cannot open the log ro/LOG: Read-only file system",
     false},
    {"LogInAMissingDirectory",
     {"--log=none/LOG", "*.BAK"},
     "zaptree: cannot open the log none/LOG: No such file or directory",
     false},
    {"LogIsADirectory",
     {"--drive", ".", "--log", "ro", "*.BAK"},
     "zaptree: cannot open the log ro: a directory, not a regular file",
     false},
    {"LogIsAFifoWithNoReader",
     {"--log", "FIFO", "*.BAK"},
     "zaptree: cannot open the log FIFO: a FIFO, not a regular file",
     false},
    {"LogIsADevice",
     {"--log", "/dev/full", "*.BAK"},
     "zaptree: cannot open the log /dev/full: a device, not a regular file",
     false},
    {"UnknownOption", {"--x", "*.BAK"}, "zaptree: unrecognized option '--x'", true},
    {"Bogus", {"--bogus"}, "zaptree: unrecognized option '--bogus'", true},
    {"UnknownShortOption", {"-x"}, "zaptree: invalid option -- 'x'", true},
    {"UnknownInACluster", {"-nx", "*.BAK"}, "zaptree: invalid option -- 'x'", true},
    {"UnknownAfterAPattern", {"*.BAK", "--x"}, "zaptree: unrecognized option '--x'", true},
    {"AmbiguousOption",
     {"--dr", ".", "*.BAK"},
     "zaptree: option '--dr' is ambiguous; possibilities: '--drive' '--dry-run'",
     true},
    {"ValueForAnOptionWithout", {"--help=x"}, "zaptree: option '--help' doesn't allow an argument", true},
    {"UnknownAfterAnother", {"--drive", ".", "--verbose", "*.BAK"}, "zaptree: unrecognized option '--verbose'", true},
    {"ControlBytesShownEscaped", {"--\x1b[2J", "*.BAK"}, "zaptree: unrecognized option '--\\x1B[2J'", true},
    {"EightBitControlsShownEscaped",
     {"--\xc2\x9b"
      "2J\x9b"
      "1m\xff",
      "*.BAK"},
     "zaptree: unrecognized option '--\\xC2\\x9B2J\\x9B1m\\xFF'",
     true},
    {"LogNamedWithControlsShownEscaped",
     {"--log",
      "\x9b"
      "31m\x1b]0;t\x07/LOG",
      "*.BAK"},
     "zaptree: cannot open the log \\x9B31m\\x1B]0;t\\x07/LOG: No such file or directory",
     false},
    {"DriveNamedWithControlsShownEscaped",
     {"--drive",
      "\xc2\x9d"
      "0;t\xc2\x9c\x1b[2J",
      "*.BAK"},
     "zaptree: cannot find drive C: \\xC2\\x9D0;t\\xC2\\x9C\\x1B[2J: No such file or directory",
     false},
};

using ZaptreeOptionRefused = Confined<testing::TestWithParam<Refused>>;

// Nothing is shown (the banner's row would reach standard error), nothing
// on the drive changes, no log is begun. No input: a run that went on would end at the question.
TEST_P(ZaptreeOptionRefused, EndsWithCodeTwoBeforeAnythingIsShown) {
    const Refused& r = GetParam();
    Drive drive;
    drive.shell("echo x > FILE.TXT && echo y > KEEP.BAK && mkdir ro && mount -t tmpfs -o ro none ro && mkfifo FIFO");
    Names before = drive.left();
    auto d = run_detached(zaptree_on(drive, r.args), std::nullopt, limit);
    EXPECT_TRUE(exited_with(d.status, 2)) << describe_status(d.status);
    Names lines{r.says};
    if (r.usage) lines.push_back("Try 'zaptree --help' for more information.");
    EXPECT_EQ(lines_of(d.err), lines) << d.err;
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(drive.left(), before);
}

INSTANTIATE_TEST_SUITE_P(Options, ZaptreeOptionRefused, testing::ValuesIn(refused),
                         [](const auto& p) { return std::string(p.param.name); });

// yesno refuses what it does not take the same way, the drive's options
// among them, before it sounds or asks anything.
class YesnoOptionRefused : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(YesnoOptionRefused, EndsWithCodeTwoBeforeAnythingIsShown) {
    auto r = run_detached(yesno_with(GetParam()), std::nullopt, limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    Names lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_TRUE(lines[0].starts_with("yesno: ")) << r.err;
    EXPECT_EQ(lines[1], "Try 'yesno --help' for more information.");
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.took, milliseconds(500)) << "the rising tone was sounded";
}

INSTANTIATE_TEST_SUITE_P(Options, YesnoOptionRefused,
                         testing::Values(std::vector<std::string>{"--bogus"}, std::vector<std::string>{"-x"},
                                         std::vector<std::string>{"--drive", "/nowhere"},
                                         std::vector<std::string>{"-n"}, std::vector<std::string>{"maybe", "--log"}));

// ---- the program's own command line ----

struct Own {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> patterns;  // as the question lists them: as typed
};

void PrintTo(const Own& o, std::ostream* out) { *out << o.name; }

const Own own[] = {
    {"HelpAfterTheEndOfOptions", {"--", "--help"}, {"--help"}},
    {"DashPatternAfterTheEndOfOptions", {"--", "-X.BAK"}, {"-X.BAK"}},
    {"SingleDash", {"-"}, {"-"}},
    {"EndOfOptionsTwice", {"--drive", ".", "--", "--", "a.bak"}, {"--", "a.bak"}},
    {"OptionsAmongPatterns", {"*.BAK", "--drive", ".", "-n", "*.TMP"}, {"*.BAK", "*.TMP"}},
    {"ShortenedOption", {"--dri", ".", "a.bak"}, {"a.bak"}},
};

using ZaptreeOwnArguments = Confined<testing::TestWithParam<Own>>;

// What follows the options is the program's, unchanged: it asks about it.
TEST_P(ZaptreeOwnArguments, AreAskedAboutAsPatterns) {
    const Own& o = GetParam();
    Drive drive;
    drive.shell("echo keep > KEEP.BAK && echo keep > ./-- && echo keep > ./-H");
    Names before = drive.left();
    Terminal t(80, 25);
    t.place_cursor(1, 1);
    t.start(zaptree_on(drive, o.args));
    int field_row = 0;
    ASSERT_TRUE(t.wait_until([&] { return (field_row = first_row_starting(t, "file(s) ")) > 0; }));
    int question_row = field_row - int(o.patterns.size()) - 1;
    EXPECT_TRUE(shows(t, 1, question_row, texts::zaptree::question, question_colour));
    for (size_t i = 0; i < o.patterns.size(); ++i) {
        EXPECT_TRUE(shows(t, 1, question_row + 1 + int(i), o.patterns[i], pattern_colour));
        EXPECT_EQ(t.text(1 + int(o.patterns[i].size()), question_row + 1 + int(i), 2), "  ");
    }
    t.type("no\r");
    auto status = t.wait_exit(limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    EXPECT_EQ(drive.left(), before);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ZaptreeOwnArguments, testing::ValuesIn(own),
                         [](const auto& p) { return std::string(p.param.name); });

// yesno's arguments are its question's text: the host writes them, joined
// by blanks and escaped as its own texts are, on a line above the question,
// and the program answers as before.
struct Heading {
    const char* name;
    std::vector<std::string> args;
    Names shown;  // the lines above the question
};

void PrintTo(const Heading& h, std::ostream* out) { *out << h.name; }

const Heading headings[] = {
    {"None", {}, {}},
    {"OneWord", {"maybe"}, {"maybe"}},
    {"WordsJoinedByBlanks", {"Delete the", "build directory?"}, {"Delete the build directory?"}},
    {"SingleDash", {"-"}, {"-"}},
    {"AfterTheEndOfOptions", {"a", "--", "-x", "--help"}, {"a -x --help"}},
    {"ControlBytesEscaped", {"\x1b[2J\tgone\n", "\x7f"}, {"\\x1B[2J\\tgone\\n \\x7F"}},
    {"Empty", {""}, {}},
    {"BeyondTheCodePage", {"Löschen?", "Łódź"}, {"Löschen? Łódź"}},  // the host's text, never a pattern
};

class YesnoArguments : public testing::TestWithParam<Heading> {};

TEST_P(YesnoArguments, StandAboveTheQuestion) {
    const Heading& h = GetParam();
    auto r = run_detached(yesno_with(h.args), "yes\r", limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status);
    EXPECT_EQ(r.out, "");
    Names shown = h.shown;
    shown.insert(shown.end(), {texts::yesno::question + " yes", texts::yesno::yes_message});
    EXPECT_EQ(lines_of(r.err), shown) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Options, YesnoArguments, testing::ValuesIn(headings),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- options after a pattern, whatever the environment says ----

// POSIXLY_CORRECT makes getopt_long stop at the first argument that is no
// option; every option of the table still counts after a pattern, and no
// option ever becomes a pattern that matches the file named like it.
struct AfterAPattern {
    std::string option;  // as typed: --name or -letter
    const host::Option* of;
};

void PrintTo(const AfterAPattern& a, std::ostream* out) { *out << a.option; }

std::vector<AfterAPattern> every_option() {
    std::vector<AfterAPattern> all;
    for (const host::Option& o : host::option_table) {
        all.push_back({std::string("--") + o.name, &o});
        if (o.letter) all.push_back({std::string("-") + o.letter, &o});
    }
    return all;
}

std::string name_of(const testing::TestParamInfo<AfterAPattern>& p) {
    std::string name = p.param.of->name;
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name + (p.param.option[1] == '-' ? "Long" : "Short");
}

const std::vector<std::string> posixly_correct{"POSIXLY_CORRECT=1"};

using ZaptreeOptionAfterAPattern = Confined<testing::TestWithParam<AfterAPattern>>;

TEST_P(ZaptreeOptionAfterAPattern, StaysAnOptionUnderPosixlyCorrect) {
    const AfterAPattern& a = GetParam();
    const std::string name = a.of->name;
    Drive drive;
    drive.shell("mkdir tree && printf 1 > OUT.BAK && printf 12 > tree/TOP.BAK && for f in " + a.option + " " + name +
                "; do printf x > ./$f; done");
    Names before = drive.left();
    std::vector<std::string> args{"*.BAK", a.option};
    if (a.of->value) args.push_back(name == "drive" ? "tree" : "LOG");
    Command command = zaptree_on(drive, args);
    command.env = posixly_correct;
    auto r = run_detached(command, "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    Names left = drive.left();
    auto kept = [&](const std::string& file) { return std::find(left.begin(), left.end(), file) != left.end(); };
    EXPECT_TRUE(kept(a.option) && kept(name)) << "an option became a pattern";
    if (name == "help") {
        EXPECT_TRUE(r.out.starts_with("Usage: zaptree ")) << r.out;
        EXPECT_EQ(left, before);
    } else if (name == "version") {
        EXPECT_TRUE(r.out.starts_with("zaptree " + version + "\n")) << r.out;
        EXPECT_EQ(left, before);
    } else if (name == "dry-run") {
        EXPECT_EQ(left, before);
        EXPECT_EQ(error_lines(r.err, "zaptree").messages, Names{"zaptree: dry run: nothing was deleted"}) << r.err;
    } else if (name == "drive") {
        EXPECT_TRUE(kept("OUT.BAK") && !kept("tree/TOP.BAK")) << "C:\\ is not tree";
    } else if (name == "log") {
        EXPECT_FALSE(kept("OUT.BAK"));
        EXPECT_EQ(
            drive.shell("cut -f1,3 LOG"),
            "deleting\tC:\\OUT.BAK\ndeleted\tC:\\OUT.BAK\ndeleting\tC:\\TREE\\TOP.BAK\ndeleted\tC:\\TREE\\TOP.BAK\n");
    } else if (name == "trash") {
        EXPECT_FALSE(kept("OUT.BAK"));
        EXPECT_EQ(drive.shell("ls .Trash-$(id -u)/files"), "OUT.BAK\nTOP.BAK\n");
    } else {
        ADD_FAILURE() << "no expectation for " << a.option;
    }
}

INSTANTIATE_TEST_SUITE_P(Options, ZaptreeOptionAfterAPattern, testing::ValuesIn(every_option()), name_of);

class YesnoOptionAfterAnArgument : public testing::TestWithParam<AfterAPattern> {};

TEST_P(YesnoOptionAfterAnArgument, StaysAnOptionUnderPosixlyCorrect) {
    const AfterAPattern& a = GetParam();
    Command command = yesno_with({"maybe", a.option});
    command.env = posixly_correct;
    auto r = run_detached(command, "yes\r", limit);
    if (a.of->drive_only) {  // refused as by default, not ignored as an argument
        EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
        EXPECT_EQ(lines_of(r.err).back(), "Try 'yesno --help' for more information.") << r.err;
    } else {
        EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status);
        EXPECT_TRUE(
            r.out.starts_with(std::string(a.of->name) == "help" ? "Usage: yesno " : "yesno (zaptree) " + version))
            << r.out;
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Options, YesnoOptionAfterAnArgument, testing::ValuesIn(every_option()), name_of);

// ---- --drive ----

constexpr const char* drive_tree =
    "mkdir -p tree/sub/inner && printf 1 > OUT.BAK && printf 12 > tree/TOP.BAK && printf keep > tree/KEEP.TXT && "
    "printf 123 > tree/sub/DEEP.BAK && printf 1234 > tree/sub/inner/LOW.BAK";

struct Started {
    const char* name;
    std::string directory;  // the working directory, from the drive's root
    std::string drive, log;
};

void PrintTo(const Started& s, std::ostream* out) { *out << s.name; }

const Started started[] = {
    {"FromOutsideIt", ".", "tree", "LOG"},
    {"FromASubdirectoryOfIt", "tree/sub", "..", "../../LOG"},
    {"FromItsRootByFullPath", "tree", "$PWD", "../LOG"},
};

using ZaptreeDriveOption = Confined<testing::TestWithParam<Started>>;

// C:\ is the directory named: only its files go, and the log names them by
// their DOS paths from it, wherever the run was started.
TEST_P(ZaptreeDriveOption, ConfinesTheRunToTheDirectory) {
    const Started& s = GetParam();
    Drive drive;
    drive.shell(drive_tree);
    std::string root = root_of(drive);
    std::string code = drive.shell("cd " + s.directory + " && printf 'YES\\r' | " + zaptree_path + " --drive \"" +
                                   s.drive + "\" --log " + s.log + " '*.BAK' >/dev/null 2>&1; echo $?");
    EXPECT_EQ(code, "0\n");
    EXPECT_EQ(drive.left(), (Names{"LOG", "OUT.BAK", "tree/", "tree/KEEP.TXT", "tree/sub/", "tree/sub/inner/"}));
    EXPECT_EQ(outcomes_of(drive.shell("cat LOG")),
              (Names{"deleted\t2\tC:\\TOP.BAK\t" + root + "/tree/TOP.BAK",
                     "deleted\t3\tC:\\SUB\\DEEP.BAK\t" + root + "/tree/sub/DEEP.BAK",
                     "deleted\t4\tC:\\SUB\\INNER\\LOW.BAK\t" + root + "/tree/sub/inner/LOW.BAK"}));
}

INSTANTIATE_TEST_SUITE_P(Started, ZaptreeDriveOption, testing::ValuesIn(started),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- --log ----

using ZaptreeLog = Confined<>;

// A line for every file, deleted (written ahead, then done) or kept with
// its reason (read-only, or the log itself, which matches the pattern),
// appended to what the file held; a tab, a newline and a backslash in a
// host path are escaped.
TEST_F(ZaptreeLog, RecordsEveryFileDeletedOrKeptWithItsSizeAndBothPaths) {
    Drive drive;
    drive.shell(
        "printf 'earlier\\n' > ZAP.BAK && head -c 12345 /dev/zero > REPORT.BAK && "
        "printf ab > \"$(printf 'tab\\tname.bak')\" && printf abc > \"$(printf 'new\\nline.bak')\" && "
        "printf abcd > 'back\\slash.bak' && mkdir 'Sub Dir' && printf x > 'Sub Dir/LOCKED.BAK' && "
        "chmod 444 'Sub Dir/LOCKED.BAK'");
    std::string root = root_of(drive);
    auto r = run_detached(zaptree_on(drive, {"--log", "ZAP.BAK", "*.BAK"}), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    EXPECT_EQ(error_lines(r.err, "zaptree").messages, Names{});

    std::string first = "\t12345\tC:\\REPORT.BAK\t" + root + "/REPORT.BAK";
    size_t log_size = std::string("earlier\n").size() + 2 * first.size() + sizeof "deleting" + sizeof "deleted";
    EXPECT_EQ(lines_of(drive.shell("cat ZAP.BAK")),
              (Names{"earlier", "deleting" + first, "deleted" + first,
                     "kept\t" + std::to_string(log_size) + "\tC:\\ZAP.BAK\t" + root + "/ZAP.BAK\tthe log",
                     "deleting\t4\tC:\\BACK_S~1.BAK\t" + root + "/back\\\\slash.bak",
                     "deleted\t4\tC:\\BACK_S~1.BAK\t" + root + "/back\\\\slash.bak",
                     "deleting\t3\tC:\\NEW_LI~1.BAK\t" + root + "/new\\nline.bak",
                     "deleted\t3\tC:\\NEW_LI~1.BAK\t" + root + "/new\\nline.bak",
                     "deleting\t2\tC:\\TAB_NA~1.BAK\t" + root + "/tab\\tname.bak",
                     "deleted\t2\tC:\\TAB_NA~1.BAK\t" + root + "/tab\\tname.bak",
                     "kept\t1\tC:\\SUBDIR~1\\LOCKED.BAK\t" + root + "/Sub Dir/LOCKED.BAK\tread-only"}));
    EXPECT_EQ(drive.left(), (Names{"Sub Dir/", "Sub Dir/LOCKED.BAK", "ZAP.BAK"}));
}

// Each line is written as its file goes: a run ended by Ctrl+C has a line
// for every file that is gone, and for no other.
TEST_F(ZaptreeLog, ARunEndedByCtrlCHasALineForEveryFileItDeleted) {
    constexpr int files = 200;
    Drive drive;
    drive.shell("for i in $(seq 100 299); do printf abcd > F$i.BAK; done");
    std::string root = root_of(drive);
    Terminal t(80, 70);
    t.place_cursor(1, 1);
    t.start(zaptree_on(drive, {"--log", "LOG", "*.BAK"}));
    int top = 1 + rows_of(t, drive_line(drive.root()));  // below the drive's line
    ASSERT_TRUE(t.wait_until([&] { return t.text(1, top + 3, 8) == "file(s) "; }));
    t.type("YES\r", milliseconds(0));
    ASSERT_TRUE(t.wait_until([&] { return t.text(1, top + 11, 16) == "deleted F105.BAK"; }, run_limit))
        << t.row_text(top + 11);
    t.type("\x03", milliseconds(0));
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(killed_by(status, SIGINT)) << describe_status(status);

    std::set<std::string> gone;
    for (int i = 100; i < 100 + files; ++i) gone.insert("F" + std::to_string(i) + ".BAK");
    Names left = drive.left();
    for (const std::string& name : left) gone.erase(name);
    Names expected;
    for (const std::string& name : gone) expected.push_back("deleted\t4\tC:\\" + name + "\t" + root + "/" + name);
    EXPECT_EQ(outcomes_of(drive.shell("cat LOG")), expected);
    EXPECT_GT(gone.size(), 5u);
    EXPECT_LT(gone.size(), size_t(files));
}

// A bash script in the drive's root that runs zaptree with its log and a
// pattern, answered YES, after the scene; after it, the cleanup, then the
// exit code is zaptree's.
Command zaptree_in_scene(const Drive& drive, const std::string& scene, const std::string& log,
                         const std::string& cleanup = "true") {
    return {"/bin/bash",
            {"-ec", scene + "; code=0; " + zaptree_path + " --log " + log + " '*.BAK' || code=$?; " + cleanup +
                        "; exit $code"},
            true,
            &drive};
}

// A log that no deletion can be recorded in ends the run before the file
// goes: the room for its line is secured first. On a volume with room for a
// stretch of lines but not for all, every file that went has its line.
struct FullVolume {
    const char* name;
    std::string volume;  // the tmpfs "full"'s size
    std::string fill;    // what fills it before the run
    int files;           // matches, each named by some 200 bytes
    bool some_go;
};

void PrintTo(const FullVolume& f, std::ostream* out) { *out << f.name; }

const FullVolume full_volumes[] = {
    {"Full", "4k", "head -c 1M /dev/zero > full/FILL || true", 3, false},
    {"RoomForSomeLines", "128k", "true", 600, true},
};

class ZaptreeLogVolume : public Confined<testing::TestWithParam<FullVolume>> {};

TEST_P(ZaptreeLogVolume, NoFileGoesWithoutItsLine) {
    const FullVolume& f = GetParam();
    Drive drive;
    drive.shell("mkdir full && mount -t tmpfs -o size=" + f.volume + " full full && " + f.fill +
                " && for i in $(seq 100 " + std::to_string(99 + f.files) + "); do printf abcd > F$i-" +
                std::string(200, 'x') + ".bak; done");
    auto r = run_detached(zaptree_on(drive, {"--log", "full/LOG", "*.BAK"}), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    EXPECT_TRUE(one_message_saying(r.err, "cannot secure room in the log full/LOG: No space left on device"));

    Names logged;
    for (const std::string& line : outcomes_of(drive.shell("cat full/LOG"))) {
        size_t name = line.rfind('/');
        EXPECT_EQ(line.rfind("deleted\t4\tC:\\F", 0), 0u) << line;
        EXPECT_NE(name, std::string::npos) << line;
        if (name != std::string::npos) logged.push_back(line.substr(name + 1));
    }
    Names gone;
    Names left = drive.left();
    for (int i = 100; i < 100 + f.files; ++i) {
        std::string name = "F" + std::to_string(i) + "-" + std::string(200, 'x') + ".bak";
        if (std::find(left.begin(), left.end(), name) == left.end()) gone.push_back(name);
    }
    EXPECT_EQ(logged, gone);
    EXPECT_EQ(!gone.empty(), f.some_go);
    EXPECT_LT(gone.size(), size_t(f.files));
}

INSTANTIATE_TEST_SUITE_P(Log, ZaptreeLogVolume, testing::ValuesIn(full_volumes),
                         [](const auto& p) { return std::string(p.param.name); });

// A volume with less room than the log reserves ahead at a time, but room
// for every line of the run: the run goes through, each file with its line.
TEST_F(ZaptreeLog, AVolumeShortOfAStepStillTakesItsLines) {
    Drive drive;
    drive.shell("mkdir small && mount -t tmpfs -o size=16k small small && printf ab > A.BAK && printf abc > B.BAK");
    auto r = run_detached(zaptree_on(drive, {"--log", "small/LOG", "*.BAK"}), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    EXPECT_EQ(drive.left(), (Names{"small/", "small/LOG"}));
    EXPECT_EQ(drive.shell("cut -f1,3 small/LOG"),
              "deleting\tC:\\A.BAK\ndeleted\tC:\\A.BAK\ndeleting\tC:\\B.BAK\ndeleted\tC:\\B.BAK\n");
}

// A line that cannot be written whole (here the next kept line, past the
// largest file the process may write, on ramfs, which reserves no room) is
// not begun: it goes whole to standard error, and the run ends there. The
// log holds whole lines alone.
TEST_F(ZaptreeLog, ALineThatCannotBeWrittenEndsTheRunWithCodeTwo) {
    constexpr int files = 100;
    Drive drive;
    drive.shell("for i in $(seq 100 " + std::to_string(99 + files) +
                "); do printf abcd > F$i.BAK; done && chmod 444 *");
    std::string root = root_of(drive);
    // The limit is zaptree's alone: standard error, a file too, goes
    // through a pipe to a reader that has none.
    Command c{"/bin/bash",
              {"-ec", "mkdir rd && mount -t ramfs none rd && " + zaptree_limited(2, "--log rd/LOG '*.BAK'")},
              true,
              &drive};
    auto r = run_detached(c, "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    // After the screen's lines, the message and the line it could not write.
    Names err = lines_of(r.err);
    ASSERT_GE(err.size(), 2u) << r.err;
    err.erase(err.begin(), err.end() - 2);
    EXPECT_EQ(err[0], "zaptree: cannot write the log rd/LOG: File too large; its line:");
    std::string log = drive.shell("cat rd/LOG");
    EXPECT_LE(log.size(), 2048u);
    EXPECT_GT(log.size(), 2048u - 100);
    EXPECT_EQ(log.back(), '\n');
    Names recorded = lines_of(log);
    recorded.push_back(err[1]);
    Names kept;
    for (int i = 100; kept.size() < recorded.size(); ++i) {
        std::string name = "F" + std::to_string(i) + ".BAK";
        kept.push_back("kept\t4\tC:\\" + name + "\t" + root + "/" + name + "\tread-only");
    }
    EXPECT_EQ(recorded, kept);
    EXPECT_LT(kept.size(), size_t(files));
    EXPECT_EQ(drive.left().size(), size_t(files) + 2);  // rd/ and its LOG besides
}

// Not even a FIFO whose reader is there and never reads: the run would be
// held for as long as the reader sleeps.
TEST_F(ZaptreeLog, AFifoWithAReaderIsRefusedAtTheStart) {
    Drive drive;
    drive.shell("mkfifo FIFO && echo y > KEEP.BAK");
    auto r = run_detached(zaptree_in_scene(drive, "sleep 60 <>FIFO & reader=$!", "FIFO", "kill $reader"), "YES\r",
                          run_limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    EXPECT_TRUE(one_message_saying(r.err, "FIFO: a FIFO, not a regular file"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(drive.left(), (Names{"FIFO", "KEEP.BAK"}));
}

// The name the log was given stays as well as the file it leads to.
TEST_F(ZaptreeLog, ASymbolicLinkNamedAsTheLogStaysWithItsTarget) {
    Drive drive;
    drive.shell("mkdir c && printf 'earlier\\n' > c/target.bak && ln -s target.bak c/sl.bak && printf 1 > c/other.bak");
    std::string root = root_of(drive);
    auto r = run_detached(zaptree_on(drive, {"--log", "c/sl.bak", "*.BAK"}), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    EXPECT_EQ(drive.left(), (Names{"c/", "c/sl.bak", "c/target.bak"}));
    EXPECT_EQ(drive.shell("readlink c/sl.bak"), "target.bak\n");
    Names log = outcomes_of(drive.shell("cat c/target.bak"));
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "earlier");
    EXPECT_EQ(log[1], "deleted\t1\tC:\\C\\OTHER.BAK\t" + root + "/c/other.bak");
    EXPECT_EQ(log[2], "kept\t10\tC:\\C\\SL.BAK\t" + root + "/c/sl.bak\tthe log");
    EXPECT_EQ(log[3].rfind("kept\t", 0), 0u);
    EXPECT_NE(log[3].find("\tC:\\C\\TARGET.BAK\t" + root + "/c/target.bak\tthe log"), std::string::npos) << log[3];
}

// A name that carries control bytes is written with them escaped: the log
// shown on a terminal cannot move its cursor or change its colours.
TEST_F(ZaptreeLog, ControlBytesInNamesAreEscaped) {
    Drive drive;
    drive.shell(
        "printf 1 > \"$(printf 'cr\\rname.bak')\" && printf 2 > \"$(printf 'esc\\033[31mred.bak')\" && "
        "printf 3 > \"$(printf 'del\\177.bak')\" && printf 4 > \"$(printf 'bell\\a.bak')\"");
    std::string root = root_of(drive);
    auto r = run_detached(zaptree_on(drive, {"--log", "LOG", "*.BAK"}), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    EXPECT_EQ(drive.left(), (Names{"LOG"}));
    std::string log = drive.shell("cat LOG");
    for (char c : log) EXPECT_TRUE(c == '\t' || c == '\n' || (uint8_t(c) >= 0x20 && uint8_t(c) != 0x7F)) << int(c);
    for (const char* escaped : {"/bell\\x07.bak\n", "/cr\\x0Dname.bak\n", "/del\\x7F.bak\n", "/esc\\x1B[31mred.bak\n"})
        EXPECT_NE(log.find(root + escaped), std::string::npos) << escaped << " in:\n" << log;
}

// A volume already detached by umount -l has no path from the root that
// leads to it: the paths the log would write name other files, or none.
TEST_F(ZaptreeLog, IsRefusedWhereTheDrivesRootHasNoPath) {
    Drive drive;
    auto r = run_detached(zaptree_in_scene(drive,
                                           "mkdir m && mount -t tmpfs vol m && echo x > m/top.bak && cd m && "
                                           "umount -l \"$OLDPWD/m\"",
                                           "\"$OLDPWD/LOG\"", "ls"),
                          "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    EXPECT_TRUE(one_message_saying(r.err, "cannot be named by a path from the root"));
    EXPECT_EQ(r.out, "top.bak\n");
    EXPECT_EQ(drive.left(), (Names{"m/"}));
}

// ---- --dry-run ----

// A file two patterns match, a read-only one, one deeper down and one the
// patterns leave.
constexpr const char* dry_tree =
    "mkdir -p sub && printf 12345 > BOTH.BAK && printf 12 > LOCKED.BAK && chmod 444 LOCKED.BAK && "
    "printf 123 > sub/DEEP.BAK && printf 1 > KEEP.TXT";
const Names dry_tree_files{"BOTH.BAK", "KEEP.TXT", "LOCKED.BAK", "sub/", "sub/DEEP.BAK"};
const std::vector<std::string> dry_patterns{"*.BAK", "BOTH.*"};

// Every cell the run left on a terminal of its own below the drive's line,
// with the drive's files.
struct Shown {
    std::vector<Cell> cells;
    int cursor_column, cursor_row;
    std::optional<int> status;
};

Shown run_on_terminal(const Drive& drive, std::vector<std::string> args, const std::string& more = "") {
    Terminal t(80, 40);
    t.place_cursor(1, 1);
    t.start(zaptree_on(drive, std::move(args)));
    std::string said = drive_line(drive.root(), more);
    int top = 1 + rows_of(t, said);
    EXPECT_TRUE(t.wait_until([&] { return t.text(1, top + 4, 8) == "file(s) "; })) << t.row_text(top + 4);
    expect_wrapped(t, 1, said);
    t.type("YES\r");
    Shown s;
    s.status = t.wait_exit(run_limit);
    for (int row = top; row <= t.rows; ++row)
        for (int column = 1; column <= t.columns; ++column) s.cells.push_back(t.cell(column, row));
    s.cursor_column = t.cursor_column();
    s.cursor_row = t.cursor_row() - top + 1;  // from the screen's first row
    return s;
}

using ZaptreeDryRun = Confined<>;

// The same run on the terminal, cell for cell, as one that deletes: the
// file both patterns match once, under the first, the read-only one
// refused; and nothing deleted. The closing line comes on the row the
// shell's prompt would have taken.
TEST_F(ZaptreeDryRun, ShowsTheScreenOfTheRealRunAndDeletesNothing) {
    Drive real, dry;
    real.shell(dry_tree);
    dry.shell(dry_tree);
    std::vector<std::string> args{"--dry-run"};
    args.insert(args.end(), dry_patterns.begin(), dry_patterns.end());
    Shown deleting = run_on_terminal(real, dry_patterns);
    Shown s = run_on_terminal(dry, args, "; dry run, nothing will be deleted");
    EXPECT_TRUE(exited_with(s.status, 0)) << describe_status(s.status);
    EXPECT_EQ(real.left(), (Names{"KEEP.TXT", "LOCKED.BAK", "sub/"}));
    EXPECT_EQ(dry.left(), dry_tree_files);
    ASSERT_EQ(s.cells.size(), deleting.cells.size());
    std::string closing = "zaptree: dry run: nothing was deleted";
    size_t closing_at = size_t(deleting.cursor_row - 1) * 80;
    for (size_t i = 0; i < closing.size(); ++i) {
        EXPECT_EQ(s.cells[closing_at + i].glyph, closing.substr(i, 1)) << "column " << i + 1;
        s.cells[closing_at + i] = deleting.cells[closing_at + i];
    }
    for (size_t i = 0; i < s.cells.size(); ++i) {
        const Cell &a = s.cells[i], &b = deleting.cells[i];
        EXPECT_TRUE(a.glyph == b.glyph && a.colour.fg == b.colour.fg && a.colour.bg == b.colour.bg &&
                    a.colour.blink == b.colour.blink && a.bold == b.bold)
            << "column " << i % 80 + 1 << ", row " << i / 80 + 1 << ": " << a.glyph << " against " << b.glyph;
    }
    EXPECT_EQ(deleting.cursor_column, 1);
    EXPECT_EQ(s.cursor_column, 1);
    EXPECT_EQ(s.cursor_row, deleting.cursor_row + 1);
}

// Without a terminal: the same lines on standard error as a real run's,
// the log's lines would-delete and kept, and the closing line after them.
TEST_F(ZaptreeDryRun, LogsWhatWouldGoAndSaysSoAtTheEnd) {
    Drive real, dry;
    real.shell(dry_tree);
    dry.shell(dry_tree);
    std::string root = root_of(dry);
    std::vector<std::string> args{"-n", "--log", "LOG"};
    args.insert(args.end(), dry_patterns.begin(), dry_patterns.end());
    auto r = run_detached(zaptree_on(dry, args), "YES\r", run_limit);
    auto deleting = run_detached(zaptree_on(real, dry_patterns), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status);
    EXPECT_EQ(r.out, deleting.out);
    ErrorLines e = error_lines(r.err, "zaptree"), real_run = error_lines(deleting.err, "zaptree");
    EXPECT_EQ(e.before, Names{drive_line(root, "; dry run, nothing will be deleted")});
    EXPECT_EQ(real_run.before, Names{drive_line(root_of(real))});
    EXPECT_EQ(e.screen, real_run.screen);
    EXPECT_EQ(e.messages, Names{"zaptree: dry run: nothing was deleted"});
    EXPECT_EQ(lines_of(dry.shell("cat LOG")), (Names{"would-delete\t5\tC:\\BOTH.BAK\t" + root + "/BOTH.BAK",
                                                     "kept\t2\tC:\\LOCKED.BAK\t" + root + "/LOCKED.BAK\tread-only",
                                                     "would-delete\t3\tC:\\SUB\\DEEP.BAK\t" + root + "/sub/DEEP.BAK"}));
    EXPECT_EQ(dry.left(), (Names{"BOTH.BAK", "KEEP.TXT", "LOCKED.BAK", "LOG", "sub/", "sub/DEEP.BAK"}));
}

// However the run ends once it has begun, it ends with the closing line:
// after NO, after a refused pattern, after F10 at the pause.
struct DryEnd {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int code;
};

void PrintTo(const DryEnd& d, std::ostream* out) { *out << d.name; }

const DryEnd dry_ends[] = {
    {"AnsweredNo", {"-n", "*.BAK"}, "NO\r", 0},
    {"PatternRefused", {"--dry-run", "*.*"}, "", 1},
    {"AbortedAtThePause", {"-n", "*.BAK"}, "YES\rx\x1b[21~", 0},
};

using ZaptreeDryRunEnds = Confined<testing::TestWithParam<DryEnd>>;

TEST_P(ZaptreeDryRunEnds, WithTheClosingLine) {
    const DryEnd& d = GetParam();
    Drive drive;
    drive.shell(dry_tree);
    auto r = run_detached(zaptree_on(drive, d.args), d.input, run_limit);
    EXPECT_TRUE(exited_with(r.status, d.code)) << describe_status(r.status);
    EXPECT_EQ(error_lines(r.err, "zaptree").messages, Names{"zaptree: dry run: nothing was deleted"}) << r.err;
    EXPECT_EQ(drive.left(), dry_tree_files);
}

INSTANTIATE_TEST_SUITE_P(Ends, ZaptreeDryRunEnds, testing::ValuesIn(dry_ends),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
