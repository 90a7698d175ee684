// The console layer, read through the headless machine: cells, cursor, bells,
// the retrace counters, and what the routines hand back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "console/console.h"
#include "platform/headless/headless.h"
#include "platform/keys.h"
#include "tests/screen.h"

CONSOLE_STATE;

using namespace screen;
using headless::Config;
using headless::Key;
using headless::numbered_rows;
using headless::Result;
using headless::run;
using headless::typed;
using pc::Adapter;

namespace {

constexpr uint8_t text_attr = 0x4F;

// The character headless::numbered_rows shows on a row.
uint8_t pattern_ch(int row) { return uint8_t('A' + row - 1); }

Config on_pattern(int column, int row) {
    Config c;
    c.screen = numbered_rows();
    c.column = uint8_t(column);
    c.row = uint8_t(row);
    return c;
}

// Small letters in a fixed cycle: they cannot be mistaken for the pattern's capitals A to Y, and a
// shift by a few cells shows as a wrong letter.
std::string sample_text(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('a' + i % 26);
    return s;
}

// The memory past the screen's 4000 bytes still holds its blank cells.
bool untouched_past_screen(const Result& r) {
    for (size_t i = pc::screen_bytes; i < r.colour.size(); i += 2)
        if (r.colour[i] != ' ' || r.colour[i + 1] != 0x07) return false;
    // With no colour memory the loop has nothing to look at, so an empty dump must count as a
    // failure.
    return !r.colour.empty();
}

// ---- scr_puts and scr_goto ----

struct PutsCase {
    // Columns and rows are 1-based. The start cell is where the text's first character stands
    // after the scroll, not where the cursor was: a call on row 25 that scrolls by 2 starts on row
    // 23.
    int column, row, length;  // cursor at the call, text length
    int scrolled;             // rows the screen moves up
    int start_column, start_row, end_column, end_row;
};

// The screen a case should leave: the pattern moved up, blank rows in the
// text's attribute, and the text from its start cell on.
std::vector<uint8_t> expected_screen(const PutsCase& k, const std::string& text) {
    std::vector<uint8_t> want = numbered_rows();
    // A row is 80 cells of two bytes. As many bytes are added at the bottom as are taken off the
    // top, so the screen keeps its 4000 bytes.
    int shift = k.scrolled * 160;
    want.erase(want.begin(), want.begin() + shift);
    for (int i = 0; i < shift; i += 2) want.insert(want.end(), {' ', text_attr});
    size_t o = (k.start_row - 1) * 160 + (k.start_column - 1) * 2;
    for (char ch : text) {
        want[o++] = uint8_t(ch);
        want[o++] = text_attr;
    }
    return want;
}

TEST(Puts, ScrollsOnlyWhenTheTextWouldReachTheLastCell) {
    // From column 1 of row 25, 79 characters stop short of the last cell and leave the cursor on
    // it, at column 80. The 80th would fill that cell, so the screen moves up one row, the text
    // stands on row 24 and the cursor goes to column 1 of row 25. 161 characters need two rows of
    // scroll and leave one character on row 25.
    const PutsCase cases[] = {
        {1, 25, 79, 0, 1, 25, 80, 25},   {1, 25, 80, 1, 1, 24, 1, 25},   {1, 25, 161, 2, 1, 23, 2, 25},
        {59, 25, 21, 0, 59, 25, 80, 25}, {59, 25, 22, 1, 59, 24, 1, 25}, {71, 1, 10, 0, 71, 1, 1, 2},
        {41, 12, 40, 0, 41, 12, 1, 13},  {1, 24, 80, 0, 1, 24, 1, 25},   {75, 3, 10, 0, 75, 3, 5, 4},
        {30, 20, 1, 0, 30, 20, 31, 20},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "column " << k.column << " row " << k.row << " length " << k.length);
        std::string text = sample_text(k.length);
        auto r = run([&] { scr_puts(text.c_str(), text_attr); }, on_pattern(k.column, k.row));
        EXPECT_EQ(screen_of(r.colour), expected_screen(k, text));
        expect_cursor(r, k.end_column, k.end_row);
    }
}

TEST(Puts, ControlBytesAreShownAsGlyphs) {
    // Five bytes take five cells, so the cursor goes from column 10 to 15. The E behind them is
    // row 5's own pattern, and row 6 must still show its letter: the line feed moved nothing.
    auto r = run([] { scr_puts("A\nB\r\t", 0x1E); }, on_pattern(10, 5));
    EXPECT_EQ(r.text(10, 5, 6), "A\nB\r\tE");
    EXPECT_EQ(r.attr(11, 5), 0x1E);
    EXPECT_EQ(r.ch(1, 6), pattern_ch(6));
    expect_cursor(r, 15, 5);
}

TEST(Puts, EmptyTextTouchesNothingNotEvenInterrupts) {
    Config c = on_pattern(1, 25);
    c.adapter = Adapter::cga;
    auto r = run(
        [] {
            // The snow guard is on and interrupts are off before the call, so entering the guarded
            // store path would show: output with text in it turns interrupts back on.
            scr_snow = 1;
            cpu::cli();
            scr_puts("", text_attr);
        },
        c);
    EXPECT_EQ(screen_of(r.colour), numbered_rows());
    expect_cursor(r, 1, 25);
    EXPECT_FALSE(r.interrupts);
}

TEST(Puts, TextLongerThanTheScreenStoresNothingPastIt) {
    // 2100 needs more than 25 rows; 20000 and 40000 cells overflow the 16-bit scroll test.
    for (int length : {2100, 20000, 40000}) {
        SCOPED_TRACE(length);
        std::string text = sample_text(length);
        auto r = run([&] { scr_puts(text.c_str(), text_attr); }, on_pattern(1, 25));
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(untouched_past_screen(r));
        expect_cursor(r, 80, 25);
    }
    // The scroll stops at one screen: the text's middle fills it.
    std::string text = sample_text(2100);
    auto r = run([&] { scr_puts(text.c_str(), text_attr); }, on_pattern(1, 25));
    // Moving up 25 rows puts the start on row 0, above the screen. The first 80 characters are
    // lost there, row 1 begins with character 80, row 25 with character 2000, and the last 20 fall
    // off the bottom.
    EXPECT_EQ(r.row_text(1), text.substr(80, 80));
    EXPECT_EQ(r.row_text(25), text.substr(80 + 24 * 80, 80));
    // Twice 20000 is negative in 16 bits: nothing scrolls, the text runs off the bottom.
    text = sample_text(20000);
    r = run([&] { scr_puts(text.c_str(), text_attr); }, on_pattern(1, 25));
    EXPECT_EQ(r.ch(1, 24), pattern_ch(24));
    EXPECT_EQ(r.row_text(25), text.substr(0, 80));
}

TEST(Goto, MovesTheCursorToAOneBasedCell) {
    auto r = run([] { scr_goto(80, 25); }, Config{});
    expect_cursor(r, 80, 25);
    r = run(
        [] {
            // The text is put without a position of its own, so the X proves that scr_puts starts
            // from the cursor scr_goto has set.
            scr_goto(12, 7);
            scr_puts("X", text_attr);
        },
        Config{});
    EXPECT_EQ(r.ch(12, 7), 'X');
}

// ---- scr_putfield ----

struct FieldCase {
    // The last character of expected is not the field's: it is the pattern letter of the cell
    // behind it, which must have survived. For HELLO, 80 wide on row 3, that is the D of row 4.
    const char* text;
    int column, row, width;
    std::string expected;  // cells from the field's column on, across rows
    int status;
};

TEST(PutField, PadsWithBlanksNeverCutsAndNeverMovesTheCursor) {
    // Width is a minimum: eight letters in a field of 3 are all shown. Width 0 still shows the
    // text but reports status 1. The field at column 78 runs over the row's end: three cells on
    // row 2, two on row 3, then row 3's C.
    const FieldCase cases[] = {
        {"HELLO", 1, 3, 80, "HELLO" + std::string(75, ' ') + "D", 0},
        {"ABCDEFGH", 10, 2, 3, "ABCDEFGHB", 0},
        {"ABC", 10, 2, 0, "ABCB", 1},
        {"AB", 78, 2, 5, "AB   C", 0},
        {"X", 5, 9, 1, "XI", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        auto r = run(
            [&] {
                // The 7 is a value no case expects, so a call that leaves scr_status alone fails
                // the comparison. The status leaves the run as its exit code.
                scr_status = 7;
                scr_putfield(k.text, uint8_t(k.column), uint8_t(k.row), uint8_t(k.width), text_attr);
                crt::exit(scr_status);
            },
            on_pattern(33, 20));
        EXPECT_EQ(r.exit_code, k.status);
        // The field's cells in its attribute, then the pattern's next cell.
        size_t field = k.expected.size() - 1;
        expect_text(r, k.column, k.row, k.expected.substr(0, field), text_attr);
        EXPECT_EQ(cells(r, k.column, k.row, k.expected.size()).text.back(), k.expected.back());
        expect_cursor(r, 33, 20);
    }
}

TEST(PutField, BottomRowFieldPastTheEndWritesOnlyTheScreen) {
    // Of the 160 cells asked for, 80 fit on row 25 and the rest would lie behind the screen's
    // memory. Row 24 must keep its letter, since a field, unlike scr_puts, does not scroll.
    auto r = run([] { scr_putfield("HEADER", 1, 25, 160, 0x1F); }, on_pattern(1, 1));
    EXPECT_EQ(r.row_text(25), "HEADER" + std::string(74, ' '));
    EXPECT_EQ(r.attr(80, 25), 0x1F);
    EXPECT_EQ(r.ch(80, 24), pattern_ch(24));
    EXPECT_TRUE(untouched_past_screen(r));
}

// ---- the retrace wait ----

void show_some_output() {
    // The 83 characters overrun row 25 by three, so this covers a scroll as well as plain stores.
    // The field of 20 from column 70 crosses from row 3 to row 4, and the last text goes on from
    // where the first one ended.
    scr_goto(1, 25);
    scr_puts("one line that wraps past the end of the bottom row of the screen, and so scrolls it", 0x2F);
    scr_putfield("field", 70, 3, 20, 0x5F);
    scr_puts("more", 0x07);
}

TEST(Retrace, OnACgaEveryStoreWaitsWithInterruptsOffAndOutputLooksTheSame) {
    Config cga = on_pattern(1, 1);
    cga.adapter = Adapter::cga;
    auto guarded = run(
        [] {
            scr_snow = 1;
            show_some_output();
        },
        cga);
    EXPECT_EQ(guarded.snowy_stores, 0);
    EXPECT_EQ(guarded.unguarded_stores, 0);
    EXPECT_TRUE(guarded.interrupts);

    // The same output on the same adapter without scr_snow is the control: if the counters stayed
    // at zero here too, the zeros of the guarded run would prove nothing.
    auto plain = run(show_some_output, cga);
    EXPECT_GT(plain.snowy_stores, 0) << "the counters must see unguarded output";
    EXPECT_GT(plain.unguarded_stores, 0);
    EXPECT_TRUE(plain.interrupts);

    // The adapter without the retrace wait gives the reference picture, so the guard may change
    // the timing of the stores but not a cell or the cursor.
    auto vga = run(show_some_output, on_pattern(1, 1));
    EXPECT_EQ(guarded.colour, plain.colour);
    EXPECT_EQ(guarded.colour, vga.colour);
    EXPECT_EQ(guarded.cursor_column, vga.cursor_column);
    EXPECT_EQ(guarded.cursor_row, vga.cursor_row);
}

TEST(Retrace, OutputEnablesInterruptsBeforeReturning) {
    Config cga;
    cga.adapter = Adapter::cga;
    // Interrupts come back on with or without the snow guard, so a caller's cli does not outlast
    // the output. The field has width 0 to take in the call that reports status 1 as well.
    for (bool snow : {false, true}) {
        auto puts = run(
            [&] {
                scr_snow = snow;
                cpu::cli();
                scr_puts("x", 0x07);
            },
            cga);
        EXPECT_TRUE(puts.interrupts);
        auto field = run(
            [&] {
                scr_snow = snow;
                cpu::cli();
                scr_putfield("x", 1, 1, 0, 0x07);
            },
            cga);
        EXPECT_TRUE(field.interrupts);
    }
}

TEST(Retrace, MonochromeSegmentGetsTheCells) {
    Config mda;
    mda.adapter = Adapter::mda;
    auto r = run(
        [] {
            // The test selects the segment itself, as the prompt's set_up_console does after it
            // has detected a monochrome display.
            scr_segment = pc::mono_segment;
            scr_puts("mono", 0x70);
        },
        mda);
    EXPECT_EQ(r.text(1, 1, 4), "mono");
    EXPECT_EQ(r.attr(4, 1), 0x70);
}

// ---- text operations ----

TEST(Text, CountGivesTheOccurrences) {
    // The terminator is not part of the text: counting NUL in ABC gives 0, not 1.
    const struct {
        const char* text;
        char ch;
        uint16_t count;
    } cases[] = {{"*.*", '*', 2}, {"", '*', 0}, {"ABC", 'D', 0}, {"ABC", '\0', 0}, {"a.b.c.d", '.', 3}};
    for (const auto& k : cases) EXPECT_EQ(txt_count(k.text, k.ch), k.count) << k.text;
}

struct EditCase {
    const char* before;
    char ch;
    const char* after;
    int status;
};

// Status 0 means cut, 1 an empty text and 2 a character not found. The text \DOS becomes empty
// with status 0, so the status tells a cut down to nothing from a text that was empty before.
TEST(Text, CutLastDropsTheLastOccurrenceAndAllBehindIt) {
    const EditCase cases[] = {
        {"C:\\DOS\\UTIL", '\\', "C:\\DOS", 0},
        {"ABC", '\\', "ABC", 2},
        {"", '\\', "", 1},
        {"\\DOS", '\\', "", 0},
        {"A.B.C", '.', "A.B", 0},
    };
    for (const auto& k : cases) {
        char buffer[32];
        std::strcpy(buffer, k.before);
        scr_status = 9;
        txt_cut_last(buffer, k.ch);
        EXPECT_STREQ(buffer, k.after) << k.before;
        EXPECT_EQ(scr_status, k.status) << k.before;
    }
}

constexpr char canary = '#';

// The limit is the length to reach, not a number of characters to add: ABC with limit 5 gets two
// dashes. A position equal to the length appends, one beyond it is refused, and so is a limit that
// is not above the present length. The first two cases group a number the way a caller would,
// 1234567 to 1234,567 to 1,234,567.
TEST(Text, InsertMakesTheTextExactlyLimitLong) {
    const struct {
        const char* before;
        char ch;
        uint16_t position;
        uint8_t limit;
        const char* after;
        int status;
    } cases[] = {
        {"1234567", ',', 4, 8, "1234,567", 0},
        {"1234,567", ',', 1, 9, "1,234,567", 0},
        {"ABC", '-', 3, 5, "ABC--", 0},
        {"ABC", '-', 0, 6, "---ABC", 0},
        {"", '*', 0, 3, "***", 0},
        {"ABC", '-', 4, 9, "ABC", 1},
        {"ABC", '-', 1, 3, "ABC", 1},
        {"ABC", '-', 1, 2, "ABC", 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.before);
        char buffer[32];
        std::memset(buffer, canary, sizeof buffer);
        std::strcpy(buffer, k.before);
        scr_status = 9;
        txt_insert(buffer, k.ch, k.position, k.limit);
        EXPECT_STREQ(buffer, k.after);
        EXPECT_EQ(scr_status, k.status);
        // After a success the text takes limit characters and its NUL; after a refusal, what it
        // took before. The bytes behind must still be the canary, which shows that nothing was
        // written beyond the result.
        size_t used = (k.status == 0 ? k.limit : std::strlen(k.before)) + 1;
        for (size_t i = used; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], canary) << i;
    }
}

// Five blanks bring the six characters of 12,345 to width 11. A text already 11 long gets status
// 1, like a longer one, and neither is cut.
TEST(Text, PadLeftFillsInFrontUpToTheWidth) {
    const struct {
        const char* before;
        char ch;
        uint8_t width;
        const char* after;
        int status;
    } cases[] = {
        {"12,345", ' ', 11, "     12,345", 0},
        {"12,345,678!", ' ', 11, "12,345,678!", 1},
        {"12,345,678,9", ' ', 11, "12,345,678,9", 1},
        {"7", '0', 3, "007", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.before);
        char buffer[32];
        std::memset(buffer, canary, sizeof buffer);
        std::strcpy(buffer, k.before);
        scr_status = 9;
        txt_pad_left(buffer, k.ch, k.width);
        EXPECT_STREQ(buffer, k.after);
        EXPECT_EQ(scr_status, k.status);
        size_t used = (k.status == 0 ? k.width : std::strlen(k.before)) + 1;
        for (size_t i = used; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], canary) << i;
    }
}

TEST(Text, NoOperationReadsPastTwoHundredFiftyFiveBytes) {
    // No NUL in the buffer at all: each operation must stop at its end.
    constexpr size_t longest = 255;
    auto full = [] {
        // The block has exactly 255 bytes, with no slack behind it, so a memory checker would
        // notice an access to the next one.
        auto b = std::make_unique<char[]>(longest);
        std::memset(b.get(), 'A', longest);
        return b;
    };
    EXPECT_EQ(txt_count(full().get(), 'A'), 255);
    auto cut = full();
    txt_cut_last(cut.get(), 'A');
    EXPECT_EQ(scr_status, 0);
    // The last A is the buffer's last byte, so the cut replaces it in place and needs no room for
    // a terminator.
    EXPECT_EQ(cut[254], '\0');
    auto insert = full();
    txt_insert(insert.get(), '-', 0, 255);
    // The unterminated text counts as 255 long, which already meets the limit, so the insertion is
    // refused and the first byte stays.
    EXPECT_EQ(scr_status, 1);
    EXPECT_EQ(insert[0], 'A');
}

// ---- the input field ----

std::vector<Key> pressed(std::initializer_list<uint16_t> codes) {
    std::vector<Key> v;
    for (uint16_t k : codes) v.push_back({0, k});
    return v;
}

// Joins scripts, so that a case can mix typed text with keys that have no character, such as Del
// or F10. The left operand is taken by value and grows as a copy.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// In case_mode, 55h and 75h turn letters into capitals, 4Ch and 6Ch into small letters; other
// values used here leave them alone. The column is the field's right end in the right-aligned form
// and its left end in the other.
struct FieldCall {
    uint8_t column, row, max_length, case_mode;
    InputForm form;
};

constexpr uint8_t field_attr = 0x1E;
constexpr InputForm right = InputForm::right_aligned, left = InputForm::left_aligned;

// Runs a field on the pattern screen; the text comes back on standard output
// and scr_status as the exit code. A script without Enter ends the run while
// the field is open (exit code 2), showing it as it stands.
Result type_into(const FieldCall& f, const std::vector<Key>& script, uint8_t beep = 1) {
    Config c = on_pattern(5, 7);
    c.stdout_kind = pc::StdoutKind::device;
    c.keys = script;
    return run(
        [&] {
            scr_beep = beep;
            // Room for the longest field a uint8_t can ask for, 255 characters and the NUL, with a
            // byte to spare.
            char buffer[257];
            std::memset(buffer, canary, sizeof buffer);
            scr_input(f.column, f.row, field_attr, f.max_length, f.case_mode, buffer, f.form);
            for (const char* p = buffer; *p; ++p) crt::put(*p);
            crt::exit(scr_status);
        },
        c);
}

// Cells of row `row` from `column` on; a cell the field wrote must carry its attribute.
std::string field_cells(const Result& r, int column, int row, int length) {
    std::string s = r.text(column, row, length);
    // A cell that shows the row's pattern letter is taken as untouched and its attribute is not
    // checked. Scripts used with this helper must therefore not put that letter into the field: J
    // on row 10, L on row 12, H on row 8.
    for (int i = 0; i < length; ++i)
        if (r.ch(column + i, row) != pattern_ch(row)) {
            EXPECT_EQ(r.attr(column + i, row), field_attr) << column + i;
        }
    return s;
}

struct StepCase {
    const char* typed;
    std::string cells;  // what the field's columns show
    int cursor_column;
    size_t bells;
};

TEST(Input, RightAlignedGrowsLeftFromItsColumn) {
    // Column 48, three characters, upper case; row 10 shows J where untouched.
    const StepCase steps[] = {
        {"y", "JJY", 48, 0},    {"ye", "JYE", 48, 0},     {"yes", "YES", 48, 0},
        {"yesx", "YES", 48, 1}, {"yesx\b", " YE", 48, 1},
    };
    FieldCall f{48, 10, 3, 0x55, right};
    // Each step is a fresh run that types its script from the beginning, not a continuation of the
    // step before.
    for (const auto& k : steps) {
        SCOPED_TRACE(k.typed);
        auto r = type_into(f, typed(k.typed));
        EXPECT_EQ(r.exit_code, 2) << "still reading keys";
        // The text is pushed left while its last character stays in column 48, as does the cursor.
        // The fourth letter is refused with a bell; backspace then moves YE right and blanks
        // column 46.
        EXPECT_EQ(field_cells(r, 46, 10, 3), k.cells);
        EXPECT_EQ(r.ch(45, 10), 'J');
        expect_cursor(r, k.cursor_column, 10);
        EXPECT_EQ(r.bells.size(), k.bells);
    }
    auto r = type_into(f, typed("yesx\b\r"));
    EXPECT_EQ(r.exit_code, 0);
    // The blank shown in front of YE belongs to the screen, not to the returned text.
    EXPECT_EQ(r.stdout_bytes(), "YE");
}

TEST(Input, RightAlignedStopsAtColumnOne) {
    // From column 2 there are two cells to the left edge, so the room on the row and not the
    // length of 5 refuses the c and rings.
    auto r = type_into({2, 4, 5, 0, right}, typed("abc\r"));
    EXPECT_EQ(r.stdout_bytes(), "ab");
    EXPECT_EQ(r.text(1, 4, 3), "abD");
    EXPECT_EQ(r.bells.size(), 1u);
    EXPECT_EQ(r.cursor_column, 2);
}

TEST(Input, LeftAlignedGrowsRightFromItsColumn) {
    // Column 17, three characters, lower case; row 12 shows L where untouched.
    const StepCase steps[] = {
        {"Y", "yLL", 18, 0},
        {"YES", "yes", 20, 0},
        {"YESX", "yes", 20, 1},
        {"YESX\b", "ye ", 19, 1},
    };
    FieldCall f{17, 12, 3, 0x6C, left};
    for (const auto& k : steps) {
        SCOPED_TRACE(k.typed);
        auto r = type_into(f, typed(k.typed));
        EXPECT_EQ(field_cells(r, 17, 12, 3), k.cells);
        // With three letters typed the cursor stands in column 20, just behind the field, but the
        // cell under it keeps its pattern.
        EXPECT_EQ(r.ch(20, 12), 'L');
        expect_cursor(r, k.cursor_column, 12);
        EXPECT_EQ(r.bells.size(), k.bells);
    }
    auto r = type_into(f, typed("YESX\b\r"));
    EXPECT_EQ(r.stdout_bytes(), "ye");
}

TEST(Input, LeftAlignedNeverWritesPastColumnEighty) {
    // Columns 78 to 80 hold three of the five characters allowed; the d is refused with a bell
    // instead of wrapping to row 6.
    auto r = type_into({78, 5, 5, 0, left}, typed("abcd"));
    EXPECT_EQ(r.text(78, 5, 3), "abc");
    EXPECT_EQ(r.ch(1, 6), pattern_ch(6));
    EXPECT_EQ(r.bells.size(), 1u);
    // The refused d was not stored, so backspace removes the c.
    r = type_into({78, 5, 5, 0, left}, typed("abcd\b\r"));
    EXPECT_EQ(r.stdout_bytes(), "ab");
    EXPECT_EQ(r.text(78, 5, 3), "ab ");
}

struct EditFormCase {
    InputForm form;
    std::vector<Key> script;
    std::string text;   // returned
    std::string cells;  // columns 38-42 of row 8 (untouched: H)
    int cursor_column;
    size_t bells;
};

TEST(Input, EscDelBackspaceAndIgnoredKeysInEachForm) {
    using namespace headless;
    // The right-aligned field ends in column 40, the left-aligned one starts there.
    const EditFormCase cases[] = {
        {right, typed("abc\x1b"), "", "   HH", 40, 0},
        {right,
         typed("abc\x1b"
               "de\r"),
         "de", " deHH", 40, 0},
        {left, typed("abc\x1b"), "", "HH   ", 40, 0},
        {left,
         typed("abc\x1b"
               "de\r"),
         "de", "HHde ", 42, 0},
        {right, typed("\x1b\r"), "", "HHHHH", 40, 0},
        {left, typed("\x1b\r"), "", "HHHHH", 40, 0},
        {right, typed("\b\r"), "", "HHHHH", 40, 1},
        {left, typed("\b\r"), "", "HHHHH", 40, 1},
        {right, typed("abc") + pressed({keys::del}) + typed("\r"), "ab", " abHH", 40, 0},
        {left, typed("abc") + pressed({keys::del}) + typed("\r"), "abc", "HHabc", 43, 0},
        {right, typed("a") + pressed({keys::del, keys::del}) + typed("\r"), "", "HH HH", 40, 1},
        {right, typed("a") + pressed({keys::f1, keys::f10, keys::left, keys::home, keys::tab}) + typed("b\r"), "ab",
         "HabHH", 40, 0},
        {left, typed("a") + pressed({keys::f1, keys::f10, keys::left, keys::home, keys::tab}) + typed("b\r"), "ab",
         "HHabH", 42, 0},
        {right,
         typed("a\x01"
               "b\r"),
         "ab", "HabHH", 40, 0},
        {left,
         typed("a\x01"
               "b\r"),
         "a\x01"
         "b",
         "HHa\x01"
         "b",
         43, 0},
        {right, typed("\r"), "", "HHHHH", 40, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& k = cases[i];
        SCOPED_TRACE(i);
        auto r = type_into({40, 8, 10, 0, k.form}, k.script);
        // Scripts that stop at Esc leave the field open, so they have cells and a cursor to check
        // but no returned text.
        if (k.script.back().key == keys::enter) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.stdout_bytes(), k.text);
        }
        EXPECT_EQ(field_cells(r, 38, 8, int(k.cells.size())), k.cells);
        EXPECT_EQ(r.cursor_column, k.cursor_column);
        EXPECT_EQ(r.bells.size(), k.bells);
    }
}

TEST(Input, CaseModesConvertOnlyTheTwentySixLetters) {
    // The characters beside the two letter ranges, @ and [ around A to Z and ` and { around a to
    // z, catch a range that is one too wide. 84h and 8Eh are a small and a capital umlaut, which
    // must stay as they are.
    const std::string typed_text = "aZ\x84\x8e@[`{";
    const struct {
        uint8_t mode;
        std::string text;
    } cases[] = {
        {0x55, "AZ\x84\x8e@[`{"}, {0x75, "AZ\x84\x8e@[`{"}, {0x4C, "az\x84\x8e@[`{"},
        {0x6C, "az\x84\x8e@[`{"}, {0x41, typed_text},       {0x00, typed_text},
    };
    for (const auto& k : cases) {
        for (InputForm form : {right, left}) {
            SCOPED_TRACE(testing::Message() << int(k.mode) << (form == right ? " right" : " left"));
            auto r = type_into({40, 8, 20, k.mode, form}, typed(typed_text + "\r"));
            EXPECT_EQ(r.stdout_bytes(), k.text);
            // The right-aligned text ends in column 40, so its eight characters begin in column
            // 33.
            int first = form == right ? 40 - int(k.text.size()) + 1 : 40;
            EXPECT_EQ(r.text(first, 8, int(k.text.size())), k.text);
        }
    }
}

TEST(Input, RefusalsAreSilentWithoutScrBeep) {
    for (InputForm form : {right, left}) {
        // Backspace in the empty field and the third letter are both refused as before; without
        // scr_beep they just make no sound.
        auto r = type_into({40, 8, 2, 0, form}, typed("\babc\r"), 0);
        EXPECT_EQ(r.stdout_bytes(), "ab");
        EXPECT_TRUE(r.bells.empty());
    }
}

TEST(Input, RefusedArgumentsReadNoKeyAndLeaveTheScreenAlone) {
    const FieldCall calls[] = {{0, 8, 3, 0, right},  {81, 8, 3, 0, left},  {40, 0, 3, 0, right},
                               {40, 26, 3, 0, left}, {40, 8, 0, 0, right}, {40, 8, 0, 0, left}};
    for (const auto& f : calls) {
        SCOPED_TRACE(testing::Message() << int(f.column) << "," << int(f.row) << "," << int(f.max_length));
        Config c = on_pattern(5, 7);
        c.stdout_kind = pc::StdoutKind::device;
        c.keys = typed("x\r");
        auto r = run(
            [&] {
                char buffer[8];
                std::memset(buffer, canary, sizeof buffer);
                scr_input(f.column, f.row, field_attr, f.max_length, 0, buffer, f.form);
                // The canary is gone and the text is empty, so a caller may read the buffer even
                // after a refusal. The poll that follows must give x, the first key of the script.
                crt::put(buffer[0] == '\0' ? 'E' : '?');
                crt::put(char(kbd_poll()));
                crt::exit(scr_status);
            },
            c);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.stdout_bytes(), "Ex") << "empty text, the key still waiting";
        expect_cursor(r, 5, 7);
        EXPECT_EQ(screen_of(r.colour), numbered_rows());
        EXPECT_TRUE(r.bells.empty());
    }
}

TEST(Input, FieldWritesThroughTheBiosOnPageZero) {
    Config c = on_pattern(5, 7);
    c.adapter = Adapter::cga;
    // The script grows the text, deletes a character, clears the field and starts again, so each
    // kind of redraw passes the counters. The literal is split because c is a hex digit and would
    // otherwise be read as part of the escape.
    c.keys = typed(
        "ab\b\x1b"
        "c\r");
    auto r = run(
        [] {
            scr_snow = 1;
            char buffer[4];
            // Three characters and the NUL fill the buffer exactly.
            scr_input(40, 8, field_attr, 3, 0, buffer, right);
        },
        c);
    EXPECT_EQ(r.ch(40, 8), 'c');
    EXPECT_EQ(r.snowy_stores + r.unguarded_stores, 0) << "no direct store into video memory";
}

// ---- keyboard polling ----

TEST(Keyboard, PollGivesPendingCharactersAndFFWhenEmpty) {
    Config c;
    c.stdout_kind = pc::StdoutKind::device;
    c.keys = pressed({keys::f10}) + typed("a");
    auto r = run(
        [] {
            // F10 has no character, so it takes two polls: 00h, then its scan code 44h. The third
            // poll gives the a and the fourth finds nothing.
            for (int i = 0; i < 4; ++i) crt::put(char(kbd_poll()));
        },
        c);
    // The length is given because the string begins with a NUL, at which a plain literal would
    // end.
    EXPECT_EQ(r.stdout_bytes(), std::string("\x00\x44"
                                            "a\xff",
                                            4));
}

TEST(Keyboard, FlushDropsEveryPendingKeyExtendedOnesWhole) {
    Config c;
    c.stdout_kind = pc::StdoutKind::device;
    c.keys = pressed({keys::f10, keys::f1}) + typed("ab");
    auto r = run(
        [] {
            // This leaves the scan code of F10 pending. If the flush missed it, the next poll
            // would give 44h instead of FFh.
            crt::put(char(kbd_poll()));  // the first half of F10
            kbd_flush();
            crt::put(char(kbd_poll()));
        },
        c);
    EXPECT_EQ(r.stdout_bytes(), std::string("\x00\xff", 2));
}

}  // namespace
