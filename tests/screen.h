// What a headless run left on its screen, read cell by cell: a text and its
// attribute from a cell on, blanks, whole rows, the cursor. Every failure
// names the column and row it is about; attributes are shown in hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/headless/headless.h"

namespace screen {

constexpr uint8_t blank_attr = 0x07;  // of a cleared cell: light grey on black

// Consecutive cells of a video memory from a position, going on in column 1
// of the next row; of the memory the run's mode shows when given a run.
struct Cells {
    std::string text, attrs;
};
Cells cells(const std::vector<uint8_t>& memory, int column, int row, size_t length);
Cells cells(const headless::Result& r, int column, int row, size_t length);

// The screen's cells of a video memory, without what lies past them.
std::vector<uint8_t> screen_of(const std::vector<uint8_t>& memory);

// Attributes as two hex digits each, for messages.
std::string hex(const std::string& attrs);

void expect_text(const headless::Result& r, int column, int row, const std::string& text, uint8_t attr);
void expect_blank(const headless::Result& r, int column, int row, size_t length);
void expect_blank_to_the_end(const headless::Result& r, int column, int row);
void expect_cursor(const headless::Result& r, int column, int row);

// A text and its attribute from a column; column `follows` goes on right
// after the span before.
struct Span {
    int column;
    std::string text;
    uint8_t attr;
};
constexpr int follows = 0;

// Blanks in an attribute from one column to another.
Span fill(int from, int to, uint8_t attr);

// The whole row: the spans where they stand, blanks everywhere else.
void expect_row(const headless::Result& r, int row, const std::vector<Span>& spans);

}  // namespace screen
