/*
 * One 256-entry table of code points drives every conversion here, in both directions. Byte to
 * text reads it by index: utf8_glyph encodes the entry as UTF-8, ascii_glyph reduces it to one
 * plain character, and to_utf8 strings the former together. Text to byte goes through a sorted
 * inverse built from the same table at compile time: from_utf8 calls character_at, which decodes
 * with utf8_sequence and looks the result up with byte_of. Nothing here changes at run time, so
 * the calls need no order or setup.
 */
#include "platform/codepage/cp437.h"

#include <algorithm>

namespace cp437 {

namespace {

// 20h-7Eh are ASCII; the rest are the PC's own shapes.
constexpr uint16_t unicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr uint32_t first_non_ascii = 0x80;
constexpr uint16_t box_first = 0x2500, box_last = 0x257F;
constexpr uint16_t blocks_first = 0x2580, blocks_last = 0x259F;  // shades among them
constexpr uint16_t black_square = 0x25A0, no_break_space = 0x00A0;

// The glyphs outside ASCII in the order of their code points, each with its
// byte, to be found by halves.
struct Glyph {
    uint16_t code_point;
    uint8_t byte;
};
// Counted from the table so the inverse is exactly filled; a spare slot would hold code point 0
// and sort to the front. Byte 00h is not counted, since its glyph is the plain space.
constexpr size_t non_ascii_glyphs = [] {
    size_t n = 0;
    for (uint16_t u : unicode) n += u >= first_non_ascii;
    return n;
}();
constexpr std::array<Glyph, non_ascii_glyphs> by_code_point = [] {
    std::array<Glyph, non_ascii_glyphs> glyphs{};
    size_t n = 0;
    for (int b = 0; b < 256; ++b)
        if (unicode[b] >= first_non_ascii) glyphs[n++] = {unicode[b], uint8_t(b)};
    // byte_of searches by halves, which works only on this order.
    std::sort(glyphs.begin(), glyphs.end(), [](Glyph a, Glyph b) { return a.code_point < b.code_point; });
    return glyphs;
}();

}  // namespace

// Reads the first byte unchecked, so text must not be empty. The lead byte fixes the length and
// gives the top bits of the code point. It handles multi-byte sequences; character_at settles
// ASCII before calling. After a return of 0, code_point may be unset or half built.
size_t utf8_sequence(std::string_view text, uint32_t& code_point) {
    auto byte = [&](size_t i) { return uint8_t(text[i]); };
    uint8_t lead = byte(0);
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F;
        // The narrowed ranges keep out values that the lead byte alone would let through: E0 9F BF
        // would be an overlong 7FFh, ED A0 80 the surrogate D800h, F0 8F BF BF an overlong FFFFh
        // and F4 90 80 80 would be 110000h.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size is tested first, so that the second byte is not read past the end of a cut text.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Six bits join per byte: E2 95 90 goes from 2h to 95h to 2550h.
        code_point = code_point << 6 | (byte(i) & 0x3F);
    }
    return length;
}

// Stores no terminating zero. Byte 82h has code point E9h and gives C3 A9.
int utf8_glyph(uint8_t byte, char (&out)[glyph_max]) {
    uint16_t u = unicode[byte];
    if (u < 0x80) {
        out[0] = char(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = char(0xC0 | u >> 6);
        out[1] = char(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = char(0xE0 | u >> 12);
    out[1] = char(0x80 | (u >> 6 & 0x3F));
    out[2] = char(0x80 | (u & 0x3F));
    return 3;
}

char ascii_glyph(uint8_t byte) {
    uint16_t u = unicode[byte];
    if (u < first_non_ascii) return char(u);
    // These cases must come before the range tests below, which would turn the straight lines into
    // '+'.
    switch (u) {
    case 0x2550:
        return '=';  // double horizontal
    case 0x2500:
        return '-';
    case 0x2502:
    case 0x2551:
        return '|';
    case no_break_space:
        return ' ';
    // Lies just past blocks_last, so the block range does not catch it.
    case black_square:
        return '#';
    }
    if (u >= box_first && u <= box_last) return '+';  // corners, tees and crossings
    if (u >= blocks_first && u <= blocks_last) return '#';
    return '?';
}

// Control codes pass through as themselves, so U+0001 and U+263A both give 01h. On false, byte is
// left as it was.
bool byte_of(uint32_t code_point, uint8_t& byte) {
    if (code_point < first_non_ascii) {
        byte = uint8_t(code_point);
        return true;
    }
    auto at = std::lower_bound(by_code_point.begin(), by_code_point.end(), code_point,
                               [](Glyph g, uint32_t cp) { return g.code_point < cp; });
    // The search stops at the first code point not below the one sought, which may be a different
    // one.
    if (at == by_code_point.end() || at->code_point != code_point) return false;
    byte = at->byte;
    return true;
}

Character character_at(std::string_view text) {
    auto lead = uint8_t(text[0]);
    if (lead < first_non_ascii) return {lead, 1};
    uint32_t code_point;
    size_t length = utf8_sequence(text, code_point);
    // Taking one byte lets a caller go on at the next, which may begin a good character.
    if (length == 0) return {Character::invalid, 1};
    uint8_t byte;
    return {byte_of(code_point, byte) ? byte : Character::lacking, length};
}

// On failure length counts the bytes already stored, and bad points into text, so it lasts only as
// long as the text does.
bool from_utf8(std::string_view text, char* out, size_t& length, std::string_view& bad) {
    length = 0;
    for (size_t at = 0; at < text.size();) {
        Character c = character_at(text.substr(at));
        // Lacking and invalid are both negative, apart from every real byte.
        if (c.byte < 0) {
            bad = text.substr(at, c.length);
            return false;
        }
        out[length++] = char(c.byte);
        at += c.length;
    }
    return true;
}

std::string to_utf8(std::string_view bytes) {
    std::string text;
    // Only a first guess: a glyph outside ASCII takes two or three bytes, and the string grows for
    // them.
    text.reserve(bytes.size());
    for (char b : bytes) {
        char glyph[glyph_max];
        text.append(glyph, size_t(utf8_glyph(uint8_t(b), glyph)));
    }
    return text;
}

}  // namespace cp437
