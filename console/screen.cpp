// Screen output: cells go straight into text video memory; the BIOS only
// reads and moves the cursor and scrolls.
#include "console/console.h"
#include "platform/pc.h"

namespace {

constexpr uint16_t cell_bytes = 2;  // the character, then its attribute
constexpr uint16_t row_bytes = bios::columns * cell_bytes;
constexpr uint16_t last_cell = row_bytes * bios::rows - cell_bytes;  // the bottom row's last column
constexpr uint8_t screen_rows = bios::rows;
constexpr char blank = ' ';
constexpr uint8_t colour_text_mode = 3;  // 80 x 25; modes 0 to 2 are text too

// A text's length as a 16-bit count, the most one segment can hold.
uint16_t text_length(const char* text) { return txt_length(text, UINT16_MAX); }

// Offset of a 0-based cell; one left of the screen wraps to an offset past it.
uint16_t cell_offset(int column, int row) { return uint16_t(row_bytes * row + cell_bytes * column); }

bool in_retrace() { return cpu::read_port(cpu::cga_status_port) & cpu::cga_retrace_bit; }

// On a CGA a store made just as the retrace begins causes no snow; interrupts
// stay off from here until the caller's last cell so none lands in between.
// Cells off the screen are never stored.
void store_cell(uint16_t offset, char ch, uint8_t attribute) {
    if (offset > last_cell) return;
    if (scr_snow) {
        while (in_retrace()) {
        }
        cpu::cli();
        while (!in_retrace()) {
        }
    }
    cpu::store_word(scr_segment, offset, uint16_t(attribute << 8 | uint8_t(ch)));
}

// Scrolls the whole screen up until a text of n cells from o stops short of
// the last cell, and gives the offset the text now starts at. The test
// compares signed 16-bit numbers; only a text far longer than the screen
// can tell.
uint16_t make_room(uint16_t o, uint16_t n, uint8_t attribute) {
    int16_t room = int16_t(last_cell - o);
    int16_t need = int16_t(cell_bytes * n);
    if (room >= need) return o;
    uint16_t excess = uint16_t(need - room);
    uint16_t k = uint16_t((excess + row_bytes - 1) / row_bytes);
    if (k > screen_rows) k = screen_rows;  // a text longer than the screen
    bios::scroll_up(uint8_t(k), attribute);
    return uint16_t(o - row_bytes * k);
}

}  // namespace

uint8_t scr_text_mode() {
    uint8_t mode = bios::video_mode().mode;
    if (mode <= colour_text_mode || mode == scr_mono_mode) return mode;
    bios::set_mode(colour_text_mode);
    return colour_text_mode;
}

void scr_goto(uint8_t column, uint8_t row) { bios::set_cursor(scr_page, uint8_t(row - 1), uint8_t(column - 1)); }

void scr_puts(const char* text, uint8_t attribute) {
    bios::Cursor at = bios::read_cursor(scr_page);
    uint16_t n = text_length(text);
    if (n == 0) return;
    uint16_t o = make_room(cell_offset(at.column, at.row), n, attribute);
    for (uint16_t i = 0; i < n; ++i, o += cell_bytes) store_cell(o, text[i], attribute);
    cpu::sti();
    if (o > last_cell) o = last_cell;  // only a text longer than the screen ends past it
    bios::set_cursor(scr_page, uint8_t(o / row_bytes), uint8_t(o % row_bytes / cell_bytes));
}

void scr_putfield(const char* text, uint8_t column, uint8_t row, uint8_t width, uint8_t attribute) {
    uint16_t n = text_length(text);
    uint16_t blanks = width > n ? uint16_t(width - n) : 0;
    uint16_t o = cell_offset(column - 1, row - 1);
    for (uint16_t i = 0; i < n; ++i, o += cell_bytes) store_cell(o, text[i], attribute);
    for (uint16_t i = 0; i < blanks; ++i, o += cell_bytes) store_cell(o, blank, attribute);
    scr_status = width == 0 ? 1 : 0;
    cpu::sti();
}
