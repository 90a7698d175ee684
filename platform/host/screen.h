// Video memory drawn on the bottom rows of a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/host/terminal.h"
#include "platform/host/window.h"
#include "platform/machine/machine.h"

namespace host {

constexpr int sgr_max = 16;

// The SGR sequence of a PC text attribute in the terminal's 16 colours, so
// that the user's theme applies: no bold, no 256 or true colours. Returns
// the number of bytes stored.
int sgr_for(uint8_t attribute, char (&out)[sgr_max]);

// How cells are drawn: in colours unless NO_COLOR is set (not empty), and
// as UTF-8 glyphs when the locale's character set is UTF-8, else as the
// nearest ASCII.
struct Style {
    bool colours = true;
    bool utf8 = true;
};

Style style_from_environment();

// The 80 x 25 screen as a window on the terminal's rows (window.h). The
// window starts at the terminal cursor's row, or at the 25th row from the
// bottom when the cursor stands lower, and slides down as the screen
// scrolls until it reaches the bottom; from then on a scroll scrolls the
// terminal, so that rows leaving the top go into its scrollback. A terminal
// with fewer rows shows the lowest rows that still hold the cursor's. What
// the terminal shows is kept as a shadow, so a cell the program never wrote
// is never drawn and the terminal's own text stays there. A change of
// height places the window anew on the terminal's cursor and draws again
// what was drawn; a change of width, or a resume after Ctrl+Z, leaves the
// rows above the cursor's to the terminal (it may have reflowed them, or
// the shell written below them) and draws the cursor's row and those below
// it again from the terminal's cursor row.
class Screen : public pc::Display {
public:
    Screen(Terminal& terminal, Style style) : terminal_(terminal), style_(style) {}

    // Takes the machine's screen as the terminal shows it, and puts the
    // machine's cursor on the terminal's (0-based; negative when the
    // terminal did not say: the start of its bottom row).
    void attach(pc::Machine& m, int cursor_row, int cursor_column);

    // The program ends: the shell's prompt comes in column 1, so a narrow
    // terminal is left showing the first columns.
    void finish();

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
    static constexpr size_t clear_bytes_max = move_bytes_max + 8;              // and colours reset, erase
    static constexpr size_t batch_end_max = move_bytes_max + 32;  // and cursor shown, colours reset, update end

    void draw_pending();
    void take_redraw();
    void reanchor();
    void redraw_from_cursor_row(bool resumed);
    void follow_cursor();
    void cursor(int& row, int& column) const;
    void scroll_terminal(int lines);
    void draw_rows(int first, int end);
    bool row_drawn(int row) const;
    void clear_terminal(int terminal_row, const char* erase);
    void draw_cell(int terminal_row, int terminal_column, uint16_t cell);
    void make_room(size_t n);
    void open_batch();
    void send_batch();
    void move_to(int terminal_row, int column);
    void append(const char* bytes, size_t n);
    template <size_t n>
    void append(const char (&text)[n]) {
        append(text, n - 1);
    }

    Terminal& terminal_;
    Style style_;
    pc::Machine* machine_ = nullptr;
    bool answers_ = false;  // the terminal answered where its cursor was
    Window window_;
    uint16_t shadow_[pc::rows * pc::columns] = {};  // character | attribute << 8
    bool drawn_[pc::rows * pc::columns] = {};       // the cell shows the program's, not the terminal's own
    bool dirty_ = false;
    bool redraw_drawn_ = false;
    bool repaint_ = false;  // the view panned: rows with drawn cells are cleared and drawn again
    bool finished_ = false;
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
