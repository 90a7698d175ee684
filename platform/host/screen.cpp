#include "platform/host/screen.h"

#include <langinfo.h>
#include <strings.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codepage/cp437.h"
#include "platform/posix/posix.h"

namespace host {

namespace {

constexpr uint8_t ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC order to ANSI order, by name
constexpr uint8_t bright_bit = 0x08, blink_bit = 0x80;

constexpr uint16_t blank_cell = 0x0720;

constexpr int64_t batch_interval_ns = 1000000000 / 30;
constexpr unsigned changes_per_clock_look = 64;

// Synchronized update, cursor hidden, auto-wrap off.
constexpr char batch_start[] = "\x1b[?2026h\x1b[?25l\x1b[?7l";
constexpr char batch_end[] = "\x1b[?2026l";
constexpr char cursor_shown[] = "\x1b[?25h";
constexpr char colours_reset[] = "\x1b[0m";
constexpr char erase_row[] = "\x1b[2K";
constexpr char erase_below[] = "\x1b[J";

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

Style style_from_environment() {
    Style style;
    const char* no_colour = std::getenv("NO_COLOR");
    style.colours = !(no_colour && *no_colour);
    // The locale is taken for this look alone: the rest of the process keeps
    // the C locale it started in.
    std::string kept = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, "")) {
        const char* codeset = nl_langinfo(CODESET);
        style.utf8 = strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
    }
    std::setlocale(LC_CTYPE, kept.c_str());
    return style;
}

void Screen::attach(pc::Machine& m, int cursor_row, int cursor_column) {
    machine_ = &m;
    window_.resize(terminal_.size());
    int height = window_.height();
    answers_ = cursor_row >= 0;
    if (!answers_) cursor_row = height - 1, cursor_column = 0;
    cursor_row = std::clamp(cursor_row, 0, height - 1);
    cursor_column = std::clamp(cursor_column, 0, pc::columns - 1);
    int row = cursor_row - std::min(cursor_row, height - pc::rows);
    window_.anchor(row, cursor_row);
    window_.pan_to(cursor_column);
    for (int r = 0; r < pc::rows; ++r) {
        for (int c = 0; c < pc::columns; ++c) shadow_[r * pc::columns + c] = cell_at(m.screen(), r, c);
    }
    last_batch_ns_ = posix::monotonic_ns();
    sent_at_ = cursor_row;
    sent_row_ = row;
    if (answers_) at_row_ = cursor_row, at_column_ = window_.terminal_column(cursor_column);
    m.set_cursor(0, uint8_t(row), uint8_t(cursor_column));
}

// Called before the machine moves its rows up: the rows about to leave are
// drawn as they stand, so the terminal's scrollback keeps them.
void Screen::scrolled(int count) {
    if (!machine_) return;
    draw_rows(0, count);
    int slid = window_.slide(count);
    size_t kept = size_t(pc::rows - count) * pc::columns, gone = size_t(count) * pc::columns;
    std::memmove(shadow_, shadow_ + gone, kept * sizeof shadow_[0]);
    std::fill(shadow_ + kept, std::end(shadow_), blank_cell);
    std::memmove(drawn_, drawn_ + gone, kept * sizeof drawn_[0]);
    std::fill(drawn_ + kept, std::end(drawn_), false);
    sent_row_ -= count;
    scroll_terminal(count - slid);  // the machine's rows and the terminal's move together
    dirty_ = true;
}

void Screen::changed() {
    dirty_ = true;
    if (++changes_ % changes_per_clock_look != 0) return;
    if (terminal_.stop_asked() || posix::monotonic_ns() - last_batch_ns_ >= batch_interval_ns) present();
}

// A stop waits for what was drawn to be sent, so that the terminal holds
// all of it when the shell takes over.
void Screen::present() {
    if (!machine_) return;
    draw_pending();
    if (!terminal_.stop_asked()) return;
    terminal_.stop();
    draw_pending();
}

void Screen::finish() {
    finished_ = true;
    present();
}

void Screen::bell() {
    present();
    terminal_.write_bell();
}

void Screen::draw_pending() {
    take_redraw();
    int row, column;
    cursor(row, column);
    if (window_.pan_to(finished_ ? 0 : column)) repaint_ = true;
    follow_cursor();
    if (!dirty_ && !batch_open_ && !repaint_) return;
    draw_rows(0, pc::rows);
    redraw_drawn_ = repaint_ = false;
    dirty_ = false;
    open_batch();
    send_batch();
}

void Screen::take_redraw() {
    Terminal::Redraw r = terminal_.take_redraw();
    if (r == Terminal::Redraw::none) return;
    at_row_ = at_column_ = -1;
    // What was made for the old size goes unsent: the terminal's cursor then
    // stands where the last batch left it.
    used_ = 0;
    batch_open_ = false;
    int width = window_.width();
    window_.resize(terminal_.size());
    if (r == Terminal::Redraw::resized && window_.width() == width) {
        reanchor();
    } else {
        redraw_from_cursor_row(r == Terminal::Redraw::resumed);
    }
    dirty_ = true;
    colours_ = -1;
}

// The terminal may have moved its lines: the window goes where the row last
// sent stands on the terminal's cursor, and what was drawn is drawn again.
// A terminal that does not answer is taken to keep the cursor's row where
// it can.
void Screen::reanchor() {
    int row, column;
    if (answers_ && terminal_.ask_cursor(row, column)) {
        at_row_ = row, at_column_ = column;
    } else {
        row = std::clamp(sent_at_, 0, window_.height() - 1);
    }
    window_.anchor(sent_row_, row);
    redraw_drawn_ = true;
}

// Where the rows above the cursor's went is the terminal's to know: they
// stay as it shows them, and no later redraw or pan draws them again. The
// cursor's row goes on the terminal's cursor row, and from there down all
// is cleared and drawn again. After a resume a terminal that does not
// answer is taken to have its cursor on the bottom row, where the shell's
// prompt left it.
void Screen::redraw_from_cursor_row(bool resumed) {
    int row, column;
    if (answers_ && terminal_.ask_cursor(row, column)) {
        at_row_ = row, at_column_ = column;
    } else {
        row = resumed ? window_.height() - 1 : std::clamp(sent_at_, 0, window_.height() - 1);
    }
    int first = std::clamp(sent_row_, 0, pc::rows - 1);
    window_.anchor(first, row);
    std::fill(shadow_ + first * pc::columns, std::end(shadow_), blank_cell);
    std::fill(std::begin(drawn_), std::end(drawn_), false);
    clear_terminal(row, erase_below);
}

void Screen::cursor(int& row, int& column) const {
    uint8_t r, c;
    machine_->cursor(0, r, c);
    row = std::min(int(r), pc::rows - 1);
    column = std::min(int(c), pc::columns - 1);
}

// The cursor's row never leaves the terminal: when it would pass the
// bottom, the terminal scrolls up and takes the window's rows along.
void Screen::follow_cursor() {
    int row, column;
    cursor(row, column);
    int lines = window_.lift_to_show(row);
    if (lines > 0) scroll_terminal(lines);
}

// The terminal's top rows go into its scrollback; the rows that come in at
// the bottom are blank in its default colours. More than the terminal's
// height would only add blank lines to the scrollback.
void Screen::scroll_terminal(int lines) {
    int height = window_.height();
    lines = std::min(lines, height);
    for (int done = 0; done < lines; done += pc::rows) {
        make_room(scroll_bytes_max);
        append(colours_reset);
        colours_ = -1;
        move_to(height - 1, 0);
        for (int i = done; i < lines && i < done + pc::rows; ++i) append("\n");
    }
    for (int t = height - lines; t < height; ++t) {
        int r = window_.row_at(t);
        if (r < 0 || r >= pc::rows) continue;
        std::fill_n(shadow_ + r * pc::columns, pc::columns, blank_cell);
        std::fill_n(drawn_ + r * pc::columns, pc::columns, false);
    }
}

// After a pan every row that shows the program's cells is cleared and its
// cells drawn at their new columns.
void Screen::draw_rows(int first, int end) {
    const uint8_t* screen = machine_->screen();
    for (int r = first; r < end; ++r) {
        if (!window_.shows_row(r)) continue;
        int terminal_row = window_.terminal_row(r);
        bool repaint = repaint_ && row_drawn(r);
        if (repaint) clear_terminal(terminal_row, erase_row);
        for (int c = window_.first_column(); c < window_.end_column(); ++c) {
            int i = r * pc::columns + c;
            uint16_t cell = cell_at(screen, r, c);
            bool again = (redraw_drawn_ || repaint) && drawn_[i];
            if (cell == shadow_[i] && !again) continue;
            draw_cell(terminal_row, window_.terminal_column(c), cell);
            shadow_[i] = cell;
            drawn_[i] = true;
        }
    }
}

bool Screen::row_drawn(int row) const {
    const bool* start = drawn_ + row * pc::columns;
    return std::find(start, start + pc::columns, true) != start + pc::columns;
}

// Erased in the terminal's default colours, from the row's first column.
void Screen::clear_terminal(int terminal_row, const char* erase) {
    make_room(clear_bytes_max);
    move_to(terminal_row, 0);
    append(colours_reset);
    colours_ = -1;
    append(erase, std::strlen(erase));
}

void Screen::draw_cell(int terminal_row, int terminal_column, uint16_t cell) {
    make_room(cell_bytes_max);
    if (terminal_row != at_row_ || terminal_column != at_column_) move_to(terminal_row, terminal_column);
    uint8_t attribute = cell >> 8;
    if (style_.colours && attribute != colours_) {
        char sgr[sgr_max];
        append(sgr, size_t(sgr_for(attribute, sgr)));
        colours_ = attribute;
    }
    if (style_.utf8) {
        char glyph[cp437::glyph_max];
        append(glyph, size_t(cp437::utf8_glyph(uint8_t(cell), glyph)));
    } else {
        char glyph = cp437::ascii_glyph(uint8_t(cell));
        append(&glyph, 1);
    }
    // With auto-wrap off the last column keeps the cursor.
    at_column_ = terminal_column + 1 < window_.width() ? terminal_column + 1 : -1;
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
    bool visible = row < pc::rows && column < pc::columns && window_.shows(row, column);
    int shown_row = std::clamp(window_.terminal_row(row), 0, window_.height() - 1);
    move_to(shown_row, std::clamp(window_.terminal_column(column), 0, window_.width() - 1));
    if (visible) append(cursor_shown);
    // Rows the terminal adds between batches, as a grown window does, come
    // in its default colours.
    if (colours_ != -1) append(colours_reset);
    colours_ = -1;
    append(batch_end);
    terminal_.write_batch(out_, used_, column == 0);
    sent_at_ = shown_row;
    sent_row_ = window_.row_at(shown_row);
    used_ = 0;
    batch_open_ = false;
    last_batch_ns_ = posix::monotonic_ns();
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
