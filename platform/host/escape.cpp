/*
 * Walks the text one character at a time, copying printable ones whole and spelling the rest out
 * in ASCII.
 */
#include "platform/host/escape.h"

#include <cstdint>

#include "platform/codepage/cp437.h"

namespace host {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
constexpr uint32_t last_c1 = 0x9F;

void put_hex(std::string& text, uint8_t byte) {
    text += "\\x";
    text += hex_digits[byte >> 4];
    text += hex_digits[byte & 0xF];
}

}  // namespace

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto byte = uint8_t(text[i]);
        uint32_t point = byte;
        // ASCII is its own code point; otherwise the decoder sets point, and length 0 marks an
        // invalid sequence.
        size_t length = byte < 0x80 ? 1 : cp437::utf8_sequence(text.substr(i), point);
        // Tested before the control range, which would turn a tab into \x09.
        if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\\') {
            // Doubled, so a literal \x41 in the text cannot pass for an escaped byte.
            out += "\\\\";
        } else if (length == 0) {
            put_hex(out, byte);  // the bytes after it are looked at anew
            length = 1;
        } else if (point < 0x20 || (point >= 0x7F && point <= last_c1)) {
            // Byte by byte, not by code point: U+0085 becomes \xC2\x85.
            for (size_t k = 0; k < length; ++k) put_hex(out, uint8_t(text[i + k]));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace host
