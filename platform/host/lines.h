// The screen as lines of plain text, where it cannot be drawn: on standard
// error when there is no terminal, so that a run from cron, CI or a pipe is
// never silent, and on a terminal that cannot place its cursor. Each row is
// sent as a line once the cursor has left it (by a line break or a scroll),
// and at the end the rows from the last one sent up to the cursor's: glyphs
// in UTF-8, trailing blanks dropped, no colours, no control sequences.
#pragma once

#include <string>

#include "platform/host/terminal.h"
#include "platform/machine/machine.h"

namespace host {

class Lines : public pc::Display {
public:
    // Where there is no terminal.
    explicit Lines(int fd) : fd_(fd) {}
    // On a terminal, the row the cursor stands on is shown as far as the
    // cursor before the program waits, so that a question can be read
    // before it is answered; the rest of that row follows once the cursor
    // leaves it. The bell rings there too, and Ctrl+Z stops between lines.
    explicit Lines(Terminal& terminal) : terminal_(&terminal) {}

    void attach(const pc::Machine& m) { machine_ = &m; }

    void scrolled(int count) override;
    void changed() override;
    void present() override;
    void bell() override;

    // The run is over: the rows not yet sent, up to the cursor's.
    void finish();

private:
    int cursor_row() const;
    void send_above(int end_row);
    void send(int row);
    std::string text_of(int row, int end_column) const;
    void write(const std::string& text) const;
    void serve_terminal();

    int fd_ = -1;
    Terminal* terminal_ = nullptr;
    const pc::Machine* machine_ = nullptr;
    int next_ = 0;  // the first row not yet sent
    // A scroll moves the rows under a cursor that has not moved yet: what it
    // left is told only once it moves again, or the program waits.
    bool held_ = false;
    uint8_t held_row_ = 0, held_column_ = 0;
    int prompt_row_ = -1;  // the row shown as far as the cursor, -1 for none
    std::string prompt_;   // what of it was shown
};

}  // namespace host
