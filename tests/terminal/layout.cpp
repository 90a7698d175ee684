/*
 * Compares what a terminal shows with the rows a test expects, either as coloured spans placed by
 * column or as plain text wrapped at the terminal's width. Rows and columns count from 1, and
 * scrolled and first_row work out where output begins once it has pushed the screen up.
 */
#include "tests/terminal/layout.h"

#include <algorithm>

namespace terminal {

namespace {

// The first `cells` characters of a UTF-8 text.
std::string cut(const std::string& utf8, int cells) {
    std::string out;
    size_t i = 0;
    // Copies a lead byte, then its continuation bytes (10xxxxxx), so a character is never split.
    for (int n = 0; n < cells && i < utf8.size(); ++n) do
            out += utf8[i++];
        while (i < utf8.size() && (utf8[i] & 0xC0) == 0x80);
    return out;
}

int length(const std::string& utf8) { return int(code_points(utf8).value_or(U"").size()); }

}  // namespace

// From row 20 of 24, ten lines scroll 20 + 10 - 24 = 6 rows and so begin at row 14; three lines
// scroll none.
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
            // Advances by the full length, not the cut one, so a span past the edge also skips the
            // check for blanks.
            column += length(span.text);
        }
        if (column <= t.columns) {
            int rest = t.columns - column + 1;
            EXPECT_EQ(t.text(column, row, rest), std::string(size_t(rest), ' ')) << "rest of row " << row;
        }
    }
}

int first_row_starting(const Terminal& t, const std::string& text) {
    for (int row = 1; row <= t.rows; ++row)
        if (t.text(1, row, length(text)) == text) return row;
    // Rows start at 1, so 0 means no match.
    return 0;
}

std::string drive_line(const std::string& root, const std::string& more) {
    return "zaptree: drive C: is " + root + " (the whole volume of the working directory)" + more;
}

int rows_of(const Terminal& t, const std::string& text) { return int(wrapped(t, text).size()); }

std::vector<std::string> wrapped(const Terminal& t, const std::string& text) {
    std::vector<std::string> rows;
    // At 80 columns, 200 characters give rows of 80, 80 and 40. Empty text still gives one empty
    // row.
    for (size_t from = 0; from < text.size() || rows.empty(); from += size_t(t.columns))
        rows.push_back(text.substr(from, size_t(t.columns)));  // the drive's lines are ASCII
    return rows;
}

void expect_wrapped(const Terminal& t, int first, const std::string& text) {
    std::vector<std::string> rows = wrapped(t, text);
    for (size_t i = 0; i < rows.size(); ++i) {
        int row = first + int(i);
        EXPECT_TRUE(shows(t, 1, row, rows[i], {default_fg, default_bg, false})) << "row " << i + 1 << " of " << text;
        int rest = t.columns - int(rows[i].size());
        if (rest > 0) {
            EXPECT_EQ(t.text(int(rows[i].size()) + 1, row, rest), std::string(size_t(rest), ' '));
        }
    }
}

}  // namespace terminal
