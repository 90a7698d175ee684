// The one-line input field: keys through the BIOS, every cell it shows
// written through the BIOS on page 0.
#include "console/console.h"
#include "platform/keys.h"
#include "platform/pc.h"

namespace {

constexpr uint8_t screen_columns = bios::columns, screen_rows = bios::rows;
constexpr uint8_t field_page = 0;
constexpr uint8_t bell = 0x07;
constexpr char blank = ' ';

constexpr uint8_t ch_first_printable = 0x20;

// The field as it stands: byte 0 of the buffer counts the characters in
// bytes 1 to n.
struct Field {
    uint8_t column, row, attribute, max_length, case_mode;
    char* buffer;
    InputForm form;

    uint8_t& n() { return reinterpret_cast<uint8_t&>(buffer[0]); }
    bool right() const { return form == InputForm::right_aligned; }
};

void put_at(uint8_t column, uint8_t row, char ch, uint8_t attribute) {
    bios::set_cursor(field_page, uint8_t(row - 1), uint8_t(column - 1));
    bios::write_cell(uint8_t(ch), attribute);
}

void refuse() {
    if (scr_beep) dos::write_char(bell);
}

char convert_case(char ch, uint8_t case_mode) {
    switch (case_mode) {
    case 'U':
    case 'u':
        return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch;
    case 'L':
    case 'l':
        return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
    default:
        return ch;
    }
}

// Right-aligned: the text ends in the field's column, the cursor rests there.
void draw_right(Field& f) {
    uint8_t first = uint8_t(f.column - f.n() + 1);
    for (uint8_t i = 0; i < f.n(); ++i) put_at(uint8_t(first + i), f.row, f.buffer[1 + i], f.attribute);
}

void take(Field& f, char ch) {
    // Left-aligned, a cell past column 80 would leave the screen.
    bool full = f.n() == f.max_length || (f.right() ? f.n() == f.column : f.column + f.n() > screen_columns);
    if (full) {
        refuse();
        return;
    }
    ch = convert_case(ch, f.case_mode);
    f.buffer[1 + f.n()] = ch;
    ++f.n();
    if (f.right()) {
        draw_right(f);
    } else {
        bios::write_cell(uint8_t(ch), f.attribute);
        bios::set_cursor(field_page, uint8_t(f.row - 1), uint8_t(f.column - 1 + f.n()));
    }
}

void erase_last(Field& f) {
    if (f.n() == 0) {
        refuse();
        return;
    }
    if (f.right()) {
        put_at(uint8_t(f.column - f.n() + 1), f.row, blank, f.attribute);
        --f.n();
        draw_right(f);
    } else {
        --f.n();
        put_at(uint8_t(f.column + f.n()), f.row, blank, f.attribute);
    }
}

void clear(Field& f) {
    if (f.right()) {
        for (uint8_t c = uint8_t(f.column - f.n() + 1); c <= f.column; ++c) put_at(c, f.row, blank, f.attribute);
    } else {
        for (uint8_t c = uint8_t(f.column + f.n()); c-- > f.column;) put_at(c, f.row, blank, f.attribute);
    }
    f.n() = 0;
}

// Hands the text back as an ordinary NUL-terminated one.
void finish(Field& f) {
    uint8_t n = f.n();
    for (uint8_t i = 0; i < n; ++i) f.buffer[i] = f.buffer[i + 1];
    f.buffer[n] = '\0';
}

// Takes one keystroke; false once Enter has ended the input.
bool handle_key(Field& f, uint16_t key) {
    uint8_t ch = uint8_t(key & 0xFF), scan = uint8_t(key >> 8);
    switch (ch) {
    case keys::ch_enter:
        finish(f);
        return false;
    case keys::ch_esc:
        clear(f);
        break;
    case keys::ch_backspace:
        erase_last(f);
        break;
    case keys::ch_extended:
        if (f.right() && scan == keys::scan_delete) erase_last(f);
        break;
    case keys::ch_tab:
        break;
    default:
        if (ch >= ch_first_printable || !f.right()) take(f, char(ch));
        break;
    }
    return true;
}

}  // namespace

void scr_input(uint8_t column, uint8_t row, uint8_t attribute, uint8_t max_length, uint8_t case_mode, char* buffer,
               InputForm form) {
    buffer[0] = 0;
    if (column < 1 || column > screen_columns || row < 1 || row > screen_rows || max_length == 0) {
        scr_status = 1;
        return;
    }
    scr_status = 0;
    bios::set_cursor(field_page, uint8_t(row - 1), uint8_t(column - 1));
    Field f{column, row, attribute, max_length, case_mode, buffer, form};
    while (handle_key(f, bios::read_key())) {
    }
}
