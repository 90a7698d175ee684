// Video memory drawn on the bottom rows of the controlling terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/machine/machine.h"

namespace host {

constexpr int sgr_max = 16;

// The SGR sequence of a PC text attribute in the terminal's 16 colours, so
// that the user's theme applies: no bold, no 256 or true colours. Returns
// the number of bytes stored.
int sgr_for(uint8_t attribute, char (&out)[sgr_max]);

class Keys;

// The 80 x 25 screen as a window on the terminal's rows, starting in its
// first column. The window starts at the terminal cursor's row, or at the
// 25th row from the bottom when the cursor stands lower, and slides down as
// the screen scrolls until it reaches the bottom; from then on a scroll
// scrolls the terminal, so that rows leaving the top go into its
// scrollback. A terminal with fewer rows shows the lowest rows that still
// hold the cursor's, one with fewer columns the first columns. What the
// terminal shows is kept as a shadow, so a cell the program never wrote is
// never drawn and the terminal's own text stays there. A resize places the
// window anew on the terminal's cursor and draws again what was drawn.
class Screen : public pc::Display {
public:
    explicit Screen(int fd) : fd_(fd) {}

    // The terminal's cursor is asked for through keys after a resize.
    void ask_cursor_through(Keys& keys) { keys_ = &keys; }

    // Takes the machine's screen as the terminal shows it, and puts the
    // machine's cursor on the terminal's (0-based; negative when the
    // terminal did not say: the start of its bottom row).
    void attach(pc::Machine& m, int cursor_row, int cursor_column);

    void scrolled(int count) override;
    void changed() override;
    void present() override;
    void bell() override;

private:
    static constexpr size_t out_capacity = 1 << 16;
    // A cursor move goes down by at most a screen of line feeds; a scroll
    // goes out a screen of line feeds at a time.
    static constexpr size_t move_bytes_max = pc::rows + 16;
    static constexpr size_t cell_bytes_max = move_bytes_max + sgr_max + 8;     // and colours, glyph
    static constexpr size_t scroll_bytes_max = move_bytes_max + 8 + pc::rows;  // and colours reset, line feeds
    static constexpr size_t batch_end_max = move_bytes_max + 32;  // and cursor shown, colours reset, update end

    void measure();
    void take_redraw();
    void reanchor();
    void follow_cursor();
    int cursor_row() const;
    void scroll_terminal(int lines);
    void draw_rows(int first, int end);
    void draw_cell(int terminal_row, int column, uint16_t cell);
    void make_room(size_t n);
    void open_batch();
    void send_batch();
    void move_to(int terminal_row, int column);
    void append(const char* bytes, size_t n);
    template <size_t n>
    void append(const char (&text)[n]) {
        append(text, n - 1);
    }

    int fd_;
    Keys* keys_ = nullptr;
    pc::Machine* machine_ = nullptr;
    bool answers_ = false;  // the terminal answered where its cursor was
    int height_ = 0, width_ = 0;
    int top_ = 0;  // terminal row of the screen's first row; negative when rows lie above the terminal
    uint16_t shadow_[pc::rows * pc::columns] = {};  // character | attribute << 8
    bool drawn_[pc::rows * pc::columns] = {};       // the cell shows the program's, not the terminal's own
    bool dirty_ = false;
    bool redraw_all_ = false;
    bool redraw_drawn_ = false;
    // Where the last batch left the terminal's cursor: its row, and the
    // machine's row that now holds what it stood on.
    int sent_at_ = 0, sent_row_ = 0;
    unsigned changes_ = 0;
    int64_t last_batch_ns_ = 0;

    char out_[out_capacity];
    size_t used_ = 0;
    bool batch_open_ = false;
    int at_row_ = -1, at_column_ = -1;  // the terminal's cursor while drawing, -1 unknown
    int colours_ = -1;                  // the attribute the terminal draws in, -1 unknown
};

}  // namespace host
