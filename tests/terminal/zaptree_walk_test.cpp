// The real zaptree sweeping a drive: a tmpfs in a mount namespace of its own,
// filled before the run and listed after it. On a pseudo-terminal the log
// and the totals are read through libvterm; without a terminal the answer
// comes from standard input and standard output gets the line breaks.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/terminal/layout.h"
#include "tests/terminal/terminal.h"
#include "tests/texts.h"

using namespace terminal;

namespace {

using Names = std::vector<std::string>;

constexpr Colour banner_colour{97, 42, false};    // 0x2F
constexpr Colour question_colour{97, 41, false};  // 0x4F
constexpr Colour pattern_colour{93, 40, false};   // 0x0E
constexpr Colour drive_colour{93, 41, false};     // 0x4E
constexpr Colour field_colour{97, 44, false};     // 0x1F
constexpr Colour header_colour{97, 41, false};    // 0x4F
constexpr Colour log_colour{93, 40, false};       // 0x0E
constexpr Colour hint_colour{96, 40, false};      // 0x0B
constexpr Colour status_colour{97, 44, true};     // 0x9F
constexpr Colour prompt_colour{97, 42, false};    // 0x2F
constexpr Colour number_colour{96, 40, false};    // 0x0B
constexpr Colour words_colour{92, 40, false};     // 0x0A
constexpr Colour total_colour{93, 40, false};     // 0x0E

using texts::zaptree::banner, texts::zaptree::finished, texts::zaptree::hint, texts::zaptree::notice;
const std::string& prompt = texts::zaptree::continue_prompt;
const std::string f10 = "\x1b[21~";

constexpr milliseconds run_limit{10000};

// A sample tree: matches at three levels, one of them read-only, and names
// that must stay: another extension, and a long host name whose DOS
// extension is not BAK.
constexpr const char* sample_tree =
    "mkdir -p WORK/OLD && head -c 12345 /dev/zero > REPORT.BAK && : > WORK/DRAFT.BAK && "
    "printf abc > WORK/OLD/NOTES.BAK && printf x > WORK/LOCKED.BAK && chmod 444 WORK/LOCKED.BAK && "
    "echo keep > KEEP.TXT && echo keep > WORK/notes.bakup";
const Names sample_left{"KEEP.TXT", "WORK/", "WORK/LOCKED.BAK", "WORK/OLD/", "WORK/notes.bakup"};
const Names whole_sample{"KEEP.TXT",  "REPORT.BAK",         "WORK/",           "WORK/DRAFT.BAK", "WORK/LOCKED.BAK",
                         "WORK/OLD/", "WORK/OLD/NOTES.BAK", "WORK/notes.bakup"};

std::string blanks(int n) { return std::string(size_t(n), ' '); }

Line header(const std::string& path) { return {{1, "FILES FOUND IN ══>" + path, header_colour}}; }

// A log or failure line, its filler up to column 58 and the hint beside it.
Line logged(const std::string& text, Colour filler) {
    return {{1, text, log_colour}, {follows, blanks(58 - int(text.size())), filler}, {59, hint, hint_colour}};
}

// A deletion line: the name in columns 9 to 20, the size right-aligned in 22 to 32.
std::string deleted(std::string name, const std::string& size) {
    name.resize(12, ' ');
    return "deleted " + name + " " + blanks(11 - int(size.size())) + size + " bytes";
}

bool any_row_starts_with(const Terminal& t, const std::string& text) {
    for (int row = 1; row <= t.rows; ++row)
        if (t.text(1, row, int(text.size())) == text) return true;
    return false;
}

int row_starting_with(const Terminal& t, const std::string& text) {
    for (int row = 1; row <= t.rows; ++row)
        if (t.text(1, row, int(text.size())) == text) return row;
    return 0;
}

int rows_starting_with(const Terminal& t, const std::string& text) {
    int n = 0;
    for (int row = 1; row <= t.rows; ++row) n += t.text(1, row, int(text.size())) == text;
    return n;
}

// A terminal tall enough that the run never scrolls, the cursor on its first
// row: the screen's rows are the terminal's from the row below the drive's line.
struct Sweep {
    Drive drive;
    Terminal t{80, 70};
    termios before;
    int top = 1 + rows_of(t, drive_line(drive.root()));  // the screen's first row
    explicit Sweep(const std::string& tree) {
        drive.shell(tree);
        t.place_cursor(1, 1);
        before = t.mode();
    }
    // Starts zaptree *.BAK on the drive; true once it asks its question.
    bool asks() {
        t.start(zaptree_on(drive, {"*.BAK"}));
        return t.wait_until([&] { return t.text(1, top + 3, 8) == "file(s) "; });
    }
};

}  // namespace

using ZaptreeWalk = Confined<>;

TEST_F(ZaptreeWalk, AnsweredYesLogsEachMatchAndShowsTheTotals) {
    Sweep run(sample_tree);
    Terminal& t = run.t;
    ASSERT_TRUE(run.asks()) << t.row_text(run.top + 3);
    t.type("yes\r");
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);

    expect_wrapped(t, 1, drive_line(run.drive.root()));
    expect_lines(t, run.top,
                 {{{1, banner, banner_colour}},
                  {{1, texts::zaptree::question, question_colour}},
                  {{1, "*.BAK", pattern_colour}},
                  {{1, "file(s) from the entire ", question_colour},
                   {follows, "C:", drive_colour},
                   {follows, " drive? (Yes or No)", question_colour},
                   {46, "YES", field_colour}},
                  {{1, "ZAPTREE - a global delete file(s) program", field_colour}},
                  header("C:\\"),
                  logged(deleted("REPORT.BAK", "12,345"), header_colour),
                  header("C:\\WORK"),
                  logged(deleted("DRAFT.BAK", "0"), header_colour),
                  logged("Unable to delete LOCKED.BAK           ", status_colour),
                  header("C:\\WORK\\OLD"),
                  logged(deleted("NOTES.BAK", "3"), header_colour),
                  {{1, finished, field_colour}, {follows, blanks(39), status_colour}},
                  {{1, "12,348", number_colour},
                   {follows, " total bytes deleted in ", words_colour},
                   {follows, "3", number_colour},
                   {follows, " occurences of file(s) ", words_colour},
                   {follows, "*.BAK", number_colour}},
                  {{1, "12,348", number_colour},
                   {follows, " total bytes deleted in ", total_colour},
                   {follows, "3", number_colour},
                   {follows, " file(s)", total_colour}},
                  {{1, notice, banner_colour}}});
    EXPECT_EQ(t.cursor_row(), run.top + 16);
    EXPECT_EQ(t.cursor_column(), 1);
    EXPECT_EQ(t.bells(), 0);
    expect_restored(t, run.before);
    EXPECT_EQ(run.drive.left(), sample_left);
}

// Any key pauses the walk at its next match; at the prompt F10 aborts and
// any other key goes on, F10 with Shift or Ctrl too. F10 typed while the
// walk runs only pauses it.
struct PauseCase {
    const char* name;
    std::string pause_key, answer;
    bool aborts;
};

void PrintTo(const PauseCase& k, std::ostream* out) { *out << k.name; }

class ZaptreePause : public Confined<testing::TestWithParam<PauseCase>> {};

TEST_P(ZaptreePause, StopsAtTheNextMatchUntilAnswered) {
    const PauseCase& k = GetParam();
    constexpr int files = 50;  // a second of clicks
    Sweep run("for i in $(seq 10 59); do printf abcd > F$i.BAK; done");
    Terminal& t = run.t;
    ASSERT_TRUE(run.asks());
    t.type("YES\r", milliseconds(0));
    ASSERT_TRUE(t.wait_until([&] { return any_row_starts_with(t, "deleted F10.BAK"); }, run_limit));
    t.type(k.pause_key, milliseconds(0));
    ASSERT_TRUE(t.wait_until([&] { return any_row_starts_with(t, prompt); }, run_limit)) << "no prompt";

    // The walk stands at the prompt: nothing more goes.
    Names at_pause = run.drive.left();
    t.settle(milliseconds(300));
    EXPECT_EQ(run.drive.left(), at_pause);
    int shown = rows_starting_with(t, "deleted ");
    EXPECT_EQ(int(at_pause.size()), files - shown);
    ASSERT_GT(at_pause.size(), 0u) << "the walk ended before the key";
    int prompt_row = row_starting_with(t, prompt);
    EXPECT_TRUE(shows(t, 1, prompt_row, prompt, prompt_colour));
    EXPECT_TRUE(shows(t, 1, prompt_row - 1, "searching disk, stand by.....", status_colour));
    EXPECT_EQ(t.bells(), 1);

    t.type(k.answer, milliseconds(0));
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    if (k.aborts) {
        EXPECT_TRUE(shows(t, 1, prompt_row + 2, texts::zaptree::aborting, {96, 40, false}));
        EXPECT_FALSE(any_row_starts_with(t, finished));
        EXPECT_EQ(run.drive.left(), at_pause) << "the match in hand stays";
    } else {
        EXPECT_TRUE(any_row_starts_with(t, finished));
        EXPECT_TRUE(any_row_starts_with(t, "200 total bytes deleted in 50 file(s)"));
        EXPECT_EQ(run.drive.left(), Names{});
    }
    expect_restored(t, run.before);
}

INSTANTIATE_TEST_SUITE_P(Keys, ZaptreePause,
                         testing::Values(PauseCase{"F10AtThePromptAborts", "x", f10, true},
                                         PauseCase{"AnyKeyAtThePromptGoesOn", "x", "y", false},
                                         PauseCase{"F10WhileRunningOnlyPauses", f10, " ", false},
                                         PauseCase{"ShiftF10AtThePromptGoesOn", "x", "\x1b[21;2~", false},
                                         PauseCase{"CtrlF10AtThePromptGoesOn", "x", "\x1b[21;5~", false},
                                         PauseCase{"AltXAtThePromptGoesOn", "x", "\x1bx", false},
                                         PauseCase{"ShiftTabAtThePromptGoesOn", "x", "\x1b[Z", false},
                                         PauseCase{"CtrlLeftAtThePromptGoesOn", "x", "\x1b[1;5D", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Ctrl+C ends the run by SIGINT between two system calls: every file is
// either gone or whole, and the terminal is handed back.
TEST_F(ZaptreeWalk, CtrlCLeavesEveryFileDeletedOrWholeAndTheTerminalRestored) {
    constexpr int files = 200;
    Sweep run("for i in $(seq 100 299); do head -c 4096 /dev/zero | tr '\\0' Z > F$i.BAK; done");
    Terminal& t = run.t;
    ASSERT_TRUE(run.asks());
    t.type("YES\r", milliseconds(0));
    ASSERT_TRUE(t.wait_until([&] { return any_row_starts_with(t, "deleted F105.BAK"); }, run_limit));
    t.type("\x03", milliseconds(0));
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(killed_by(status, SIGINT)) << describe_status(status);
    expect_restored(t, run.before);

    Names left = run.drive.left();
    EXPECT_GT(left.size(), 0u);
    EXPECT_LT(left.size(), size_t(files - 5));
    EXPECT_EQ(run.drive.shell("for f in *.BAK; do [ \"$(tr -d Z < $f)\" = '' ] && [ $(stat -c %s $f) = 4096 ] || "
                              "echo $f; done"),
              "")
        << "a file left broken";
}

// Three sparse files of 2^63 - 1 bytes each: the totals stop at the largest
// 64-bit count instead of wrapping, and the run goes on to its end.
TEST_F(ZaptreeWalk, TotalsPastTheLargestCountStayAtIt) {
    Sweep run("truncate -s 9223372036854775807 A.BAK B.BAK C.BAK");
    Terminal& t = run.t;
    ASSERT_TRUE(run.asks());
    t.type("YES\r", milliseconds(0));
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    EXPECT_TRUE(any_row_starts_with(t, "deleted A.BAK        9223372036854,775,807 bytes"));
    EXPECT_TRUE(any_row_starts_with(t, "18446744073709,551,615 total bytes deleted in 3 occurences of file(s) *.BAK"));
    EXPECT_TRUE(any_row_starts_with(t, "18446744073709,551,615 total bytes deleted in 3 file(s)"));
    EXPECT_TRUE(any_row_starts_with(t, notice));
    EXPECT_EQ(run.drive.left(), Names{});
}

// Any signal that would end the process ends it by that signal, and the
// terminal is handed back first, in the middle of the walk.
struct Ending {
    const char* name;
    int signal;
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

class ZaptreeSignalled : public Confined<testing::TestWithParam<Ending>> {};

TEST_P(ZaptreeSignalled, EndsByTheSignalWithTheTerminalRestored) {
    Sweep run("for i in $(seq 100 199); do printf abcd > F$i.BAK; done");
    Terminal& t = run.t;
    ASSERT_TRUE(run.asks());
    t.type("YES\r", milliseconds(0));
    ASSERT_TRUE(t.wait_until([&] { return any_row_starts_with(t, "deleted F105.BAK"); }, run_limit));
    t.signal(GetParam().signal);
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(killed_by(status, GetParam().signal)) << describe_status(status);
    expect_restored(t, run.before);
}

INSTANTIATE_TEST_SUITE_P(Signals, ZaptreeSignalled,
                         testing::Values(Ending{"Sigusr1", SIGUSR1}, Ending{"Sigalrm", SIGALRM},
                                         Ending{"Sigxcpu", SIGXCPU}, Ending{"RealTime", SIGRTMIN + 3}),
                         [](const auto& p) { return std::string(p.param.name); });

// As a terminal window's own command (the session's leader, as every run
// here is) zaptree cannot be stopped: Ctrl+Z changes nothing, the keys still
// come one by one, so a key pauses the walk and F10 aborts it.
TEST_F(ZaptreeWalk, CtrlZWhereTheProgramCannotStopIsIgnored) {
    Sweep run("for i in $(seq 100 199); do printf abcd > F$i.BAK; done");
    Terminal& t = run.t;
    ASSERT_TRUE(run.asks());
    termios raw = t.mode();
    t.type("YES\r", milliseconds(0));
    ASSERT_TRUE(t.wait_until([&] { return any_row_starts_with(t, "deleted F105.BAK"); }, run_limit));
    t.type("\x1a", milliseconds(100));
    EXPECT_EQ(describe(t.mode()), describe(raw)) << "the terminal left raw mode";
    t.type("x", milliseconds(0));
    ASSERT_TRUE(t.wait_until([&] { return any_row_starts_with(t, prompt); }, run_limit)) << "no pause";
    t.type(f10, milliseconds(0));
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    EXPECT_TRUE(any_row_starts_with(t, texts::zaptree::aborting));
    EXPECT_FALSE(any_row_starts_with(t, finished));
    expect_restored(t, run.before);
}

// Keys typed before zaptree started (while an earlier command ran) are no
// answer to its question; the ones typed after it asks are.
TEST_F(ZaptreeWalk, AYesTypedBeforeTheStartConfirmsNothing) {
    Sweep run(sample_tree);
    Terminal& t = run.t;
    t.type_ahead("YES\r");
    t.start(zaptree_on(run.drive, {"*.BAK"}));
    const std::string question_row = "file(s) from the entire ";
    ASSERT_TRUE(t.wait_until([&] { return any_row_starts_with(t, question_row); }));
    int row = row_starting_with(t, question_row);
    t.settle(milliseconds(300));
    EXPECT_EQ(t.text(46, row, 3), "   ") << "the answer field took keys typed before the start";
    EXPECT_FALSE(any_row_starts_with(t, "ZAPTREE - a global"));
    t.type("no\r");
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    EXPECT_TRUE(shows(t, 47, row, "NO", field_colour));
    EXPECT_EQ(run.drive.left(), whole_sample);
}

// Without a terminal: printf 'YES\r' | setsid zaptree '*.BAK'. Standard
// output is the console, so its line breaks move the cursor as on a
// terminal: standard error reads as the terminal would have shown the run,
// one row a line, every header, deletion and size in its place, and two
// files of one name are told apart by their headers. Standard output gets
// nothing; joined to standard error (2>&1), no line holds a CR.
struct Piped {
    const char* name;
    std::string input;
    Names left;
    Names shown;  // on standard error
};

void PrintTo(const Piped& p, std::ostream* out) { *out << p.name; }

class ZaptreePiped : public Confined<testing::TestWithParam<Piped>> {};

constexpr const char* second_report = "printf ab > WORK/OLD/REPORT.BAK";

TEST_P(ZaptreePiped, AnswersFromStandardInputAndShowsEachRowOnALineOfItsOwn) {
    const Piped& p = GetParam();
    for (Errors errors : {Errors::apart, Errors::joined}) {
        SCOPED_TRACE(errors == Errors::joined ? "2>&1" : "standard output apart");
        Drive drive;
        drive.shell(sample_tree);
        drive.shell(second_report);
        auto r = run_detached(zaptree_on(drive, {"*.BAK"}), p.input, run_limit, errors);
        EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
        EXPECT_EQ(r.out, "");
        Names shown = p.shown;
        shown.insert(shown.begin(), drive_line(r.root));
        EXPECT_EQ(lines_of(r.err), shown) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        EXPECT_EQ(drive.left(), p.left);
    }
}

std::string header_row(const std::string& path) { return "FILES FOUND IN ══>" + path; }
std::string log_row(const std::string& text) { return text + blanks(58 - int(text.size())) + hint; }

const Names asked = {banner, "Do you really want me to delete:", "*.BAK"};
const std::string& drive_question = texts::zaptree::drive_question;

Names operator+(Names a, const Names& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Names swept = {texts::zaptree::run_title,
                     header_row("C:\\"),
                     log_row(deleted("REPORT.BAK", "12,345")),
                     header_row("C:\\WORK"),
                     log_row(deleted("DRAFT.BAK", "0")),
                     log_row("Unable to delete LOCKED.BAK"),
                     header_row("C:\\WORK\\OLD"),
                     log_row(deleted("NOTES.BAK", "3")),
                     log_row(deleted("REPORT.BAK", "2")),
                     finished,
                     "12,350 total bytes deleted in 4 occurences of file(s) *.BAK",
                     "12,350 total bytes deleted in 4 file(s)",
                     notice};

Names with_second_report(Names names) {
    names.push_back("WORK/OLD/REPORT.BAK");
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ZaptreePiped,
    testing::Values(Piped{"Yes", "YES\r", sample_left, asked + Names{drive_question + "YES"} + swept},
                    Piped{"RefusedThenYes", "maybe\ryes\n", sample_left,
                          asked + Names{drive_question + "MAY*** error ***"} + Names(asked.begin() + 1, asked.end()) +
                              Names{drive_question + "YES"} + swept},
                    Piped{"No", "no\r", with_second_report(whole_sample),
                          asked + Names{drive_question + " NO", texts::zaptree::aborting}}),
    [](const auto& p) { return std::string(p.param.name); });

// Without a terminal no line discipline makes Ctrl+C a signal: its byte on
// standard input ends the run by SIGINT, before the YES around it is read.
using ZaptreeWithoutTerminal = Confined<>;

// A run far longer than the screen: the rows that scroll off its top are
// each sent once, as they leave, every log line beside its hint.
TEST_F(ZaptreeWithoutTerminal, ALongRunSendsEveryRowOnceAsTheScreenScrolls) {
    Drive drive;
    drive.shell("for i in $(seq 100 159); do printf ab > F$i.BAK; done");
    auto r = run_detached(zaptree_on(drive, {"*.BAK"}), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status);
    ErrorLines e = error_lines(r.err, "zaptree");
    Names logged;
    for (const std::string& row : e.screen)
        if (row.ends_with(hint)) logged.push_back(row);
    Names expected;
    for (int i = 100; i < 160; ++i)
        expected.push_back("deleted F" + std::to_string(i) + ".BAK" + blanks(15) + "2 bytes" + blanks(20) + hint);
    EXPECT_EQ(logged, expected) << r.err;
    EXPECT_TRUE(e.screen.back().ends_with("the zaptree authors. All rights reserved.")) << r.err;
    EXPECT_EQ(drive.left(), Names{});
}

TEST_F(ZaptreeWithoutTerminal, ACtrlCByteEndsTheRunBySigintAndDeletesNothing) {
    Drive drive;
    drive.shell(sample_tree);
    auto r = run_detached(zaptree_on(drive, {"*.BAK"}), "YE\x03S\r", run_limit);
    EXPECT_TRUE(killed_by(r.status, SIGINT)) << describe_status(r.status);
    EXPECT_EQ(drive.left(), whole_sample);
}

// A key typed ahead pauses the walk at its first match; when standard input
// then ends, no key can answer the prompt: the run ends with exit code 2 and
// one line on standard error, and nothing at all is deleted.
TEST_F(ZaptreeWithoutTerminal, InputEndingAtThePauseEndsWithCodeTwoAndDeletesNothing) {
    Drive drive;
    drive.shell(sample_tree);
    auto r = run_detached(zaptree_on(drive, {"*.BAK"}), "YES\rx", run_limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    EXPECT_EQ(r.out, "");
    ErrorLines e = error_lines(r.err, "zaptree");
    Names paused = asked + Names{drive_question + "YES", texts::zaptree::run_title, header_row("C:\\"), "", prompt};
    EXPECT_EQ(e.screen, paused) << r.err;
    EXPECT_EQ(e.messages.size(), 1u) << r.err;
    EXPECT_EQ(drive.left(), whole_sample);
}
