#include "tests/terminal/layout.h"

#include <algorithm>

namespace terminal {

namespace {

// The first `cells` characters of a UTF-8 text.
std::string cut(const std::string& utf8, int cells) {
    std::string out;
    size_t i = 0;
    for (int n = 0; n < cells && i < utf8.size(); ++n) do
            out += utf8[i++];
        while (i < utf8.size() && (utf8[i] & 0xC0) == 0x80);
    return out;
}

int length(const std::string& utf8) { return int(code_points(utf8).value_or(U"").size()); }

}  // namespace

int scrolled(int cursor_row, int lines, int rows) { return std::max(0, cursor_row + lines - rows); }

int first_row(int cursor_row, int lines, int rows) { return cursor_row - scrolled(cursor_row, lines, rows); }

void expect_lines(const Terminal& t, int first, const std::vector<Line>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        int row = first + int(i);
        int column = 1;
        for (auto& span : lines[i]) {
            if (span.column != follows) column = span.column;
            int room = t.columns - column + 1;
            if (room > 0) {
                EXPECT_TRUE(shows(t, column, row, cut(span.text, room), span.colour)) << "line " << i + 1;
            }
            column += length(span.text);
        }
        if (column <= t.columns) {
            int rest = t.columns - column + 1;
            EXPECT_EQ(t.text(column, row, rest), std::string(size_t(rest), ' ')) << "rest of row " << row;
        }
    }
}

}  // namespace terminal
