#include "platform/host/escape.h"

#include <cstdint>

namespace host {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
constexpr char32_t last_c1 = 0x9F;

void put_hex(std::string& text, uint8_t byte) {
    text += "\\x";
    text += hex_digits[byte >> 4];
    text += hex_digits[byte & 0xF];
}

bool continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of text, its
// code point in point; 0 when the bytes there begin none (a stray
// continuation byte, an overlong form, a surrogate, past U+10FFFF, cut
// short).
size_t sequence_at(std::string_view text, char32_t& point) {
    auto lead = uint8_t(text[0]);
    size_t length;
    char32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, least = 0x80, point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, least = 0x800, point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, least = 0x10000, point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        auto byte = uint8_t(text[i]);
        if (!continuation(byte)) return 0;
        point = point << 6 | (byte & 0x3F);
    }
    bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    if (point < least || surrogate || point > 0x10FFFF) return 0;
    return length;
}

}  // namespace

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto byte = uint8_t(text[i]);
        char32_t point = byte;
        size_t length = byte < 0x80 ? 1 : sequence_at(text.substr(i), point);
        if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\\') {
            out += "\\\\";
        } else if (length == 0) {
            put_hex(out, byte);  // the bytes after it are looked at anew
            length = 1;
        } else if (point < 0x20 || (point >= 0x7F && point <= last_c1)) {
            for (size_t k = 0; k < length; ++k) put_hex(out, uint8_t(text[i + k]));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace host
