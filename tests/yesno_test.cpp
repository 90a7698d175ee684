// yesno on the headless machine: answers, tones, refusals, start-up on each
// adapter, the cursor's start and redirected standard output.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/headless/headless.h"
#include "prompt/prompt.h"
#include "tests/screen.h"
#include "tests/texts.h"

using namespace screen;
using headless::Config;
using headless::Result;
using pc::Adapter;
using pc::StdoutKind;
using namespace texts::yesno;

namespace {

constexpr int64_t ms = 1000000;

constexpr int field_column = 17, mark_column = 20;

Config typing(std::string_view keys, int64_t at_ns = 0) {
    Config c;
    c.program = "yesno";
    c.keys = headless::typed(keys, at_ns);
    return c;
}

Result ask(const Config& c) { return headless::run(yesno_main, c); }

uint32_t sounded(uint32_t hz) { return pc::timer_hz / (pc::timer_hz / hz); }

}  // namespace

TEST(Answer, AcceptedAnswersEndWithTheirCodeAndMessageOnTheRowBelow) {
    struct Case {
        const char* typed;
        const char* field;  // as the field shows and stores it
        int code;
    } cases[] = {
        {"yes", "yes", 0}, {"YES", "yes", 0}, {"Yes", "yes", 0}, {"no", "no", 1},
        {"NO", "no", 1},   {"nO", "no", 1},   {" no", " no", 1}, {"no ", "no ", 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        auto r = ask(typing(std::string(k.typed) + "\r"));
        EXPECT_EQ(r.exit_code, k.code);
        expect_text(r, 1, 1, question, question_attr);
        expect_blank(r, 16, 1, 1);
        expect_text(r, field_column, 1, k.field, field_attr);
        const std::string& message = k.code == 0 ? yes_message : no_message;
        expect_text(r, 1, 2, message, k.code == 0 ? yes_attr : no_attr);
        expect_blank(r, int(message.size()) + 1, 2, 1);
        expect_cursor(r, k.code == 0 ? 72 : 65, 2);  // after 71 and 64 characters
        EXPECT_EQ(r.stdout_bytes(), "\r\n");
        EXPECT_TRUE(r.bells.empty());
        EXPECT_EQ(r.stderr_text, "");
    }
}

TEST(Answer, RefusedAnswersMarkTheirRowAndAskAgainOnTheNext) {
    const char* refused[] = {"", "y", "n", "ye", "yea", "on", " n", "  n", "YEA", "nos"};
    for (const char* typed : refused) {
        SCOPED_TRACE(std::string("'") + typed + "'");
        auto r = ask(typing(std::string(typed) + "\r"));
        EXPECT_EQ(r.exit_code, 2) << "the script ended while the question was asked again";
        expect_text(r, 1, 1, question, question_attr);
        std::string field(typed);
        for (char& c : field) c = char(std::tolower(static_cast<unsigned char>(c)));
        expect_text(r, field_column, 1, field, field_attr);
        expect_text(r, mark_column, 1, "error", mark_attr);
        expect_blank(r, 25, 1, 1);
        expect_text(r, 1, 2, question, question_attr);
        expect_cursor(r, field_column, 2);
        EXPECT_EQ(r.stdout_bytes(), "\r\n");
        ASSERT_EQ(r.tones.size(), 7u);
        EXPECT_EQ(r.tones.back().hz, sounded(30));
    }
}

TEST(Answer, EditingInTheField) {
    struct Case {
        const char* typed;
        const char* field;  // from column 17 on, in the field's attribute
        int code;
        size_t bells;
    } cases[] = {
        {"yess\r", "yes", 0, 1},                                   // a fourth character is refused
        {"no \x1byes\r", "yes", 0, 0},                             // only what follows Esc counts
        {"NO \x1bYES\r", "yes", 0, 0}, {"yex\bs\r", "yes", 0, 0},  // Backspace takes back the x
        {"no\x1b\r", "  ", 2, 0},                                  // Esc leaves the empty answer: refused
        {"yes\x1bno\r", "no ", 1, 0},                              // Esc blanks all three cells
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        auto r = ask(typing(k.typed));
        EXPECT_EQ(r.exit_code, k.code);
        EXPECT_EQ(r.bells.size(), k.bells);
        expect_text(r, field_column, 1, k.field, field_attr);
        if (k.code == 2) {
            expect_text(r, mark_column, 1, "error", mark_attr);
        } else {
            expect_blank(r, mark_column, 1, 1);
            expect_text(r, 1, 2, k.code == 0 ? yes_message : no_message, k.code == 0 ? yes_attr : no_attr);
        }
    }
}

TEST(Tones, RisingToneIsSixStepsOfTwoTicksWithoutGapThenSilence) {
    const uint32_t first_ticks[] = {0x10000, pc::ticks_per_day - 5};  // the second runs through midnight
    for (uint32_t first : first_ticks) {
        SCOPED_TRACE(first);
        Config c = typing("yes\r");
        c.start_ns = pc::tick_start_ns(first);
        auto r = ask(c);
        EXPECT_EQ(r.exit_code, 0);
        const uint32_t steps[] = {30, 530, 1030, 1530, 2030, 2530};
        ASSERT_EQ(r.tones.size(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(steps[i]);
            EXPECT_EQ(r.tones[i].hz, sounded(steps[i]));
            EXPECT_EQ(r.tones[i].start_ns, pc::tick_start_ns(first + 2 * uint32_t(i)));
            EXPECT_EQ(r.tones[i].end_ns, pc::tick_start_ns(first + 2 * uint32_t(i) + 2));
        }
    }
}

TEST(Tones, RefusalIsThirtyHertzForEighteenTicksThenSilence) {
    // Enter comes in the middle of a tick: the delay ends when the count has
    // gone up by 18, a little less than 18 tick periods later.
    const uint32_t tick = 0x10040;
    const int64_t refused_at = pc::tick_start_ns(tick) + 30 * ms;
    Config c = typing("n\r", refused_at);
    for (auto k : headless::typed("yes\r", refused_at + 5000 * ms)) c.keys.push_back(k);
    auto r = ask(c);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.tones.size(), 7u);
    EXPECT_EQ(r.tones[5].end_ns, pc::tick_start_ns(0x10000 + 12));
    const headless::Tone& refusal = r.tones[6];
    EXPECT_EQ(refusal.hz, sounded(30));
    EXPECT_EQ(refusal.start_ns, refused_at);
    EXPECT_EQ(refusal.end_ns, pc::tick_start_ns(tick + 18));
    expect_text(r, mark_column, 1, "error", mark_attr);
    expect_text(r, field_column, 2, "yes", field_attr);
    expect_text(r, 1, 3, yes_message, yes_attr);
}

TEST(Start, QuestionBeginsAtTheCursorAndTheFieldStandsInColumn17OfItsLastRow) {
    struct Case {
        uint8_t column, row;
        int question_column, question_row;  // where the question stands at the end
        int field_row, message_row;
    } cases[] = {
        {1, 1, 1, 1, 1, 2},
        {30, 5, 30, 5, 5, 6},
        {70, 5, 70, 5, 6, 7},    // the question goes on in row 6
        {1, 25, 1, 24, 24, 25},  // the line break scrolled the question up
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "column " << int(k.column) << ", row " << int(k.row));
        Config c = typing("yes\r");
        c.column = k.column;
        c.row = k.row;
        auto r = ask(c);
        EXPECT_EQ(r.exit_code, 0);
        expect_text(r, k.question_column, k.question_row, question, question_attr);
        expect_text(r, field_column, k.field_row, "yes", field_attr);
        expect_text(r, 1, k.message_row, yes_message, yes_attr);
    }
}

TEST(Start, RefusalOnTheBottomRowScrollsTheQuestionUp) {
    Config c = typing("ye\r");
    c.row = 25;
    auto r = ask(c);
    EXPECT_EQ(r.exit_code, 2);
    expect_text(r, 1, 24, question, question_attr);
    expect_text(r, field_column, 24, "ye", field_attr);
    expect_text(r, mark_column, 24, "error", mark_attr);
    expect_text(r, 1, 25, question, question_attr);
    expect_cursor(r, field_column, 25);
}

TEST(Start, EachAdapterGetsItsVideoMemoryAndCgaStoresWaitForTheRetrace) {
    struct Case {
        Adapter adapter;
        uint8_t mode;
        bool mono;
    } cases[] = {
        {Adapter::mda, 7, true},      {Adapter::cga, 3, false},        {Adapter::ega_colour, 3, false},
        {Adapter::ega_mono, 7, true}, {Adapter::vga_colour, 3, false}, {Adapter::vga_mono, 7, true},
        {Adapter::mcga, 3, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.adapter));
        Config c = typing("yes\r");
        c.adapter = k.adapter;
        c.mode = k.mode;
        auto r = ask(c);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.mode, k.mode);
        const auto& mem = k.mono ? r.mono : r.colour;
        EXPECT_EQ(cells(mem, 1, 1, question.size()).text, question);
        EXPECT_EQ(cells(mem, 1, 2, yes_message.size()).text, yes_message);
        EXPECT_EQ(cells(mem, 17, 1, 3).text, "yes") << "the field writes through the BIOS";
        if (k.adapter == Adapter::vga_colour || k.adapter == Adapter::vga_mono) {
            const auto& other = k.mono ? r.colour : r.mono;
            EXPECT_EQ(cells(other, 1, 1, question.size()).text, std::string(question.size(), ' '));
        }
        EXPECT_EQ(r.snowy_stores, 0);
        EXPECT_EQ(r.unguarded_stores, 0);
        EXPECT_TRUE(r.interrupts);
    }
}

TEST(Start, CgaStoresWithoutTheRetraceWaitWouldSnow) {
    // The machine's snow count is only worth reading if it sees stores that do not wait.
    Config c;
    c.adapter = Adapter::cga;
    auto r = headless::run(
        [] {
            scr_snow = 0;
            scr_puts("Do it? (yes/no)", 0x0E);
        },
        c);
    EXPECT_GT(r.snowy_stores, 0);
}

TEST(Start, GraphicsModesBecomeMode3AndTextModesStay) {
    struct Case {
        Adapter adapter;
        uint8_t mode, expected_mode;
    } cases[] = {
        {Adapter::vga_colour, 0x13, 3}, {Adapter::vga_colour, 0x12, 3}, {Adapter::cga, 4, 3},
        {Adapter::cga, 6, 3},           {Adapter::ega_colour, 0x10, 3}, {Adapter::mcga, 0x11, 3},
        {Adapter::vga_colour, 2, 2},    {Adapter::cga, 3, 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.adapter) << " mode " << int(k.mode));
        Config c = typing("yes\r");
        c.adapter = k.adapter;
        c.mode = k.mode;
        c.screen.assign(pc::screen_bytes, 0);
        for (size_t i = 0; i < c.screen.size(); i += 2) c.screen[i] = 'X', c.screen[i + 1] = 0x4F;
        c.column = 40;
        c.row = 10;
        auto r = ask(c);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.mode, k.expected_mode);
        bool switched = k.mode != k.expected_mode;
        // Setting the mode clears the screen and homes the cursor.
        int row = switched ? 1 : 10, column = switched ? 1 : 40;
        expect_text(r, column, row, question, question_attr);
        expect_text(r, 1, row + 1, yes_message, yes_attr);
        EXPECT_EQ(r.ch(80, 25), switched ? ' ' : 'X');
        EXPECT_EQ(r.attr(80, 25), switched ? 0x07 : 0x4F);
    }
}

TEST(Redirected, LineBreaksLeaveTheCursorAndTheMessageFollowsOnTheQuestionsRow) {
    struct Case {
        StdoutKind kind;
        const char* typed;
        const std::string& message;
        uint8_t attr;
        std::vector<std::string> writes;
    } cases[] = {
        {StdoutKind::file, "yes\r", yes_message, yes_attr, {"\r\n"}},
        {StdoutKind::file, "no\r", no_message, no_attr, {"\r\n"}},
        {StdoutKind::device, "yes\r", yes_message, yes_attr, {"\r", "\n"}},
        {StdoutKind::device, " no\r", no_message, no_attr, {"\r", "\n"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.kind == StdoutKind::file ? "file " : "device ") << k.typed);
        Config c = typing(k.typed);
        c.stdout_kind = k.kind;
        auto r = ask(c);
        EXPECT_EQ(r.exit_code, k.attr == yes_attr ? 0 : 1);
        expect_text(r, 1, 1, question, question_attr);
        // Right behind the answer (typed ends with Enter) on row 1, going on in row 2.
        int column = field_column + int(std::string(k.typed).size()) - 1;
        expect_text(r, column, 1, k.message, k.attr);
        int end = column - 1 + int(k.message.size());
        expect_cursor(r, 1 + end % pc::columns, 1 + end / pc::columns);
        EXPECT_EQ(r.stdout_writes, k.writes);
        EXPECT_TRUE(r.bells.empty());
    }
}

TEST(Redirected, RefusalAsksAgainOnTheSameRowRightOfTheMark) {
    for (auto kind : {StdoutKind::file, StdoutKind::device}) {
        SCOPED_TRACE(int(kind));
        Config c = typing("n\r");
        c.stdout_kind = kind;
        auto r = ask(c);
        EXPECT_EQ(r.exit_code, 2);
        expect_text(r, 1, 1, question, question_attr);
        expect_text(r, field_column, 1, "n", field_attr);
        expect_text(r, mark_column, 1, "error", mark_attr);
        expect_text(r, 25, 1, question, question_attr);
        expect_cursor(r, field_column, 1);  // the new field again at column 17 of the row
        EXPECT_EQ(r.row_text(2), std::string(80, ' '));
    }
}

TEST(Keyboard, InputEndingEndsWithCode2AndOneLineNamingTheProgram) {
    auto r = ask(typing(""));
    EXPECT_EQ(r.exit_code, 2);
    expect_text(r, 1, 1, question, question_attr);
    ASSERT_FALSE(r.stderr_text.empty());
    EXPECT_EQ(r.stderr_text.find('\n'), r.stderr_text.size() - 1) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("yesno"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(r.tones.size(), 6u) << "the rising tone came first";
}
