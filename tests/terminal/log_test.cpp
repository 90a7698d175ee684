// The real zaptree's log (--log) under attack and at its limits: names that
// would drive an 8-bit terminal, SIGKILL on either side of an unlink, a file
// deleted as its directory leaves the drive, the file-size limit, the links
// on the way to the log, too little memory and too few descriptors; and the
// line that ends the run on standard error.
#include <vterm.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/terminal/layout.h"
#include "tests/terminal/terminal.h"

using namespace terminal;

namespace {

using Names = std::vector<std::string>;

constexpr milliseconds run_limit{10000};

// A bash script run in the drive's root, its standard input zaptree's.
Command bash_on(const Drive& drive, const std::string& script) { return {"/bin/bash", {"-ec", script}, true, &drive}; }

// Why a test that needs the command cannot run here, or empty.
std::string without(const char* command, const char* package) {
    std::string probe = std::string("command -v ") + command + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return "";
    return std::string(command) + " is not installed (Debian package " + package + ")";
}

// printf abcd > F100.BAK ... for files 100 on.
std::string files_from_100(int count, const std::string& tail = ".BAK") {
    return "for i in $(seq 100 " + std::to_string(99 + count) + "); do printf abcd > F$i" + tail + "; done";
}

// The zaptree messages after the screen's lines on standard error.
Names messages_of(const std::string& err) { return error_lines(err, "zaptree").messages; }

std::string root_of(const Drive& drive) {
    std::string root = drive.shell("pwd");
    root.pop_back();
    return root;
}

// A name of any bytes as sh's printf makes it: each byte in octal.
std::string printf_bytes(const std::string& bytes) {
    std::string format;
    for (char c : bytes) {
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", unsigned(uint8_t(c)));
        format += octal;
    }
    return "\"$(printf '" + format + "')\"";
}

// What a terminal that takes bytes 80h-9Fh as C1 controls made of the text
// shown on it, a line a row: whether anything set its title, coloured or
// styled a cell, or left the cursor anywhere but below the last line.
struct EightBitView {
    bool titled = false, styled = false;
    int cursor_row = -1, cursor_column = -1;
};

int on_property(VTermProp property, VTermValue*, void* view) {
    if (property == VTERM_PROP_TITLE || property == VTERM_PROP_ICONNAME)
        static_cast<EightBitView*>(view)->titled = true;
    return 1;
}

EightBitView shown_in_8_bits(const std::string& text, int rows) {
    constexpr int columns = 300;
    EightBitView view;
    VTerm* vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    VTermScreenCallbacks callbacks{};
    callbacks.settermprop = on_property;
    vterm_screen_set_callbacks(screen, &callbacks, &view);
    vterm_screen_reset(screen, 1);
    std::string sent;  // as the terminal's line discipline sends it
    for (char c : text) sent += c == '\n' ? std::string("\r\n") : std::string(1, c);
    vterm_input_write(vt, sent.data(), sent.size());
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
            bool plain = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) &&
                         !cell.attrs.bold && !cell.attrs.underline && !cell.attrs.reverse && !cell.attrs.blink &&
                         !cell.attrs.italic;
            if (!plain) view.styled = true;
        }
    }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    view.cursor_row = cursor.row;
    view.cursor_column = cursor.col;
    vterm_free(vt);
    return view;
}

using ZaptreeLogEdges = Confined<>;

// ---- the escapes ----

struct Hostile {
    const char* name;
    std::string bytes;    // the host name
    std::string written;  // as the log writes it
};

const Hostile hostile[] = {
    {"EightBitCsi",
     "csi\x9b"
     "31m.bak",
     "csi\\x9B31m.bak"},
    {"EightBitOsc",
     "osc\x9d"
     "0;owned\x9c.bak",
     "osc\\x9D0;owned\\x9C.bak"},
    {"CsiInUtf8",
     "u\xc2\x9b"
     "7m.bak",
     "u\\xC2\\x9B7m.bak"},
    {"OscInUtf8",
     "v\xc2\x9d"
     "2;owned\xc2\x9c.bak",
     "v\\xC2\\x9D2;owned\\xC2\\x9C.bak"},
    {"LoneContinuation", "w\x80.bak", "w\\x80.bak"},
    {"CutShort", "x\xe2\x82.bak", "x\\xE2\\x82.bak"},
    {"Overlong", "y\xc0\xaf.bak", "y\\xC0\\xAF.bak"},
    {"Surrogate", "z\xed\xa0\x80.bak", "z\\xED\\xA0\\x80.bak"},
    {"PastTheLastCodePoint", "q\xf4\x90\x80\x80.bak", "q\\xF4\\x90\\x80\\x80.bak"},
    {"NoUtf8Byte", "r\xff.bak", "r\\xFF.bak"},
    {"LeadAfterLead", "s\xc3\xc3\xa9.bak", "s\\xC3\xc3\xa9.bak"},
    {"PrintableKeptAsIs", "t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa0.bak",
     "t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa0.bak"},
};

// Each name as the log writes it, and the whole log shown on a terminal of
// 8-bit controls: no colour, no title, the cursor below the last line.
TEST_F(ZaptreeLogEdges, NoNameCanDriveAnEightBitTerminal) {
    Drive drive;
    std::string make = "true";
    for (const Hostile& h : hostile) make += " && printf 1 > " + printf_bytes(h.bytes);
    drive.shell(make);
    std::string root = root_of(drive);
    auto r = run_detached(zaptree_on(drive, {"--log", "LOG", "*.BAK"}), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    EXPECT_EQ(drive.left(), (Names{"LOG"}));
    std::string log = drive.shell("cat LOG");
    for (const Hostile& h : hostile)
        EXPECT_NE(log.find("\t" + root + "/" + h.written + "\n"), std::string::npos) << h.name << " in:\n" << log;
    Names lines = lines_of(log);
    EXPECT_EQ(outcomes_of(log).size(), std::size(hostile));
    EightBitView view = shown_in_8_bits(log, int(lines.size()) + 2);
    EXPECT_FALSE(view.titled);
    EXPECT_FALSE(view.styled);
    EXPECT_EQ(view.cursor_row, int(lines.size()));
    EXPECT_EQ(view.cursor_column, 0);
}

// ---- written ahead ----

struct Killed {
    const char* name;
    std::string inject;  // what strace does to the third unlink
    bool unlinked;       // whether that file is gone
};

void PrintTo(const Killed& k, std::ostream* out) { *out << k.name; }

// SIGKILL at the third unlink's entry (the file still there), and once it
// is done, held in the kernel's return (the file gone, its outcome not yet
// written): either way the last line for the file in hand is its
// `deleting` line, and every file before it has its outcome.
const Killed killed[] = {
    {"BeforeTheUnlink", "signal=KILL", false},
    {"AfterTheUnlink", "delay_exit=20000000", true},
};

class ZaptreeKilled : public Confined<testing::TestWithParam<Killed>> {
protected:
    void SetUp() override {
        Confined::SetUp();
        if (std::string why = without("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_P(ZaptreeKilled, LeavesTheDeletingLineOfTheFileInHand) {
    const Killed& k = GetParam();
    Drive drive;
    drive.shell(files_from_100(5) + " && mkdir pid");
    std::string root = root_of(drive);
    // The file is waited for, then zaptree itself killed (a tracer's death
    // would let it go on), and strace, which would sleep out the delay.
    std::string script =
        std::string("exec 3<&0; strace -f -qq -o /dev/null -e trace=unlinkat -e inject=unlinkat:") + k.inject +
        ":when=3 sh -c 'echo $$ > pid/zaptree; exec " + zaptree_path +
        " --log LOG \"*.BAK\"' <&3 >/dev/null 2>&1 & traced=$!; " +
        (k.unlinked ? "while [ -e F102.BAK ]; do sleep 0.01; done; kill -KILL $(cat pid/zaptree) $traced; " : "") +
        "code=0; wait $traced || code=$?; exit $code";
    auto r = run_detached(bash_on(drive, script), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 128 + SIGKILL)) << describe_status(r.status) << r.err;
    auto line = [&](const char* word, const std::string& name) {
        return std::string(word) + "\t4\tC:\\" + name + "\t" + root + "/" + name;
    };
    EXPECT_EQ(outcomes_of(drive.shell("cat LOG")),
              (Names{line("deleted", "F100.BAK"), line("deleted", "F101.BAK"), line("deleting", "F102.BAK")}));
    Names left{"F103.BAK", "F104.BAK", "LOG", "pid/", "pid/zaptree"};
    if (!k.unlinked) left.insert(left.begin(), "F102.BAK");
    EXPECT_EQ(drive.left(), left);
}

INSTANTIATE_TEST_SUITE_P(Log, ZaptreeKilled, testing::ValuesIn(killed),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- the file-size limit ----

struct Limited {
    const char* name;
    std::string volume;  // mounts vol/
    const char* needs;   // a command it needs, or null
    const char* package;
};

void PrintTo(const Limited& l, std::ostream* out) { *out << l.name; }

const Limited limited[] = {
    // Reserving past the limit raises SIGXFSZ.
    {"Tmpfs", "mount -t tmpfs none vol", nullptr, nullptr},
    // Nothing is reserved: each line is written as it comes.
    {"Ramfs", "mount -t ramfs none vol", nullptr, nullptr},
    // Room is reserved whatever the limit; a write past it is cut short.
    {"Ext4", "truncate -s 4M ext4.img && mkfs.ext4 -q ext4.img && mount -o loop ext4.img vol", "mkfs.ext4",
     "e2fsprogs"},
};

class ZaptreeSizeLimit : public Confined<testing::TestWithParam<Limited>> {
protected:
    void SetUp() override {
        Confined::SetUp();
        const Limited& l = GetParam();
        if (std::string why = l.needs ? without(l.needs, l.package) : ""; !why.empty()) GTEST_SKIP() << why;
    }
};

// The process's file-size limit (ulimit -f) is a full volume: the run ends
// with code 2 before the file that would not fit its lines goes, the log
// holds whole lines, and every file gone has its line.
TEST_P(ZaptreeSizeLimit, EndsTheRunBeforeAFileGoesWithoutItsLine) {
    const Limited& l = GetParam();
    constexpr int files = 100;
    Drive drive;
    drive.shell("mkdir vol && " + files_from_100(files, "-" + std::string(200, 'x') + ".bak"));
    std::string mounted = drive.shell(l.volume + " 2>&1 && echo mounted || true");
    if (!mounted.ends_with("mounted\n")) GTEST_SKIP() << "cannot mount the volume here: " << mounted;
    std::string root = root_of(drive);
    // The limit is zaptree's alone: standard error, a file too, goes
    // through a pipe to a reader that has none.
    auto r = run_detached(bash_on(drive, zaptree_limited(8, "--log vol/LOG '*.BAK'")), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status) << r.err;
    EXPECT_EQ(messages_of(r.err), Names{"zaptree: cannot secure room in the log vol/LOG: File too large"}) << r.err;
    std::string log = drive.shell("cat vol/LOG");
    EXPECT_LE(log.size(), 8192u);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    Names gone, left = drive.left();
    for (int i = 100; i < 100 + files; ++i) {
        std::string name = "F" + std::to_string(i) + "-" + std::string(200, 'x') + ".bak";
        if (std::find(left.begin(), left.end(), name) == left.end())
            gone.push_back("deleted\t4\tC:\\F" + std::to_string(i) + "-X~1.BAK\t" + root + "/" + name);
    }
    EXPECT_EQ(outcomes_of(log), gone);
    EXPECT_GT(gone.size(), 0u);
    EXPECT_LT(gone.size(), size_t(files));
}

INSTANTIATE_TEST_SUITE_P(Log, ZaptreeSizeLimit, testing::ValuesIn(limited),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- out of memory ----

// Limits on the address space from below what the walk of a large
// directory needs to above it. Under each the run ends cleanly: with its
// totals, or with one line saying memory ran out and exit code 2, the
// terminal restored; or, below the least a process of these libraries
// needs, with the loader's refusal before the program starts. Never with
// the C++ runtime's abort text.
TEST_F(ZaptreeLogEdges, OutOfMemoryEndsWithALineAndCodeTwo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#endif
    constexpr int limits_kib[] = {6000, 7000, 8000, 9000, 10000, 11000, 12000, 13000, 14000, 16000, 20000, 32000};
    Drive drive;
    drive.shell("mkdir big && cd big && seq 1 30000 | sed 's/^/a-long-name-for-a-file-number-/' | xargs touch");
    int out_of_memory = 0, finished = 0;
    for (int limit : limits_kib) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        Terminal t(80, 25);
        termios before = t.mode();
        t.start(bash_on(drive, "ulimit -v " + std::to_string(limit) + "; exec " + zaptree_path + " -n '*.BAK'"));
        // Below the drive's line and the banner, the question and its one pattern.
        int field_row = 4 + rows_of(t, drive_line(drive.root(), "; dry run, nothing will be deleted"));
        if (t.wait_until([&] { return t.text(1, field_row, 8) == "file(s) " || t.ended(); }) && !t.ended()) {
            t.type("YES\r", milliseconds(0));
        }
        auto status = t.wait_exit(run_limit);
        const std::string& sent = t.received();
        EXPECT_EQ(sent.find("terminate called"), std::string::npos) << sent;
        EXPECT_EQ(sent.find("bad_alloc"), std::string::npos) << sent;
        if (sent.find("error while loading shared libraries") != std::string::npos) {
            EXPECT_TRUE(exited_with(status, 127)) << describe_status(status);
            continue;
        }
        bool ran_out = sent.find("zaptree: out of memory\r\n") != std::string::npos;
        EXPECT_TRUE(exited_with(status, ran_out ? 2 : 0)) << describe_status(status) << sent;
        ran_out ? ++out_of_memory : ++finished;
        expect_restored(t, before);
    }
    EXPECT_GT(out_of_memory, 0) << "no limit was low enough";
    EXPECT_GT(finished, 0) << "no limit was high enough";
}

// ---- the end line ----

struct Ending {
    const char* name;
    std::string tree;  // made in the drive's root; drive/ is C:\, mounted read-only when the case says
    bool read_only;    // the volume of C:\ is mounted read-only before the run
    std::vector<std::string> args;
    std::string input;
    int code;
    Names messages;  // after the screen's lines
    Names log;       // as a reader takes it, the host paths from the drive's root
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

const std::string locked = "printf 12 > drive/LOCKED.BAK && chmod 444 drive/LOCKED.BAK";
const std::string two = "printf 1 > drive/ONE.BAK && printf 123 > drive/TWO.BAK";

const Ending endings[] = {
    {"WhatWasAskedForIsNoFailure",
     locked + " && printf 1 > drive/ONE.BAK",
     false,
     {"--log", "LOG"},
     "YES\r",
     0,
     {},
     {"kept\t2\tC:\\LOCKED.BAK\t/LOCKED.BAK\tread-only", "deleted\t1\tC:\\ONE.BAK\t/ONE.BAK"}},
    {"KeptByTheHost",
     locked + " && " + two,
     true,
     {"--log", "LOG"},
     "YES\r",
     0,
     {"zaptree: 2 files could not be deleted; see the log"},
     {"kept\t2\tC:\\LOCKED.BAK\t/LOCKED.BAK\tread-only", "kept\t1\tC:\\ONE.BAK\t/ONE.BAK\tRead-only file system",
      "kept\t3\tC:\\TWO.BAK\t/TWO.BAK\tRead-only file system"}},
    {"KeptByTheHostWithoutALog", two, true, {}, "YES\r", 0, {"zaptree: 2 files could not be deleted"}, {}},
    {"ADryRunSaysItLast",
     two,
     true,
     {"-n", "--log", "LOG"},
     "YES\r",
     0,
     {"zaptree: 2 files could not be deleted; see the log", "zaptree: dry run: nothing was deleted"},
     {"kept\t1\tC:\\ONE.BAK\t/ONE.BAK\tRead-only file system",
      "kept\t3\tC:\\TWO.BAK\t/TWO.BAK\tRead-only file system"}},
    {"AnsweredNo", two, true, {"--log", "LOG"}, "NO\r", 0, {}, {}},
};

using ZaptreeEndLine = Confined<testing::TestWithParam<Ending>>;

// What went wrong with the files is counted on standard error at the end of
// the run however it ends, with or without a log; the exit code stays the
// program's.
TEST_P(ZaptreeEndLine, CountsWhatCouldNotBeDone) {
    const Ending& e = GetParam();
    Drive drive;
    drive.shell("mkdir drive && mount -t tmpfs none drive && " + e.tree +
                (e.read_only ? " && mount -o remount,ro drive" : ""));
    std::string root = root_of(drive) + "/drive";
    std::vector<std::string> args{"--drive", "drive"};
    args.insert(args.end(), e.args.begin(), e.args.end());
    args.push_back("*.BAK");
    auto r = run_detached(zaptree_on(drive, args), e.input, run_limit);
    EXPECT_TRUE(exited_with(r.status, e.code)) << describe_status(r.status) << r.err;
    EXPECT_EQ(messages_of(r.err), e.messages) << r.err;
    Names log;
    for (const std::string& line : e.log) {
        size_t slash = line.find("\t/");
        log.push_back(line.substr(0, slash + 1) + root + line.substr(slash + 1));
    }
    if (!e.log.empty()) {
        EXPECT_EQ(outcomes_of(drive.shell("cat LOG")), log);
    }
}

INSTANTIATE_TEST_SUITE_P(Log, ZaptreeEndLine, testing::ValuesIn(endings),
                         [](const auto& p) { return std::string(p.param.name); });

// F10 at the pause, after a file the host kept (immutable) and before the
// walk is done: the end line comes after the abort. The keys come once the
// kept file's line is in the log.
TEST_F(ZaptreeLogEdges, AnAbortedRunEndsWithTheLineToo) {
    Drive drive;
    drive.shell("printf 1 > A.BAK && " + files_from_100(200));
    if (drive.shell("chattr +i A.BAK 2>/dev/null && echo yes || true") != "yes\n")
        GTEST_SKIP() << "no immutable files here (chattr needs CAP_LINUX_IMMUTABLE)";
    std::string root = root_of(drive);
    std::string script =
        "{ printf 'YES\\r'; until grep -q '^kept' LOG 2>/dev/null; do sleep 0.01; done; "
        "printf 'x\\033[21~'; until [ -e done ]; do sleep 0.01; done; } | { " +
        std::string(zaptree_path) +
        " --log LOG '*.BAK'; echo $? > code; touch done; }; chattr -i A.BAK; exit $(cat code)";
    auto r = run_detached(bash_on(drive, script), std::nullopt, run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    ErrorLines e = error_lines(r.err, "zaptree");
    ASSERT_FALSE(e.screen.empty());
    EXPECT_NE(e.screen.back().find("*** aborting ***"), std::string::npos) << r.err;
    EXPECT_EQ(e.messages, Names{"zaptree: 1 file could not be deleted; see the log"});
    Names log = outcomes_of(drive.shell("cat LOG"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "kept\t1\tC:\\A.BAK\t" + root + "/A.BAK\tOperation not permitted");
    EXPECT_LT(log.size(), 201u) << "the walk was done before the abort";
}

// A directory moved out of C:\ while the unlink of its file is held at the
// kernel's door (strace delays its entry; the move is made once the file's
// line written ahead is there): the file goes outside the drive, and the log
// and the end line say so.
TEST_F(ZaptreeLogEdges, AFileDeletedOutsideTheDriveIsCounted) {
    if (std::string why = without("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
    Drive drive;
    drive.shell("mkdir -p c/a elsewhere && cd c/a && " + files_from_100(5));
    std::string root = root_of(drive);
    std::string script = std::string("exec 3<&0; strace -f -qq -o /dev/null -e trace=unlinkat ") +
                         "-e inject=unlinkat:delay_enter=3000000:when=3 " + zaptree_path +
                         " --drive c --log LOG '*.BAK' <&3 2>err & traced=$!; "
                         "until grep -q '^deleting.*F102' LOG 2>/dev/null; do sleep 0.01; done; mv c/a elsewhere/; "
                         "code=0; wait $traced || code=$?; cat err >&2; exit $code";
    auto r = run_detached(bash_on(drive, script), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    Names log = outcomes_of(drive.shell("cat LOG"));
    ASSERT_GE(log.size(), 3u) << drive.shell("cat LOG");
    EXPECT_EQ(log[2], "deleted-outside\t4\tC:\\A\\F102.BAK\t" + root + "/c/a/F102.BAK");
    EXPECT_EQ(messages_of(r.err), Names{"zaptree: 1 file was deleted outside drive C:; see the log"}) << r.err;
    EXPECT_EQ(drive.left(), (Names{"LOG", "c/", "elsewhere/", "elsewhere/a/", "elsewhere/a/F103.BAK",
                                   "elsewhere/a/F104.BAK", "err"}));
}

// ---- too few descriptors ----

// A chain of directories deeper than the descriptors reach: the first that
// cannot be entered has its `unreadable` line with the host's reason, the
// files in and below it stay, the end line counts it; the exit code is the
// program's own.
struct Starved {
    const char* name;
    std::vector<std::string> args;
    std::string end_line;
};

void PrintTo(const Starved& s, std::ostream* out) { *out << s.name; }

const Starved starved[] = {
    {"WithALog", {"--log", "LOG"}, "zaptree: 1 directory could not be read; see the log"},
    {"WithoutALog", {}, "zaptree: 1 directory could not be read"},
};

using ZaptreeStarved = Confined<testing::TestWithParam<Starved>>;

TEST_P(ZaptreeStarved, SaysWhichDirectoriesWereNotRead) {
    const Starved& s = GetParam();
    constexpr int levels = 12;
    Drive drive;
    drive.shell("p=.; for i in $(seq 1 " + std::to_string(levels) +
                "); do p=$p/d$i; mkdir $p; printf 1 > $p/F.BAK; done");
    std::string root = root_of(drive);
    std::string args;
    for (const std::string& a : s.args) args += " " + a;
    auto r = run_detached(bash_on(drive, std::string("ulimit -n 8; exec ") + zaptree_path + args + " '*.BAK'"), "YES\r",
                          run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    EXPECT_EQ(messages_of(r.err), Names{s.end_line}) << r.err;
    Names left = drive.left();
    auto first_left = std::find_if(left.begin(), left.end(), [](const std::string& n) { return n.ends_with(".BAK"); });
    ASSERT_NE(first_left, left.end()) << "every directory was read";
    std::string unread = first_left->substr(0, first_left->size() - std::string("/F.BAK").size());
    if (s.args.empty()) return;
    Names log = outcomes_of(drive.shell("cat LOG"));
    ASSERT_FALSE(log.empty());
    std::string dos = "C:";
    for (size_t at = 0; at != std::string::npos;) {
        size_t slash = unread.find('/', at);
        std::string name = unread.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        for (char& c : name) c = char(std::toupper(uint8_t(c)));
        dos += "\\" + name;
        at = slash == std::string::npos ? slash : slash + 1;
    }
    EXPECT_EQ(log.back(), "unreadable\t0\t" + dos + "\t" + root + "/" + unread + "\tToo many open files");
    for (size_t i = 0; i + 1 < log.size(); ++i) EXPECT_EQ(log[i].rfind("deleted\t1\t", 0), 0u) << log[i];
}

INSTANTIATE_TEST_SUITE_P(Log, ZaptreeStarved, testing::ValuesIn(starved),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- the links on the way ----

// --log names a chain of links that all match the pattern: relative and
// absolute, one a directory on the way. Every link and the file stay, so
// the name the user gave still reaches the log; the other file goes.
TEST_F(ZaptreeLogEdges, EveryLinkOnTheWayToTheLogStays) {
    Drive drive;
    drive.shell(
        "mkdir sub target && printf 'earlier\\n' > target/real.bak && ln -s target dirl.bak && "
        "ln -s ../dirl.bak/real.bak sub/c.bak && ln -s \"$PWD/sub/c.bak\" b.bak && ln -s b.bak a.bak && "
        "printf 1 > other.bak");
    std::string root = root_of(drive);
    auto r = run_detached(zaptree_on(drive, {"--log", "a.bak", "*.BAK"}), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    EXPECT_EQ(messages_of(r.err), Names{});
    EXPECT_EQ(drive.left(), (Names{"a.bak", "b.bak", "dirl.bak", "sub/", "sub/c.bak", "target/", "target/real.bak"}));
    Names log = outcomes_of(drive.shell("cat a.bak"));
    ASSERT_EQ(log.size(), 7u) << drive.shell("cat a.bak");
    EXPECT_EQ(log[0], "earlier");
    Names kept;
    for (size_t i = 1; i < log.size(); ++i) {
        if (log[i].starts_with("deleted\t")) {
            EXPECT_EQ(log[i], "deleted\t1\tC:\\OTHER.BAK\t" + root + "/other.bak");
            continue;
        }
        EXPECT_TRUE(log[i].starts_with("kept\t") && log[i].ends_with("\tthe log")) << log[i];
        kept.push_back(log[i].substr(log[i].find(root) + root.size()));
    }
    EXPECT_EQ(kept, (Names{"/a.bak\tthe log", "/b.bak\tthe log", "/dirl.bak\tthe log", "/sub/c.bak\tthe log",
                           "/target/real.bak\tthe log"}));
}

}  // namespace
