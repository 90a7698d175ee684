#include "platform/host/lines.h"

#include <algorithm>

#include "platform/codepage/cp437.h"
#include "platform/posix/posix.h"

namespace host {

namespace {

// Cells that show nothing: a blank, and the NUL drawn as one.
bool blank(uint8_t ch) { return ch == ' ' || ch == 0; }

}  // namespace

int Lines::cursor_row() const {
    uint8_t row, column;
    machine_->cursor(0, row, column);
    return std::min(int(row), pc::rows - 1);
}

std::string Lines::text_of(int row, int end_column) const {
    const uint8_t* cells = machine_->screen() + row * pc::row_bytes;
    while (end_column > 0 && blank(cells[(end_column - 1) * 2])) --end_column;
    std::string text;
    for (int column = 0; column < end_column; ++column) {
        char glyph[cp437::glyph_max];
        text.append(glyph, size_t(cp437::utf8_glyph(cells[column * 2], glyph)));
    }
    return text;
}

void Lines::write(const std::string& text) const {
    if (!terminal_) {
        posix::write_all(fd_, text.data(), text.size());
        return;
    }
    terminal_->write_batch(text.data(), text.size(), !text.empty() && text.back() == '\n');
}

// A row shown as far as the cursor gets the rest of it; one changed since
// gets a line of its own.
void Lines::send(int row) {
    std::string text = text_of(row, pc::columns);
    if (row != prompt_row_) {
        write(text + '\n');
        return;
    }
    prompt_row_ = -1;
    if (text.compare(0, prompt_.size(), prompt_) == 0) {
        write(text.substr(prompt_.size()) + '\n');
    } else {
        write('\n' + text + '\n');
    }
}

void Lines::send_above(int end_row) {
    for (; next_ < end_row; ++next_) send(next_);
}

void Lines::scrolled(int count) {
    if (!machine_) return;
    send_above(std::min(count, int(pc::rows)));  // the rows that leave the screen
    next_ = std::max(next_ - count, 0);
    if (prompt_row_ >= 0) prompt_row_ -= count;
    held_ = true;
    machine_->cursor(0, held_row_, held_column_);
}

void Lines::changed() {
    if (!machine_) return;
    if (held_) {
        uint8_t row, column;
        machine_->cursor(0, row, column);
        if (row == held_row_ && column == held_column_) return;
        held_ = false;
    }
    send_above(cursor_row());
}

void Lines::present() {
    if (!machine_) return;
    if (terminal_) serve_terminal();
    held_ = false;
    int row = cursor_row();
    send_above(row);
    if (!terminal_ || prompt_row_ == row || row < next_) return;
    uint8_t at_row, column;
    machine_->cursor(0, at_row, column);
    std::string text = text_of(row, std::min(int(column), pc::columns));
    if (text.empty()) return;
    prompt_row_ = row;
    prompt_ = text;
    write(text);
}

void Lines::bell() {
    if (terminal_) terminal_->write_bell();
}

// Lines are not drawn again: a stop hands the terminal back between two of
// them, and a resume or a resize asks for nothing.
void Lines::serve_terminal() {
    terminal_->take_redraw();
    if (terminal_->stop_asked()) terminal_->stop();
}

void Lines::finish() {
    if (!machine_) return;
    held_ = false;
    int row = cursor_row();
    send_above(row);
    if (next_ == row && (row == prompt_row_ || !text_of(row, pc::columns).empty())) send_above(row + 1);
}

}  // namespace host
