/*
 * Reads cells out of a run's video memory and compares them with what a test expects. Both forms
 * of cells() come down to one loop that splits character and attribute bytes, and the expectations
 * build on it. Attributes are compared as hex text, so a failure prints readable digits.
 */
#include "tests/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace screen {

Cells cells(const std::vector<uint8_t>& memory, int column, int row, size_t length) {
    Cells out;
    for (size_t i = 0; i < length; ++i) {
        // Positions count from 1: with 80 columns, column 3 of row 2 is cell 80 + 2 = 82, bytes
        // 164 and 165. A range past the memory's end makes at() throw.
        size_t cell = size_t(row - 1) * pc::columns + size_t(column - 1) + i;
        out.text += char(memory.at(cell * 2));
        out.attrs += char(memory.at(cell * 2 + 1));
    }
    return out;
}

Cells cells(const headless::Result& r, int column, int row, size_t length) {
    return cells(r.shown(), column, row, length);
}

std::vector<uint8_t> screen_of(const std::vector<uint8_t>& memory) {
    return {memory.begin(), memory.begin() + std::min(memory.size(), size_t(pc::screen_bytes))};
}

std::string hex(const std::string& attrs) {
    std::string out;
    char b[4];
    // As unsigned char, 0x87 prints as 87; a signed char would be widened with its sign and print
    // more digits.
    for (unsigned char a : attrs) {
        std::snprintf(b, sizeof b, "%02X ", a);
        out += b;
    }
    return out;
}

void expect_text(const headless::Result& r, int column, int row, const std::string& text, uint8_t attr) {
    Cells got = cells(r, column, row, text.size());
    EXPECT_EQ(got.text, text) << "at column " << column << ", row " << row;
    EXPECT_EQ(hex(got.attrs), hex(std::string(text.size(), char(attr)))) << "at column " << column << ", row " << row;
}

void expect_blank(const headless::Result& r, int column, int row, size_t length) {
    Cells got = cells(r, column, row, length);
    EXPECT_EQ(got.text, std::string(length, ' ')) << "from column " << column << ", row " << row;
    EXPECT_EQ(hex(got.attrs), hex(std::string(length, char(blank_attr))))
        << "from column " << column << ", row " << row;
}

void expect_blank_to_the_end(const headless::Result& r, int column, int row) {
    // From column 71 of row 25 this is 80 * 1 - 70 = 10 cells.
    expect_blank(r, column, row, size_t(pc::columns * (pc::rows - row + 1) - (column - 1)));
}

void expect_cursor(const headless::Result& r, int column, int row) {
    EXPECT_EQ(r.cursor_column, column) << "cursor's column";
    EXPECT_EQ(r.cursor_row, row) << "cursor's row";
}

// Both ends are included: fill(3, 5, a) is three blanks.
Span fill(int from, int to, uint8_t attr) { return {from, std::string(size_t(to - from + 1), ' '), attr}; }

void expect_row(const headless::Result& r, int row, const std::vector<Span>& spans) {
    std::string text(pc::columns, ' '), attrs(pc::columns, char(blank_attr));
    int column = 1;
    for (auto& s : spans) {
        // Columns count from 1, so 0 is free to mean going on where the last span ended. A span
        // placed over an earlier one replaces its cells.
        if (s.column != follows) column = s.column;
        // Text past the last column is dropped, not carried into the next row.
        for (size_t i = 0; i < s.text.size() && column <= pc::columns; ++i, ++column) {
            text[size_t(column - 1)] = s.text[i];
            attrs[size_t(column - 1)] = char(s.attr);
        }
    }
    Cells got = cells(r, 1, row, pc::columns);
    EXPECT_EQ(got.text, text) << "row " << row;
    EXPECT_EQ(hex(got.attrs), hex(attrs)) << "attributes of row " << row << ": \"" << got.text << "\"";
}

}  // namespace screen
