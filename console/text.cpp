// Text helpers: in place, in the caller's buffer, with 8-bit lengths.
#include "console/console.h"

#include <string.h>

namespace {

constexpr uint8_t longest_scan = 255;  // texts are shorter than this

// Index of the NUL, looking at no more than 255 bytes.
uint8_t text_length(const char* text) { return uint8_t(txt_length(text, longest_scan)); }

}  // namespace

uint16_t txt_length(const char* text, uint16_t limit) { return uint16_t(strnlen(text, limit)); }

bool txt_equal(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

uint16_t txt_count(const char* text, char ch) {
    uint8_t count = 0;
    for (uint8_t i = 0, n = text_length(text); i < n; ++i)
        if (text[i] == ch) ++count;
    return count;
}

void txt_cut_last(char* text, char ch) {
    scr_status = 1;
    uint8_t n = text_length(text);
    if (n == 0) return;
    scr_status = 2;
    for (uint8_t i = n; i-- > 0;) {
        if (text[i] == ch) {
            text[i] = '\0';
            scr_status = 0;
            return;
        }
    }
}

void txt_insert(char* text, char ch, uint16_t position, uint8_t limit) {
    scr_status = 1;
    uint8_t n = text_length(text);
    if (n >= limit || position > n) return;
    uint8_t shift = uint8_t(limit - n);
    for (uint16_t i = n + 1; i-- > position;) text[i + shift] = text[i];
    for (uint16_t i = position + shift; i-- > position;) text[i] = ch;
    scr_status = 0;
}

void txt_pad_left(char* text, char ch, uint8_t width) { txt_insert(text, ch, 0, width); }
