#include "platform/host/screen.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/host/cp437.h"
#include "platform/host/posix.h"
#include "platform/host/tty.h"

namespace host {

namespace {

constexpr uint8_t ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC order to ANSI order, by name
constexpr uint8_t bright_bit = 0x08, blink_bit = 0x80;

constexpr uint16_t blank_cell = 0x0720;
constexpr int default_height = 24, default_width = 80;

constexpr int64_t batch_interval_ns = 1000000000 / 30;
constexpr unsigned changes_per_clock_look = 64;

// Synchronized update, cursor hidden, auto-wrap off.
constexpr char batch_start[] = "\x1b[?2026h\x1b[?25l\x1b[?7l";
constexpr char batch_end[] = "\x1b[?2026l";
constexpr char cursor_shown[] = "\x1b[?25h";
constexpr char colours_reset[] = "\x1b[0m";

uint16_t cell_at(const uint8_t* screen, int row, int column) {
    const uint8_t* p = screen + row * pc::columns * 2 + column * 2;
    return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

int sgr_for(uint8_t attribute, char (&out)[sgr_max]) {
    int fg = attribute & 0x0F;
    int bg = attribute >> 4 & 0x07;
    int fg_code = (fg & bright_bit ? 90 : 30) + ansi_colour[fg & 0x07];
    return std::snprintf(out, sgr_max, "\x1b[0;%d;%d%sm", fg_code, 40 + ansi_colour[bg], attribute & blink_bit ? ";5" : "");
}

void Screen::attach(pc::Machine& m, int cursor_row, int cursor_column) {
    machine_ = &m;
    measure();
    if (cursor_row < 0) cursor_row = height_ - 1, cursor_column = 0;
    cursor_row = std::clamp(cursor_row, 0, height_ - 1);
    cursor_column = std::clamp(cursor_column, 0, pc::columns - 1);
    top_ = std::min(cursor_row, height_ - pc::rows);
    for (int r = 0; r < pc::rows; ++r) {
        for (int c = 0; c < pc::columns; ++c) shadow_[r * pc::columns + c] = cell_at(m.screen(), r, c);
    }
    last_batch_ns_ = monotonic_ns();
    m.set_cursor(0, uint8_t(cursor_row - top_), uint8_t(cursor_column));
}

void Screen::measure() {
    winsize ws{};
    ioctl(fd_, TIOCGWINSZ, &ws);
    height_ = ws.ws_row ? ws.ws_row : default_height;
    width_ = ws.ws_col ? ws.ws_col : default_width;
}

// Called before the machine moves its rows up: the rows about to leave are
// drawn as they stand, so the terminal's scrollback keeps them.
void Screen::scrolled(int count) {
    if (!machine_) return;
    draw_rows(0, count);
    int room = std::max(0, height_ - pc::rows - top_);
    int slide = std::min(room, count);
    top_ += slide;
    int lines = count - slide;
    if (lines > 0) {
        make_room(scroll_bytes_max);
        append(colours_reset);  // new terminal rows come up in the default colours
        colours_ = -1;
        move_to(height_ - 1, 0);
        for (int i = 0; i < lines; ++i) append("\n");
    }
    std::memmove(shadow_, shadow_ + count * pc::columns, sizeof shadow_ - count * pc::columns * sizeof shadow_[0]);
    std::fill(shadow_ + (pc::rows - count) * pc::columns, std::end(shadow_), blank_cell);
    dirty_ = true;
}

void Screen::changed() {
    dirty_ = true;
    if (++changes_ % changes_per_clock_look != 0) return;
    if (monotonic_ns() - last_batch_ns_ >= batch_interval_ns) present();
}

void Screen::present() {
    if (!machine_) return;
    take_redraw();
    if (!dirty_ && !batch_open_) return;
    draw_rows(0, pc::rows);
    redraw_all_ = false;
    dirty_ = false;
    open_batch();
    send_batch();
}

void Screen::bell() {
    present();
    tty::write_bell();
}

void Screen::take_redraw() {
    tty::Redraw r = tty::take_redraw();
    if (r == tty::Redraw::none) return;
    bool at_bottom = top_ >= height_ - pc::rows;
    measure();
    // After a stop the shell has written below us: the screen comes back
    // on the bottom rows.
    if (r == tty::Redraw::resumed || at_bottom || top_ > height_ - pc::rows) top_ = height_ - pc::rows;
    redraw_all_ = true;
    dirty_ = true;
    at_row_ = at_column_ = -1;
    colours_ = -1;
}

void Screen::draw_rows(int first, int end) {
    const uint8_t* screen = machine_->screen();
    int shown_columns = std::min(pc::columns, width_);
    for (int r = first; r < end; ++r) {
        int terminal_row = top_ + r;
        if (terminal_row < 0 || terminal_row >= height_) continue;
        for (int c = 0; c < shown_columns; ++c) {
            uint16_t cell = cell_at(screen, r, c);
            uint16_t& shown = shadow_[r * pc::columns + c];
            if (cell == shown && !redraw_all_) continue;
            draw_cell(terminal_row, c, cell);
            shown = cell;
        }
    }
}

void Screen::draw_cell(int terminal_row, int column, uint16_t cell) {
    make_room(cell_bytes_max);
    if (terminal_row != at_row_ || column != at_column_) move_to(terminal_row, column);
    uint8_t attribute = cell >> 8;
    if (attribute != colours_) {
        char sgr[sgr_max];
        append(sgr, size_t(sgr_for(attribute, sgr)));
        colours_ = attribute;
    }
    char glyph[glyph_max];
    append(glyph, size_t(utf8_glyph(uint8_t(cell), glyph)));
    // With auto-wrap off the last column keeps the cursor.
    at_column_ = column + 1 < width_ ? column + 1 : -1;
}

// A full buffer goes out as a batch of its own.
void Screen::make_room(size_t n) {
    if (used_ + n + batch_end_max > out_capacity) send_batch();
    open_batch();
}

void Screen::open_batch() {
    if (batch_open_) return;
    append(batch_start);
    batch_open_ = true;
}

// Ends the batch with the terminal cursor on the machine's, and writes it.
void Screen::send_batch() {
    uint8_t row, column;
    machine_->cursor(0, row, column);
    int terminal_row = top_ + row;
    bool visible = row < pc::rows && column < pc::columns && terminal_row >= 0 && terminal_row < height_ &&
                   column < width_;
    move_to(std::clamp(terminal_row, 0, height_ - 1), std::min(int(column), width_ - 1));
    if (visible) append(cursor_shown);
    append(batch_end);
    tty::write_batch(out_, used_, column == 0);
    used_ = 0;
    batch_open_ = false;
    last_batch_ns_ = monotonic_ns();
}

void Screen::move_to(int terminal_row, int column) {
    char cup[16];
    int n = std::snprintf(cup, sizeof cup, "\x1b[%d;%dH", terminal_row + 1, column + 1);
    append(cup, size_t(n));
    at_row_ = terminal_row, at_column_ = column;
}

void Screen::append(const char* bytes, size_t n) {
    std::memcpy(out_ + used_, bytes, n);
    used_ += n;
}

}  // namespace host
