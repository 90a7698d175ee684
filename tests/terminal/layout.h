// Expected screen lines: the 80 x 25 screen lies on the terminal's bottom
// rows (or from the cursor's row down on a tall terminal), so a run that
// prints lines from the cursor's row ends up where a plain terminal would
// have put them, scrolled when they reach the bottom.
#pragma once

#include <string>
#include <vector>

#include "tests/terminal/terminal.h"

namespace terminal {

constexpr int follows = 0;  // a span's column: right after the span before it

struct Span {
    int column;
    std::string text;  // UTF-8
    Colour colour;
};

using Line = std::vector<Span>;

// Terminal row of the first of `lines` lines printed from the cursor's row
// when the run ends with the cursor on a fresh row below them.
int first_row(int cursor_row, int lines, int rows);
// How far the terminal scrolled for them: earlier rows move up by this much.
int scrolled(int cursor_row, int lines, int rows);

// Each line on its row from `first` on, cut at the terminal's width, and
// nothing else on those rows.
void expect_lines(const Terminal& t, int first, const std::vector<Line>& lines);

// The first row that begins with the text, 0 when none does.
int first_row_starting(const Terminal& t, const std::string& text);

// zaptree's line naming its drive before the screen, as a confined run
// whose C: is the volume of its working directory, a tmpfs at root, says it.
std::string drive_line(const std::string& root, const std::string& more = "");
// The rows a line of plain text takes on the terminal, wrapped at its width,
// and their texts.
int rows_of(const Terminal& t, const std::string& text);
std::vector<std::string> wrapped(const Terminal& t, const std::string& text);
// The text wrapped from column 1 of row first on, in the terminal's own
// colours, and nothing after it on its last row.
void expect_wrapped(const Terminal& t, int first, const std::string& text);

}  // namespace terminal
