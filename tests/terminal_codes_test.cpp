#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/codepage/cp437.h"
#include "platform/host/screen.h"
#include "platform/host/terminal.h"

namespace {

// The returned length bounds the string, so the buffer needs no terminator; the call has filled it
// before the constructor reads it.
std::string glyph(uint8_t byte) {
    char out[cp437::glyph_max];
    return std::string(out, size_t(cp437::utf8_glyph(byte, out)));
}

std::string sgr(uint8_t attribute) {
    char out[host::sgr_max];
    return std::string(out, size_t(host::sgr_for(attribute, out)));
}

TEST(Glyphs, BytesShowAsThePcDrawsThem) {
    const std::pair<uint8_t, const char*> samples[] = {
        {0x00, " "}, {0x01, "☺"}, {0x02, "☻"}, {0x07, "•"}, {0x08, "◘"}, {0x0A, "◙"},      {0x0D, "♪"},
        {0x1B, "←"}, {0x1F, "▼"}, {0x20, " "}, {0x41, "A"}, {0x7E, "~"}, {0x7F, "⌂"},      {0x80, "Ç"},
        {0x84, "ä"}, {0x9E, "₧"}, {0xB0, "░"}, {0xB3, "│"}, {0xC9, "╔"}, {0xCD, "═"},      {0xDB, "█"},
        {0xE1, "ß"}, {0xE6, "µ"}, {0xF9, "∙"}, {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00a0"},
    };
    for (auto [byte, text] : samples) EXPECT_EQ(glyph(byte), text) << int(byte);
}

TEST(Glyphs, NoByteReachesTheTerminalAsAControl) {
    for (int b = 0; b < 256; ++b) {
        std::string g = glyph(uint8_t(b));
        ASSERT_FALSE(g.empty());
        // Plain char may be signed: without the cast a lead byte such as C2h would compare as
        // negative.
        uint8_t first = uint8_t(g[0]);
        EXPECT_TRUE(first >= 0x20 && first != 0x7F) << b;
        // UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F. The no-break space of FFh is C2 A0 and
        // just passes.
        bool c1_control = first == 0xC2 && uint8_t(g[1]) < 0xA0;  // U+0080-U+009F
        EXPECT_FALSE(c1_control) << b;
    }
}

TEST(Glyphs, EveryByteButTheBlanksHasAGlyphOfItsOwn) {
    std::set<std::string> seen;
    // Starting at 1 leaves 255 bytes, so a set of 255 means no two share a glyph.
    for (int b = 1; b < 256; ++b) seen.insert(glyph(uint8_t(b)));
    EXPECT_EQ(seen.size(), 255u);  // only 00h shares the blank with 20h
}

TEST(Glyphs, TypedCharactersOutsideAsciiGiveTheirByteBack) {
    for (int b = 0x01; b < 256; ++b) {
        // Printable ASCII is one byte long and would break the decoding below; 7Fh stays in, as it
        // shows a house.
        if (b >= 0x20 && b < 0x7F) continue;
        std::string g = glyph(uint8_t(b));
        // Joins the payload bits of two or three UTF-8 bytes: C3 87 gives 3 << 6 | 7 = C7h, the Ç
        // of byte 80h. The masks also drop any sign extension.
        uint32_t cp = g.size() == 2 ? (g[0] & 0x1F) << 6 | (g[1] & 0x3F)
                                    : (g[0] & 0x0F) << 12 | (g[1] & 0x3F) << 6 | (g[2] & 0x3F);
        uint8_t back = 0;
        ASSERT_TRUE(cp437::byte_of(cp, back)) << b;
        EXPECT_EQ(back, b);
    }
    uint8_t ascii = 0, none;
    EXPECT_TRUE(cp437::byte_of('A', ascii));
    EXPECT_EQ(ascii, 'A');
    EXPECT_FALSE(cp437::byte_of(0x20AC, none));  // the euro sign came after code page 437
}

// A terminal whose character set is not UTF-8.
TEST(Glyphs, AsciiStandInsAreTheNearestCharacter) {
    const std::pair<uint8_t, char> samples[] = {
        {0x41, 'A'}, {0x20, ' '}, {0x00, ' '}, {0x7E, '~'}, {0xCD, '='}, {0xC4, '-'}, {0xB3, '|'}, {0xBA, '|'},
        {0xC9, '+'}, {0xBB, '+'}, {0xDA, '+'}, {0xC5, '+'}, {0xB0, '#'}, {0xB2, '#'}, {0xDB, '#'}, {0xDC, '#'},
        {0xFE, '#'}, {0x01, '?'}, {0x0A, '?'}, {0x7F, '?'}, {0x81, '?'}, {0xE1, '?'}, {0xFF, ' '},
    };
    for (auto [byte, ascii] : samples) EXPECT_EQ(cp437::ascii_glyph(byte), ascii) << int(byte);
    // The table covers a few bytes; this holds all 256 to printable ASCII.
    for (int b = 0; b < 256; ++b) {
        char c = cp437::ascii_glyph(uint8_t(b));
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << b;
    }
}

TEST(Terminals, OnlyANamedTerminalOtherThanDumbPlacesItsCursor) {
    EXPECT_FALSE(host::can_place_cursor(nullptr));
    EXPECT_FALSE(host::can_place_cursor(""));
    EXPECT_FALSE(host::can_place_cursor("dumb"));
    EXPECT_TRUE(host::can_place_cursor("xterm-256color"));
    EXPECT_TRUE(host::can_place_cursor("linux"));
}

TEST(Colours, AttributesMapByColourName) {
    // Bits 0-2 are the foreground, bit 3 its brightness, bits 4-6 the background, bit 7 blinking.
    // Red and blue swap places between the PC's numbering and the terminal's, so 1 becomes 34 and
    // 4 becomes 31. CEh is blink, background 4 (41) and bright 6 (93). The leading 0 clears an
    // earlier blink.
    const std::pair<uint8_t, const char*> samples[] = {
        {0x07, "\x1b[0;37;40m"},    // light grey on black
        {0x00, "\x1b[0;30;40m"},    // black
        {0x01, "\x1b[0;34;40m"},    // blue
        {0x02, "\x1b[0;32;40m"},    // green
        {0x03, "\x1b[0;36;40m"},    // cyan
        {0x04, "\x1b[0;31;40m"},    // red
        {0x05, "\x1b[0;35;40m"},    // magenta
        {0x06, "\x1b[0;33;40m"},    // brown
        {0x08, "\x1b[0;90;40m"},    // dark grey
        {0x09, "\x1b[0;94;40m"},    // light blue
        {0x0E, "\x1b[0;93;40m"},    // yellow
        {0x0F, "\x1b[0;97;40m"},    // white
        {0x4F, "\x1b[0;97;41m"},    // white on red
        {0x1F, "\x1b[0;97;44m"},    // white on blue
        {0x2F, "\x1b[0;97;42m"},    // white on green
        {0x5F, "\x1b[0;97;45m"},    // white on magenta
        {0x30, "\x1b[0;30;46m"},    // black on cyan
        {0x60, "\x1b[0;30;43m"},    // black on brown
        {0x70, "\x1b[0;30;47m"},    // black on light grey
        {0xCE, "\x1b[0;93;41;5m"},  // blinking yellow on red
        {0xCB, "\x1b[0;96;41;5m"},  // blinking light cyan on red
        {0xFF, "\x1b[0;97;47;5m"},
    };
    for (auto [attribute, text] : samples) EXPECT_EQ(sgr(attribute), text) << int(attribute);
}

}  // namespace
