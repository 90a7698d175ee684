// Code page 437, the character set of a US or Western European PC: the
// glyphs its character generator draws, DOS's upper-case table for it, and
// text between UTF-8 and its bytes. The drive, the host and the keyboard
// decoder all read it here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cp437 {

constexpr int glyph_max = 3;  // every glyph lies in the Basic Multilingual Plane

// The glyph of a byte in UTF-8, control codes included (01h is a smiling
// face, 00h a blank), so no byte ever reaches a terminal as a control.
// Returns the number of bytes stored.
int utf8_glyph(uint8_t byte, char (&out)[glyph_max]);

// The nearest ASCII character to the glyph of a byte, for a terminal whose
// character set is not UTF-8: lines as '=', '-' and '|', box corners and
// crossings as '+', shades and blocks as '#', anything else as '?'.
char ascii_glyph(uint8_t byte);

// The byte whose glyph is a character outside ASCII; ASCII is itself.
bool byte_of(uint32_t code_point, uint8_t& byte);

// The length of the well-formed UTF-8 sequence that text begins with, and
// its code point; 0 when it begins none (a stray continuation byte, an
// overlong form, a surrogate, past U+10FFFF, cut short).
size_t utf8_sequence(std::string_view text, uint32_t& code_point);

// The character of UTF-8 text that begins at its first byte, as the code
// page holds it: the bytes it takes, and its byte, or lacking when the code
// page has no such character. A byte that begins no well-formed sequence is
// a character of one byte, invalid.
struct Character {
    static constexpr int lacking = -1, invalid = -2;
    int byte;
    size_t length;
};
Character character_at(std::string_view text);  // text is not empty

// UTF-8 text in the code page's bytes, stored from out, which has room for
// text.size(): no character is longer in the code page. False at the first
// character the code page lacks (or byte of invalid UTF-8), which then is
// bad.
bool from_utf8(std::string_view text, char* out, size_t& length, std::string_view& bad);

// The code page's bytes as their glyphs in UTF-8.
std::string to_utf8(std::string_view bytes);

// DOS's upper-case table: a-z to A-Z, the small letters beyond ASCII to
// their capitals, and those whose capital the code page lacks to the plain
// capital letter (a grave to A). Every other byte is itself.
inline constexpr std::array<uint8_t, 256> upper_case = [] {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) table[size_t(b)] = uint8_t(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
    constexpr uint8_t small_to_capital[][2] = {
        {0x81, 0x9A},                                           // u diaeresis
        {0x82, 0x90},                                           // e acute
        {0x84, 0x8E}, {0x86, 0x8F}, {0x91, 0x92},               // a diaeresis, a ring, ae
        {0x87, 0x80},                                           // c cedilla
        {0x94, 0x99},                                           // o diaeresis
        {0xA4, 0xA5},                                           // n tilde
        {0x83, 'A'},  {0x85, 'A'},  {0xA0, 'A'},                // a circumflex, grave, acute
        {0x88, 'E'},  {0x89, 'E'},  {0x8A, 'E'},                // e circumflex, diaeresis, grave
        {0x8B, 'I'},  {0x8C, 'I'},  {0x8D, 'I'},  {0xA1, 'I'},  // i diaeresis, circumflex, grave, acute
        {0x93, 'O'},  {0x95, 'O'},  {0xA2, 'O'},                // o circumflex, grave, acute
        {0x96, 'U'},  {0x97, 'U'},  {0xA3, 'U'},                // u circumflex, grave, acute
        {0x98, 'Y'},                                            // y diaeresis
    };
    for (auto [small, capital] : small_to_capital) table[small] = capital;
    return table;
}();

constexpr uint8_t upper(uint8_t byte) { return upper_case[byte]; }

}  // namespace cp437
