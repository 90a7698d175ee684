// Code page 437 between UTF-8 and its bytes, and DOS's upper-case table.
#include "platform/codepage/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bytes_of(std::string_view utf8) {
    std::string bytes(utf8.size(), '\0');
    size_t length = 0;
    std::string_view bad;
    EXPECT_TRUE(cp437::from_utf8(utf8, bytes.data(), length, bad)) << utf8;
    bytes.resize(length);
    return bytes;
}

// Every byte's glyph is that byte again, but 00h, whose blank is 20h's.
TEST(CodePage, EveryGlyphGivesItsByteBack) {
    for (int b = 1; b < 256; ++b) {
        std::string byte(1, char(b));
        EXPECT_EQ(bytes_of(cp437::to_utf8(byte)), byte) << b;
    }
    EXPECT_EQ(cp437::to_utf8(std::string(1, '\0')), " ");
}

TEST(CodePage, TheUpperCaseTableIsDossOwn) {
    const std::pair<const char*, const char*> cases[] = {
        {"abcxyz", "ABCXYZ"},     {"äéüöåæçñ", "ÄÉÜÖÅÆÇÑ"}, {"àâá", "AAA"},   {"èêë", "EEE"},
        {"ìîïí", "IIII"},         {"òôó", "OOO"},           {"ùûú", "UUU"},   {"ÿ", "Y"},
        {"ÄÉÜÖÅÆÇÑ", "ÄÉÜÖÅÆÇÑ"}, {"ßµ£¥ƒ", "ßµ£¥ƒ"},       {"απσΣ", "απσΣ"}, {"½«»░═█", "½«»░═█"},
    };
    for (auto [small, capital] : cases) {
        std::string text = bytes_of(small);
        for (char& c : text) c = char(cp437::upper(uint8_t(c)));
        EXPECT_EQ(cp437::to_utf8(text), capital) << small;
    }
    int changed = 0;
    for (int b = 0; b < 256; ++b) {
        uint8_t u = cp437::upper(uint8_t(b));
        EXPECT_EQ(cp437::upper(u), u) << b;  // a capital stays
        changed += u != b;
    }
    EXPECT_EQ(changed, 26 + 8 + 17);  // a-z, the eight pairs, the seventeen without a capital
}

// A byte that begins no well-formed sequence is one character the code
// page lacks; a well-formed one the code page lacks is a character whole.
TEST(CodePage, InvalidUtf8IsACharacterAByte) {
    struct Case {
        std::string text;
        int byte;
        size_t length;
    };
    using C = cp437::Character;
    for (const Case& c :
         {Case{"A", 'A', 1}, Case{"\xC3\xA4", 0x84, 2}, Case{"\xE2\x95\x90", 0xCD, 3},
          Case{"\xF0\x9F\x98\x80", C::lacking, 4}, Case{"\xC5\x81", C::lacking, 2}, Case{"\xC2\x85", C::lacking, 2},
          Case{"\xC3", C::invalid, 1}, Case{"\xC3(", C::invalid, 1}, Case{"\xA4", C::invalid, 1},
          Case{"\xC0\xAF", C::invalid, 1}, Case{"\xE0\x80\xAF", C::invalid, 1}, Case{"\xED\xA0\x80", C::invalid, 1},
          Case{"\xF4\x90\x80\x80", C::invalid, 1}, Case{"\xFF", C::invalid, 1}}) {
        C got = cp437::character_at(c.text);
        EXPECT_EQ(got.byte, c.byte) << c.text;
        EXPECT_EQ(got.length, c.length) << c.text;
    }
}

TEST(CodePage, TextWithACharacterTheCodePageLacksNamesIt) {
    char out[16];
    size_t length;
    std::string_view bad;
    std::string text = "Łódź";
    EXPECT_FALSE(cp437::from_utf8(text, out, length, bad));
    EXPECT_EQ(bad, "Ł");
    text = "ab\xFF";
    EXPECT_FALSE(cp437::from_utf8(text, out, length, bad));
    EXPECT_EQ(bad, "\xFF");
}

}  // namespace
