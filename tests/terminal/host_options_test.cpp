// The real programs' host options: --help and --version answered before
// anything is shown, --drive naming the directory that is C:\, --log
// recording every file deleted or kept, "--" ending the options, and every
// wrong option refused with one line before the program starts.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "tests/terminal/terminal.h"

using namespace terminal;

namespace {

using Names = std::vector<std::string>;

constexpr milliseconds limit{5000};
constexpr milliseconds run_limit{10000};
const std::string version = ZAPTREE_VERSION;

constexpr Colour question_colour{97, 41, false};  // 0x4F
constexpr Colour pattern_colour{93, 40, false};   // 0x0E

Command yesno_with(std::vector<std::string> args) { return {yesno_path, std::move(args), false}; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

testing::AssertionResult one_line_saying(const std::string& text, const std::string& words) {
    if (std::count(text.begin(), text.end(), '\n') != 1 || text.back() != '\n')
        return testing::AssertionFailure() << "not exactly one line: \"" << text << "\"";
    if (text.rfind("zaptree: ", 0) != 0 || text.find(words) == std::string::npos)
        return testing::AssertionFailure() << "not \"zaptree: ..." << words << "...\": \"" << text << "\"";
    return testing::AssertionSuccess();
}

// The drive's root as the host names it, which the log's host paths begin with.
std::string root_of(const Drive& drive) {
    std::string root = drive.shell("pwd");
    root.pop_back();
    return root;
}

// ---- --help and --version ----

struct Asked {
    const char* name;
    bool zaptree;
    std::string option;
    std::vector<std::string> says;  // pieces of the text, in order
};

void PrintTo(const Asked& a, std::ostream* out) { *out << a.name; }

const Asked asked[] = {
    {"ZaptreeHelp",
     true,
     "--help",
     {"Usage: zaptree [--drive DIR] [--log FILE] [--] PATTERN...", "up to eight DOS file-name patterns",
      "Drive C: is the whole mounted volume that holds the working directory", "--drive DIR", "--log FILE", "--help",
      "--version", "--  ", "man zaptree\r\n"}},
    {"ZaptreeVersion", true, "--version", {"zaptree " + version + "\r\n"}},
    {"YesnoHelp",
     false,
     "--help",
     {"Usage: yesno\r\n", "Do it? (yes/no)", "exit code 0 for yes and 1 for no", "no drive", "--help", "--version",
      "man yesno\r\n"}},
    {"YesnoVersion", false, "--version", {"yesno " + version + "\r\n"}},
};

class HostAnswer : public testing::TestWithParam<Asked> {};

// On the terminal, the text alone: no screen drawn, no cursor asked for,
// the terminal's modes untouched.
TEST_P(HostAnswer, GoesToStandardOutputAndEndsWithCodeZero) {
    const Asked& a = GetParam();
    if (std::string why = why_unconfinable(); a.zaptree && !why.empty()) GTEST_SKIP() << why;
    Terminal t(80, 25);
    termios before = t.mode();
    t.start(a.zaptree ? zaptree({a.option}) : yesno_with({a.option}));
    auto status = t.wait_exit(limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    const std::string& text = t.received();
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "drew on the terminal: " << text;
    size_t at = 0;
    for (const std::string& piece : a.says) {
        size_t found = text.find(piece, at);
        EXPECT_NE(found, std::string::npos) << "no \"" << piece << "\" after offset " << at << " in:\n" << text;
        if (found != std::string::npos) at = found + piece.size();
    }
    EXPECT_EQ(at, text.size()) << "more than the text:\n" << text;
    EXPECT_EQ(t.bells(), 0);
    EXPECT_EQ(describe(t.mode()), describe(before));
}

INSTANTIATE_TEST_SUITE_P(Options, HostAnswer, testing::ValuesIn(asked),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- options refused ----

struct Refused {
    const char* name;
    std::vector<std::string> args;
    std::string says;
};

void PrintTo(const Refused& r, std::ostream* out) { *out << r.name; }

const Refused refused[] = {
    {"DriveWithoutDirectory", {"--drive"}, "option --drive needs a directory"},
    {"DriveEmpty", {"--drive=", "*.BAK"}, "option --drive needs a directory"},
    {"DriveMissing", {"--drive", "missing", "--log", "LOG", "*.BAK"}, "missing: No such file or directory"},
    {"DriveIsAFile", {"--drive=FILE.TXT", "*.BAK"}, "FILE.TXT: Not a directory"},
    {"LogWithoutFile", {"--log"}, "option --log needs a file"},
    {"LogOnAReadOnlyVolume", {"--log", "ro/LOG", "*.BAK"}, "cannot open the log ro/LOG: Read-only file system"},
    {"LogInAMissingDirectory", {"--log=none/LOG", "*.BAK"}, "none/LOG: No such file or directory"},
    {"LogIsADirectory", {"--drive", ".", "--log", "ro", "*.BAK"}, "ro: a directory, not a regular file"},
    {"LogIsAFifoWithNoReader", {"--log", "FIFO", "*.BAK"}, "FIFO: a FIFO, not a regular file"},
    {"LogIsADevice", {"--log", "/dev/full", "*.BAK"}, "/dev/full: a device, not a regular file"},
    {"UnknownOption", {"--x", "*.BAK"}, "unknown option --x (a pattern that begins with -- goes after --)"},
    {"AbbreviatedOption", {"--dri", ".", "*.BAK"}, "unknown option --dri "},
    {"ValueForAnOptionWithout", {"--help=x"}, "unknown option --help=x "},
    {"UnknownAfterAnother", {"--drive", ".", "--verbose", "*.BAK"}, "unknown option --verbose "},
};

using ZaptreeOptionRefused = Confined<testing::TestWithParam<Refused>>;

// Nothing is shown (the banner's line break would reach standard output),
// nothing on the drive changes, no log is begun. No input: a run that went
// on would end at the question.
TEST_P(ZaptreeOptionRefused, EndsWithOneLineAndCodeTwoBeforeAnythingIsShown) {
    const Refused& r = GetParam();
    Drive drive;
    drive.shell("echo x > FILE.TXT && echo y > KEEP.BAK && mkdir ro && mount -t tmpfs -o ro none ro && mkfifo FIFO");
    Names before = drive.left();
    auto d = run_detached(zaptree_on(drive, r.args), std::nullopt, limit);
    EXPECT_TRUE(exited_with(d.status, 2)) << describe_status(d.status);
    EXPECT_TRUE(one_line_saying(d.err, r.says));
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(drive.left(), before);
}

INSTANTIATE_TEST_SUITE_P(Options, ZaptreeOptionRefused, testing::ValuesIn(refused),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- the program's own command line ----

struct Own {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> patterns;  // as the question lists them: as typed
};

void PrintTo(const Own& o, std::ostream* out) { *out << o.name; }

const Own own[] = {
    {"HelpAfterTheEndOfOptions", {"--", "--help"}, {"--help"}},
    {"OptionsAfterAPattern", {"*.BAK", "--x", "--drive"}, {"*.BAK", "--x", "--drive"}},
    {"SingleDash", {"-h"}, {"-h"}},
    {"EndOfOptionsTwice", {"--drive", ".", "--", "--", "a.bak"}, {"--", "a.bak"}},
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
    int question_row = 2, field_row = question_row + int(o.patterns.size()) + 1;
    ASSERT_TRUE(t.wait_until([&] { return t.text(1, field_row, 8) == "file(s) "; })) << t.row_text(field_row);
    EXPECT_TRUE(shows(t, 1, question_row, "Do you really want me to delete: ", question_colour));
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

// yesno takes --help and --version alone and ignores the rest, as it
// always ignored its command line.
class YesnoArguments : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(YesnoArguments, AreIgnored) {
    auto r = run_detached(yesno_with(GetParam()), "yes\r", limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status);
    EXPECT_EQ(r.out, "\r\n");
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Options, YesnoArguments,
                         testing::Values(std::vector<std::string>{"--drive", "/nowhere"},
                                         std::vector<std::string>{"--log"}, std::vector<std::string>{"--x"},
                                         std::vector<std::string>{"--", "--help"},
                                         std::vector<std::string>{"maybe", "--version"}));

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
    EXPECT_EQ(lines_of(drive.shell("cat LOG")),
              (Names{"deleted\t2\tC:\\TOP.BAK\t" + root + "/tree/TOP.BAK",
                     "deleted\t3\tC:\\SUB\\DEEP.BAK\t" + root + "/tree/sub/DEEP.BAK",
                     "deleted\t4\tC:\\SUB\\INNER\\LOW.BAK\t" + root + "/tree/sub/inner/LOW.BAK"}));
}

INSTANTIATE_TEST_SUITE_P(Started, ZaptreeDriveOption, testing::ValuesIn(started),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- --log ----

using ZaptreeLog = Confined<>;

// A line for every file, deleted or kept (read-only, or the log itself,
// which matches the pattern), appended to what the file held; a tab, a
// newline and a backslash in a host path are escaped.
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
    EXPECT_EQ(r.err, "");

    std::string first = "deleted\t12345\tC:\\REPORT.BAK\t" + root + "/REPORT.BAK";
    size_t log_size = std::string("earlier\n").size() + first.size() + 1;
    EXPECT_EQ(lines_of(drive.shell("cat ZAP.BAK")),
              (Names{"earlier", first, "kept\t" + std::to_string(log_size) + "\tC:\\ZAP.BAK\t" + root + "/ZAP.BAK",
                     "deleted\t4\tC:\\BACK_S~1.BAK\t" + root + "/back\\\\slash.bak",
                     "deleted\t3\tC:\\NEW_LI~1.BAK\t" + root + "/new\\nline.bak",
                     "deleted\t2\tC:\\TAB_NA~1.BAK\t" + root + "/tab\\tname.bak",
                     "kept\t1\tC:\\SUBDIR~1\\LOCKED.BAK\t" + root + "/Sub Dir/LOCKED.BAK"}));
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
    ASSERT_TRUE(t.wait_until([&] { return t.text(1, 4, 8) == "file(s) "; }));
    t.type("YES\r", milliseconds(0));
    ASSERT_TRUE(t.wait_until([&] { return t.text(1, 12, 16) == "deleted F105.BAK"; }, run_limit)) << t.row_text(12);
    t.type("\x03", milliseconds(0));
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(killed_by(status, SIGINT)) << describe_status(status);

    std::set<std::string> gone;
    for (int i = 100; i < 100 + files; ++i) gone.insert("F" + std::to_string(i) + ".BAK");
    Names left = drive.left();
    for (const std::string& name : left) gone.erase(name);
    Names expected;
    for (const std::string& name : gone) expected.push_back("deleted\t4\tC:\\" + name + "\t" + root + "/" + name);
    EXPECT_EQ(lines_of(drive.shell("cat LOG")), expected);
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
    EXPECT_TRUE(one_line_saying(r.err, "cannot secure room in the log full/LOG: No space left on device"));

    Names logged;
    for (const std::string& line : lines_of(drive.shell("cat full/LOG"))) {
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

// Where the file system reserves no room (ramfs), a line the file takes
// only in part (here past the largest file the process may write, SIGXFSZ
// ignored) goes whole to standard error, and the run ends there: every
// file gone has its line in the one or the other.
TEST_F(ZaptreeLog, ALineThatCannotBeWrittenEndsTheRunWithCodeTwo) {
    constexpr int files = 100;
    Drive drive;
    drive.shell("for i in $(seq 100 " + std::to_string(99 + files) + "); do printf abcd > F$i.BAK; done");
    std::string root = root_of(drive);
    auto r = run_detached(
        zaptree_in_scene(drive, "mkdir rd && mount -t ramfs none rd && trap '' XFSZ && ulimit -f 2", "rd/LOG"), "YES\r",
        run_limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    Names err = lines_of(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0], "zaptree: cannot write the log rd/LOG: File too large; its line:");
    std::string log = drive.shell("cat rd/LOG");
    EXPECT_EQ(log.size(), 2048u);
    Names recorded = lines_of(log.substr(0, log.rfind('\n') + 1));
    recorded.push_back(err[1]);
    Names gone;
    Names left = drive.left();
    for (int i = 100; i < 100 + files; ++i) {
        std::string name = "F" + std::to_string(i) + ".BAK";
        if (std::find(left.begin(), left.end(), name) == left.end())
            gone.push_back("deleted\t4\tC:\\" + name + "\t" + root + "/" + name);
    }
    EXPECT_EQ(recorded, gone);
    EXPECT_LT(gone.size(), size_t(files));
}

// Not even a FIFO whose reader is there and never reads: the run would be
// held for as long as the reader sleeps.
TEST_F(ZaptreeLog, AFifoWithAReaderIsRefusedAtTheStart) {
    Drive drive;
    drive.shell("mkfifo FIFO && echo y > KEEP.BAK");
    auto r = run_detached(zaptree_in_scene(drive, "sleep 60 <>FIFO & reader=$!", "FIFO", "kill $reader"), "YES\r",
                          run_limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    EXPECT_TRUE(one_line_saying(r.err, "FIFO: a FIFO, not a regular file"));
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
    Names log = lines_of(drive.shell("cat c/target.bak"));
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "earlier");
    EXPECT_EQ(log[1], "deleted\t1\tC:\\C\\OTHER.BAK\t" + root + "/c/other.bak");
    EXPECT_EQ(log[2], "kept\t10\tC:\\C\\SL.BAK\t" + root + "/c/sl.bak");
    EXPECT_EQ(log[3].rfind("kept\t", 0), 0u);
    EXPECT_NE(log[3].find("\tC:\\C\\TARGET.BAK\t" + root + "/c/target.bak"), std::string::npos) << log[3];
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
    EXPECT_TRUE(one_line_saying(r.err, "cannot be named by a path from the root"));
    EXPECT_EQ(r.out, "top.bak\n");
    EXPECT_EQ(drive.left(), (Names{"m/"}));
}

}  // namespace
