// The real yesno on a pseudo-terminal: keys typed as a terminal sends them,
// the screen read back through libvterm.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/terminal/layout.h"
#include "tests/terminal/terminal.h"
#include "tests/texts.h"

using namespace terminal;
using Clock = std::chrono::steady_clock;

namespace {

constexpr Colour question_colour{93, 40, false};  // 0x0E yellow on black
constexpr Colour field_colour{97, 44, false};     // 0x1F bright white on blue
constexpr Colour error_colour{97, 41, true};      // 0xCF blinking bright white on red
constexpr Colour yes_colour{92, 40, false};       // 0x0A bright green on black
constexpr Colour no_colour{94, 40, false};        // 0x09 bright blue on black
constexpr Colour plain{default_fg, default_bg, false};

using texts::yesno::no_message, texts::yesno::question, texts::yesno::yes_message;
const std::string prompt = "$ yesno";
constexpr int field_column = 17, error_column = 20;

constexpr milliseconds key_pause{60};
constexpr milliseconds lone_esc_pause{400};  // long enough to be told from a sequence
constexpr milliseconds rising_tone{500};     // six steps of two ticks, 0.66 s less the first tick's phase
constexpr milliseconds refusal_tone{900};    // 18 ticks, about 1 s
constexpr milliseconds prompt_limit{3000};
constexpr milliseconds late_report{400};  // well past the fifth of a second a terminal has to answer

bool asks_at(const Terminal& t, int row) {
    return shows(t, 1, row, question, question_colour) && t.cursor_column() == field_column && t.cursor_row() == row;
}

void type_keys(Terminal& t, const std::vector<std::string>& keys) {
    for (auto& k : keys) t.type(k, k == "\x1b" ? lone_esc_pause : key_pause);
}

void expect_raw(const termios& mode) {
    EXPECT_EQ(mode.c_lflag & (ECHO | ICANON), 0u) << "keys are not read in raw mode: " << describe(mode);
}

struct Answer {
    const char* name;
    std::vector<std::string> keys;
    std::string field;  // what the field shows at the end
    int code;
    int bells;
};

void PrintTo(const Answer& a, std::ostream* out) { *out << a.name; }

const Answer answers[] = {
    {"Yes", {"yes\r"}, "yes", 0, 0},
    {"CapitalsShownAsSmallLetters", {"YeS\r"}, "yes", 0, 0},
    {"No", {"no\r"}, "no", 1, 0},
    {"BlankThenNo", {" no\r"}, " no", 1, 0},
    {"NoThenBlank", {"no \r"}, "no ", 1, 0},
    {"LineFeedEndsTheInput", {"no\n"}, "no", 1, 0},
    {"FunctionAndCursorKeysChangeNothing",
     {"y", "\x1bOP", "\x1b[11~", "\x1b[[A", "\x1b[21~", "\x1b[24~", "e", "\x1b[A", "\x1b[D", "\x1bOH", "\x1b[3~",
      "\x1b[5~", "\x1b[1;5A", "\x1b[99~", "s", "\r"},
     "yes",
     0,
     0},
    {"TabIsIgnored", {"n\to\r"}, "no", 1, 0},
    {"BackspaceTakesBackTheLastCharacter", {"yex", "\x7f", "s\r"}, "yes", 0, 0},
    {"CtrlHIsBackspaceToo", {"nx", "\b", "o\r"}, "no", 1, 0},
    {"EscClearsTheField", {"no ", "\x1b", "yes\r"}, "yes", 0, 0},
    {"FourthCharacterRefusedWithABell", {"yess", "\r"}, "yes", 0, 1},
    {"BackspaceOnAnEmptyFieldRings", {"\x7f", "no\r"}, "no", 1, 1},
    {"EscOnAnEmptyFieldIsSilent", {"\x1b", "no\r"}, "no", 1, 0},
};

class YesnoAnswer : public testing::TestWithParam<Answer> {};

TEST_P(YesnoAnswer, EndsWithItsCodeAndMessageAndHandsTheTerminalBack) {
    const Answer& a = GetParam();
    Terminal t(80, 25);
    t.place_cursor(1, 24);
    t.feed(prompt);
    t.place_cursor(1, 25);
    termios before = t.mode();

    t.start(yesno());
    ASSERT_TRUE(t.wait_until([&] { return asks_at(t, 25); }, prompt_limit)) << t.row_text(25);
    expect_raw(t.mode());
    type_keys(t, a.keys);
    auto status = t.wait_exit();
    EXPECT_TRUE(exited_with(status, a.code)) << describe_status(status);

    int first = first_row(25, 2, 25);
    expect_lines(t, first,
                 {{{1, question, question_colour}, {field_column, a.field, field_colour}},
                  {{1, a.code == 0 ? yes_message : no_message, a.code == 0 ? yes_colour : no_colour}}});
    EXPECT_TRUE(shows(t, 1, first - 1, prompt, plain));
    EXPECT_EQ(t.bells(), a.bells);
    EXPECT_EQ(t.cursor_column(), 1);
    EXPECT_EQ(t.cursor_row(), first + 2);
    expect_restored(t, before);
}

INSTANTIATE_TEST_SUITE_P(Keys, YesnoAnswer, testing::ValuesIn(answers),
                         [](const auto& p) { return std::string(p.param.name); });

// With a terminal, a redirected standard output is a file, as on DOS: it
// gets the line break (CR LF), which moves no cursor, so the message runs
// on from the answer on the question's row.
TEST(Yesno, RedirectedStandardOutputGetsTheLineBreakAndTheMessageRunsOn) {
    int out = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0) << strerror(errno);
    Terminal t(80, 25);
    t.place_cursor(1, 25);
    t.start(yesno(), {.out = out});
    ASSERT_TRUE(t.wait_until([&] { return asks_at(t, 25); }, prompt_limit)) << t.row_text(25);
    t.type("yes\r");
    auto status = t.wait_exit();
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
    std::string answered = question + " yes";
    size_t first = 80 - answered.size();
    EXPECT_EQ(t.row_text(23), answered + yes_message.substr(0, first));
    EXPECT_EQ(t.row_text(24).substr(0, yes_message.size() - first), yes_message.substr(first));
    char written[8] = {};
    EXPECT_EQ(pread(out, written, sizeof written, 0), 2);
    EXPECT_STREQ(written, "\r\n");
    close(out);
}

TEST(Yesno, RefusedAnswerShowsErrorAndAsksAgainOnTheNextRow) {
    Terminal t(80, 25);
    termios before = t.mode();
    auto start = Clock::now();
    t.start(yesno());
    ASSERT_TRUE(t.wait_until([&] { return asks_at(t, 1); }, prompt_limit)) << t.row_text(1);
    EXPECT_GE(Clock::now() - start, rising_tone) << "question came before the rising tone ended";

    const std::vector<std::string> refused = {"ye", ""};
    for (int row = 1; row <= int(refused.size()); ++row) {
        t.type(refused[size_t(row) - 1] + "\r", milliseconds(0));
        auto entered = Clock::now();
        ASSERT_TRUE(t.wait_until([&] { return asks_at(t, row + 1); }, prompt_limit)) << t.row_text(row + 1);
        EXPECT_GE(Clock::now() - entered, refusal_tone) << "error came before the low tone ended";
        EXPECT_TRUE(shows(t, error_column, row, "error", error_colour));
    }
    EXPECT_TRUE(shows(t, field_column, 1, "ye", field_colour));
    t.type("no\r");
    auto status = t.wait_exit();
    EXPECT_TRUE(exited_with(status, 1)) << describe_status(status);

    Line empty_refused = {{1, question, question_colour}, {error_column, "error", error_colour}};
    Line ye_refused = {
        {1, question, question_colour}, {field_column, "ye", field_colour}, {error_column, "error", error_colour}};
    expect_lines(t, 1,
                 {ye_refused,
                  empty_refused,
                  {{1, question, question_colour}, {field_column, "no", field_colour}},
                  {{1, no_message, no_colour}}});
    EXPECT_EQ(t.cursor_column(), 1);
    EXPECT_EQ(t.cursor_row(), 5);
    expect_restored(t, before);
}

TEST(Yesno, ControlCharacterIsTakenAndShownAsItsGlyph) {
    Terminal t(80, 25);
    t.start(yesno());
    ASSERT_TRUE(t.wait_until([&] { return asks_at(t, 1); }, prompt_limit)) << t.row_text(1);
    t.type("\x01");
    EXPECT_TRUE(shows(t, field_column, 1, "☺", field_colour));
    EXPECT_EQ(t.cursor_column(), field_column + 1);
    t.type("\x7f");
    EXPECT_TRUE(shows(t, field_column, 1, " ", field_colour));
    EXPECT_EQ(t.cursor_column(), field_column);
    t.type("yes\r");
    auto status = t.wait_exit();
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);
}

// Ctrl+C is a typed 03h in raw mode; the signals come from outside.
struct Interrupt {
    const char* name;
    int signal;
    bool typed;
};

void PrintTo(const Interrupt& i, std::ostream* out) { *out << i.name; }

const Interrupt interrupts[] = {
    {"CtrlC", SIGINT, true},     {"Sigterm", SIGTERM, false}, {"Sighup", SIGHUP, false},
    {"Sigusr1", SIGUSR1, false}, {"Sigalrm", SIGALRM, false}, {"RealTime", SIGRTMIN + 3, false},
};

class YesnoInterrupted : public testing::TestWithParam<Interrupt> {};

TEST_P(YesnoInterrupted, EndsBySignalWithTheTerminalRestored) {
    const Interrupt& i = GetParam();
    Terminal t(80, 25);
    t.place_cursor(1, 25);
    termios before = t.mode();
    t.start(yesno());
    ASSERT_TRUE(t.wait_until([&] { return asks_at(t, 25); }, prompt_limit)) << t.row_text(25);
    t.type("ye");
    if (i.typed) t.type("\x03");
    else t.signal(i.signal);
    auto status = t.wait_exit();
    EXPECT_TRUE(killed_by(status, i.signal)) << describe_status(status);

    // The fresh line goes below the field's row, scrolling the terminal.
    expect_lines(t, 24, {{{1, question, question_colour}, {field_column, "ye", field_colour}}});
    EXPECT_EQ(t.cursor_column(), 1);
    EXPECT_EQ(t.cursor_row(), 25);
    expect_restored(t, before);
}

INSTANTIATE_TEST_SUITE_P(Signals, YesnoInterrupted, testing::ValuesIn(interrupts),
                         [](const auto& p) { return std::string(p.param.name); });

// A yes typed while an earlier command ran is no answer: the question
// waits for keys typed after it was asked.
TEST(Yesno, KeysTypedBeforeTheStartAreNoAnswer) {
    Terminal t(80, 25);
    t.place_cursor(1, 24);
    t.type("yes\r", milliseconds(0));
    t.start(yesno());
    ASSERT_TRUE(t.wait_until([&] { return asks_at(t, 25); }, prompt_limit)) << t.row_text(25);
    t.settle(milliseconds(300));
    EXPECT_EQ(t.text(field_column, 25, 3), "   ");
    t.type("no\r");
    auto status = t.wait_exit();
    EXPECT_TRUE(exited_with(status, 1)) << describe_status(status);
}

// A batch file's test: standard input and output point elsewhere, the
// answer still comes from the terminal and the message stays on the
// question's row, right after the answer.
struct Script {
    const char* name;
    std::string answer;
    std::string message;
    Colour colour;
    std::string ran;
};

void PrintTo(const Script& s, std::ostream* out) { *out << s.name; }

const Script scripts[] = {
    {"Yes", "yes", yes_message, yes_colour, "YES-RAN"},
    {"No", "no", no_message, no_colour, "NO-RAN"},
};

class YesnoInShellScript : public testing::TestWithParam<Script> {};

TEST_P(YesnoInShellScript, ReadsTheTerminalNotStandardInput) {
    const Script& s = GetParam();
    Terminal t(80, 25);
    termios before = t.mode();
    t.start(shell(std::string("if ") + yesno_path + " </dev/null >/dev/null; then echo YES-RAN; else echo NO-RAN; fi"));
    ASSERT_TRUE(t.wait_until([&] { return asks_at(t, 1); }, prompt_limit)) << t.row_text(1);
    t.type(s.answer + "\r");
    auto status = t.wait_exit();
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);

    size_t on_first_row = size_t(80 - field_column + 1) - s.answer.size();
    expect_lines(t, 1,
                 {{{1, question, question_colour},
                   {field_column, s.answer, field_colour},
                   {follows, s.message.substr(0, on_first_row), s.colour}},
                  {{1, s.message.substr(on_first_row), s.colour}},
                  {{1, s.ran, plain}}});
    expect_restored(t, before);
}

INSTANTIATE_TEST_SUITE_P(Answers, YesnoInShellScript, testing::ValuesIn(scripts),
                         [](const auto& p) { return std::string(p.param.name); });

// An answer to the cursor-position report that comes too late is dropped,
// not typed into the field.
TEST(Yesno, LateCursorReportIsNeverTakenForKeys) {
    Terminal t(80, 25);
    t.place_cursor(1, 5);
    t.withhold_answers();
    t.start(yesno());
    t.settle(late_report);
    t.release_answers();
    ASSERT_TRUE(t.wait_until([&] { return asks_at(t, 25); }, prompt_limit)) << t.row_text(25);
    t.type("no\r");
    auto status = t.wait_exit();
    EXPECT_TRUE(exited_with(status, 1)) << describe_status(status);
    expect_lines(t, 23,
                 {{{1, question, question_colour}, {field_column, "no", field_colour}}, {{1, no_message, no_colour}}});
}

}  // namespace
