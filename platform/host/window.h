// Where the machine's 80 x 25 screen stands on the terminal: the one place
// that maps a machine row and column to a terminal row and column.
#pragma once

#include <algorithm>

#include "platform/host/terminal.h"
#include "platform/machine/machine.h"

namespace host {

// Vertically the window is anchored: the terminal row of the screen's first
// row, negative when rows lie above the terminal's top. Horizontally a
// terminal narrower than the screen shows the columns that hold the cursor:
// the first ones while the cursor stands among them, else a view panned
// right just far enough that the cursor's cell is on it.
class Window {
public:
    void resize(Terminal::Size size) {
        height_ = size.rows;
        width_ = size.columns;
    }
    int height() const { return height_; }
    int width() const { return width_; }

    int terminal_row(int row) const { return top_ + row; }
    int terminal_column(int column) const { return column - left_; }
    int row_at(int terminal_row) const { return terminal_row - top_; }
    bool shows_row(int row) const { return top_ + row >= 0 && top_ + row < height_; }
    bool shows(int row, int column) const {
        return shows_row(row) && column >= left_ && column < left_ + width_ && column < pc::columns;
    }
    // The machine columns on the terminal: first_column() up to end_column().
    int first_column() const { return left_; }
    int end_column() const { return std::min(pc::columns, left_ + width_); }

    // The machine's row stands on the terminal's row.
    void anchor(int row, int terminal_row) { top_ = terminal_row - row; }
    // Before the screen moves up by count rows: the window slides down
    // with them as far as the terminal has rows below it. Returns how far.
    int slide(int count) {
        int slid = std::clamp(height_ - pc::rows - top_, 0, count);
        top_ += slid;
        return slid;
    }
    // How many rows the terminal must scroll for the row to stand on its
    // bottom row or above; the window goes up with them.
    int lift_to_show(int row) {
        int below = std::max(0, top_ + row - (height_ - 1));
        top_ -= below;
        return below;
    }
    // Pans to the cursor's column; true when the view moved.
    bool pan_to(int column) {
        int left = std::max(0, std::min(column, pc::columns - 1) - width_ + 1);
        if (left == left_) return false;
        left_ = left;
        return true;
    }

private:
    int height_ = 0, width_ = 0;
    int top_ = 0, left_ = 0;
};

}  // namespace host
