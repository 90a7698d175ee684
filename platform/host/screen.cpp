#include "platform/host/screen.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/host/cp437.h"
#include "platform/host/keyboard.h"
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
    return std::snprintf(out, sgr_max, "\x1b[0;%d;%d%sm", fg_code, 40 + ansi_colour[bg],
                         attribute & blink_bit ? ";5" : "");
}

void Screen::attach(pc::Machine& m, int cursor_row, int cursor_column) {
    machine_ = &m;
    measure();
    answers_ = cursor_row >= 0;
    if (!answers_) cursor_row = height_ - 1, cursor_column = 0;
    cursor_row = std::clamp(cursor_row, 0, height_ - 1);
    cursor_column = std::clamp(cursor_column, 0, pc::columns - 1);
    top_ = std::min(cursor_row, height_ - pc::rows);
    for (int r = 0; r < pc::rows; ++r) {
        for (int c = 0; c < pc::columns; ++c) shadow_[r * pc::columns + c] = cell_at(m.screen(), r, c);
    }
    last_batch_ns_ = monotonic_ns();
    sent_at_ = cursor_row;
    sent_row_ = cursor_row - top_;
    if (answers_) at_row_ = cursor_row, at_column_ = cursor_column;
    m.set_cursor(0, uint8_t(sent_row_), uint8_t(cursor_column));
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
    size_t kept = size_t(pc::rows - count) * pc::columns, gone = size_t(count) * pc::columns;
    std::memmove(shadow_, shadow_ + gone, kept * sizeof shadow_[0]);
    std::fill(shadow_ + kept, std::end(shadow_), blank_cell);
    std::memmove(drawn_, drawn_ + gone, kept * sizeof drawn_[0]);
    std::fill(drawn_ + kept, std::end(drawn_), false);
    sent_row_ -= count;
    scroll_terminal(count - slide);  // the machine's rows and the terminal's move together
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
    follow_cursor();
    if (!dirty_ && !batch_open_) return;
    draw_rows(0, pc::rows);
    redraw_all_ = redraw_drawn_ = false;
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
    at_row_ = at_column_ = -1;
    // What was made for the old size goes unsent: the terminal's cursor then
    // stands where the last batch left it, and all drawn is drawn again.
    used_ = 0;
    batch_open_ = false;
    measure();
    if (r == tty::Redraw::resumed) {
        // After a stop the shell has written below us: the screen comes back
        // whole on the bottom rows.
        top_ = std::max(height_ - pc::rows, -cursor_row());
        redraw_all_ = true;
    } else {
        reanchor();
    }
    dirty_ = true;
    colours_ = -1;
}

// The terminal may have moved or reflowed its lines: the window goes where
// the row last sent stands on the terminal's cursor, and what was drawn is
// drawn again. A terminal that does not answer is taken to keep the
// cursor's row where it can.
void Screen::reanchor() {
    int row, column;
    if (answers_ && keys_ && keys_->ask_cursor(row, column)) {
        at_row_ = row, at_column_ = column;
    } else {
        row = std::clamp(sent_at_, 0, height_ - 1);
    }
    top_ = row - sent_row_;
    redraw_drawn_ = true;
}

int Screen::cursor_row() const {
    uint8_t row, column;
    machine_->cursor(0, row, column);
    return std::min(int(row), pc::rows - 1);
}

// The cursor's row never leaves the terminal: when it would pass the
// bottom, the terminal scrolls up and takes the window's rows along.
void Screen::follow_cursor() {
    int below = top_ + cursor_row() - (height_ - 1);
    if (below <= 0) return;
    top_ -= below;
    scroll_terminal(below);
}

// The terminal's top rows go into its scrollback; the rows that come in at
// the bottom are blank in its default colours. More than the terminal's
// height would only add blank lines to the scrollback.
void Screen::scroll_terminal(int lines) {
    lines = std::min(lines, height_);
    for (int done = 0; done < lines; done += pc::rows) {
        make_room(scroll_bytes_max);
        append(colours_reset);
        colours_ = -1;
        move_to(height_ - 1, 0);
        for (int i = done; i < lines && i < done + pc::rows; ++i) append("\n");
    }
    for (int t = height_ - lines; t < height_; ++t) {
        int r = t - top_;
        if (r < 0 || r >= pc::rows) continue;
        std::fill_n(shadow_ + r * pc::columns, pc::columns, blank_cell);
        std::fill_n(drawn_ + r * pc::columns, pc::columns, false);
    }
}

void Screen::draw_rows(int first, int end) {
    const uint8_t* screen = machine_->screen();
    int shown_columns = std::min(pc::columns, width_);
    for (int r = first; r < end; ++r) {
        int terminal_row = top_ + r;
        if (terminal_row < 0 || terminal_row >= height_) continue;
        for (int c = 0; c < shown_columns; ++c) {
            int i = r * pc::columns + c;
            uint16_t cell = cell_at(screen, r, c);
            bool again = redraw_all_ || (redraw_drawn_ && drawn_[i]);
            if (cell == shadow_[i] && !again) continue;
            draw_cell(terminal_row, c, cell);
            shadow_[i] = cell;
            drawn_[i] = true;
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
    bool visible =
        row < pc::rows && column < pc::columns && terminal_row >= 0 && terminal_row < height_ && column < width_;
    int shown_row = std::clamp(terminal_row, 0, height_ - 1);
    move_to(shown_row, std::min(int(column), width_ - 1));
    if (visible) append(cursor_shown);
    // Rows the terminal adds between batches, as a grown window does, come
    // in its default colours.
    if (colours_ != -1) append(colours_reset);
    colours_ = -1;
    append(batch_end);
    tty::write_batch(out_, used_, column == 0);
    sent_at_ = shown_row;
    sent_row_ = shown_row - top_;
    used_ = 0;
    batch_open_ = false;
    last_batch_ns_ = monotonic_ns();
}

// Rows are reached from the terminal's cursor, downwards by line feeds: a
// batch that a resize overtakes still lands on the lines it was made for,
// since the terminal keeps its cursor on its line, and where it scrolls
// those lines scroll along. An unknown cursor, or one more than a screen
// away, is moved to a place.
void Screen::move_to(int terminal_row, int column) {
    char move[16];
    if (at_row_ < 0 || terminal_row - at_row_ > pc::rows) {
        append(move, size_t(std::snprintf(move, sizeof move, "\x1b[%d;%dH", terminal_row + 1, column + 1)));
    } else {
        for (int r = at_row_; r < terminal_row; ++r) append("\n");
        if (terminal_row < at_row_)
            append(move, size_t(std::snprintf(move, sizeof move, "\x1b[%dA", at_row_ - terminal_row)));
        append(move, size_t(std::snprintf(move, sizeof move, "\x1b[%dG", column + 1)));
    }
    at_row_ = terminal_row, at_column_ = column;
}

void Screen::append(const char* bytes, size_t n) {
    std::memcpy(out_ + used_, bytes, n);
    used_ += n;
}

}  // namespace host
