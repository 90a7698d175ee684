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

}  // namespace terminal
