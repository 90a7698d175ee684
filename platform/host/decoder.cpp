#include "platform/host/decoder.h"

#include <cstddef>

#include "platform/host/cp437.h"
#include "platform/machine/machine.h"

namespace host {

namespace {

constexpr uint8_t esc = 0x1B;
constexpr uint16_t key_esc = 0x011B;

constexpr uint8_t scan_f1 = 0x3B, scan_f2 = 0x3C, scan_f3 = 0x3D, scan_f4 = 0x3E, scan_f5 = 0x3F;
constexpr uint8_t scan_f6 = 0x40, scan_f7 = 0x41, scan_f8 = 0x42, scan_f9 = 0x43, scan_f10 = 0x44;
constexpr uint8_t scan_f11 = 0x85, scan_f12 = 0x86;
constexpr uint8_t scan_home = 0x47, scan_up = 0x48, scan_page_up = 0x49, scan_left = 0x4B, scan_right = 0x4D;
constexpr uint8_t scan_end = 0x4F, scan_down = 0x50, scan_page_down = 0x51, scan_insert = 0x52, scan_delete = 0x53;

// ESC [ n ~: VT220 and xterm editing and function keys, rxvt's Home and End.
struct NumberedKey {
    int number;
    uint8_t scan;
};
constexpr NumberedKey tilde_keys[] = {
    {1, scan_home},    {2, scan_insert},  {3, scan_delete}, {4, scan_end},  {5, scan_page_up}, {6, scan_page_down},
    {7, scan_home},    {8, scan_end},     {11, scan_f1},    {12, scan_f2},  {13, scan_f3},     {14, scan_f4},
    {15, scan_f5},     {17, scan_f6},     {18, scan_f7},    {19, scan_f8},  {20, scan_f9},     {21, scan_f10},
    {23, scan_f11},    {24, scan_f12},
};

// ESC [ x and ESC O x: cursor keys in either cursor mode, Home and End.
struct LetterKey {
    uint8_t final;
    uint8_t scan;
};
constexpr LetterKey cursor_keys[] = {
    {'A', scan_up}, {'B', scan_down}, {'C', scan_right}, {'D', scan_left}, {'H', scan_home}, {'F', scan_end},
};
constexpr LetterKey ss3_function_keys[] = {{'P', scan_f1}, {'Q', scan_f2}, {'R', scan_f3}, {'S', scan_f4}};
// ESC [ [ x: the Linux console's F1-F5.
constexpr LetterKey linux_function_keys[] = {
    {'A', scan_f1}, {'B', scan_f2}, {'C', scan_f3}, {'D', scan_f4}, {'E', scan_f5},
};

Decoded key(uint16_t k) {
    Decoded d;
    d.kind = Decoded::Kind::key;
    d.key = k;
    return d;
}

template <size_t n>
Decoded letter_key(const LetterKey (&table)[n], uint8_t final) {
    for (const LetterKey& k : table) {
        if (k.final == final) return key(uint16_t(k.scan << 8));
    }
    return {};
}

constexpr int number_digits_max = 4;

}  // namespace

Decoded Decoder::feed(uint8_t byte) {
    switch (state_) {
    case State::ground:
        return ground(byte);
    case State::escape:
        if (byte == '[') {
            start_sequence(State::csi);
        } else if (byte == 'O') {
            start_sequence(State::ss3);
        } else if (byte == esc) {
            return key(key_esc);  // and the second ESC begins anew
        } else {
            // ESC before a character is Alt with it: no key we know.
            state_ = State::ground;
            if (byte >= 0x80) {
                drop_character_ = true;
                return ground(byte);
            }
        }
        return {};
    case State::utf8:
        return character(byte);
    default:
        return sequence(byte);
    }
}

Decoded Decoder::expire() {
    State s = state_;
    state_ = State::ground;
    drop_character_ = false;
    return s == State::escape ? key(key_esc) : Decoded{};
}

void Decoder::start_sequence(State s) {
    state_ = s;
    params_length_ = 0;
    params_overflow_ = false;
}

Decoded Decoder::ground(uint8_t byte) {
    if (byte == esc) {
        state_ = State::escape;
        return {};
    }
    if (byte == 0) return {};
    if (byte < 0x80) return key(pc::key_for_byte(byte));
    if (byte >= 0xC2 && byte <= 0xDF) {
        continuations_ = 1, code_point_ = byte & 0x1F, least_code_point_ = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        continuations_ = 2, code_point_ = byte & 0x0F, least_code_point_ = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        continuations_ = 3, code_point_ = byte & 0x07, least_code_point_ = 0x10000;
    } else {
        drop_character_ = false;  // not the start of a character
        return {};
    }
    state_ = State::utf8;
    return {};
}

Decoded Decoder::character(uint8_t byte) {
    if ((byte & 0xC0) != 0x80) {  // cut short: what was begun is no character
        state_ = State::ground;
        drop_character_ = false;
        return ground(byte);
    }
    code_point_ = code_point_ << 6 | (byte & 0x3F);
    if (--continuations_ > 0) return {};
    state_ = State::ground;
    bool alt = drop_character_;
    drop_character_ = false;
    uint8_t b;
    if (alt || code_point_ < least_code_point_ || !cp437_byte(code_point_, b)) return {};
    return key(b);  // code page 437 characters come with scan code 0
}

Decoded Decoder::sequence(uint8_t byte) {
    if (byte == esc) {  // the sequence was cut short; a new one begins
        state_ = State::escape;
        return {};
    }
    if (byte < 0x20 || byte >= 0x7F) {  // no sequence carries it: it is typed on its own
        state_ = State::ground;
        return ground(byte);
    }
    State s = state_;
    if (s == State::linux_function) {
        state_ = State::ground;
        return letter_key(linux_function_keys, byte);
    }
    if (s == State::csi && byte == '[' && params_length_ == 0 && !params_overflow_) {
        state_ = State::linux_function;
        return {};
    }
    if (byte < 0x40) {  // parameter or intermediate byte
        if (params_length_ < params_max) {
            params_[params_length_++] = char(byte);
        } else {
            params_overflow_ = true;
        }
        return {};
    }
    state_ = State::ground;
    if (params_overflow_) return {};
    return s == State::csi ? csi_final(byte) : ss3_final(byte);
}

bool Decoder::numbers(int* out, int count) const {
    int i = 0;
    for (int n = 0; n < count; ++n) {
        if (n > 0) {
            if (i == params_length_ || params_[i] != ';') return false;
            ++i;
        }
        int value = 0, digits = 0;
        for (; i < params_length_ && params_[i] >= '0' && params_[i] <= '9'; ++i) {
            if (++digits > number_digits_max) return false;
            value = value * 10 + (params_[i] - '0');
        }
        if (digits == 0) return false;
        out[n] = value;
    }
    return i == params_length_;
}

Decoded Decoder::csi_final(uint8_t final) const {
    if (final == '~') {
        int n;
        if (!numbers(&n, 1)) return {};
        for (const NumberedKey& k : tilde_keys) {
            if (k.number == n) return key(uint16_t(k.scan << 8));
        }
        return {};
    }
    if (final == 'R') {
        int at[2];
        Decoded d;
        if (numbers(at, 2)) d.kind = Decoded::Kind::report, d.row = at[0], d.column = at[1];
        return d;
    }
    return params_length_ == 0 ? letter_key(cursor_keys, final) : Decoded{};
}

Decoded Decoder::ss3_final(uint8_t final) const {
    if (params_length_ != 0) return {};
    Decoded d = letter_key(cursor_keys, final);
    return d.kind == Decoded::Kind::key ? d : letter_key(ss3_function_keys, final);
}

}  // namespace host
