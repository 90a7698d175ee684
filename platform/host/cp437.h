// Code page 437 as the PC's character generator draws it, in Unicode.
#pragma once

#include <cstdint>

namespace host {

constexpr int glyph_max = 3;  // every glyph lies in the Basic Multilingual Plane

// The glyph of a byte in UTF-8, control codes included (01h is a smiling
// face, 00h a blank), so no byte ever reaches a terminal as a control.
// Returns the number of bytes stored.
int utf8_glyph(uint8_t byte, char (&out)[glyph_max]);

// The nearest ASCII character to the glyph of a byte, for a terminal whose
// character set is not UTF-8: lines as '=', '-' and '|', box corners and
// crossings as '+', shades and blocks as '#', anything else as '?'.
char ascii_glyph(uint8_t byte);

// The byte whose glyph is a typed character; only characters outside ASCII,
// since ASCII arrives as itself.
bool cp437_byte(uint32_t code_point, uint8_t& byte);

}  // namespace host
