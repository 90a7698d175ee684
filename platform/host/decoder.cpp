#include "platform/host/decoder.h"

#include <cstddef>

#include "platform/codepage/cp437.h"
#include "platform/keys.h"
#include "platform/machine/machine.h"

namespace host {

namespace {

using keys::scan_down, keys::scan_page_down, keys::scan_insert, keys::scan_delete;
using keys::scan_f1, keys::scan_f2, keys::scan_f3, keys::scan_f4, keys::scan_f5, keys::scan_f6, keys::scan_f7;
using keys::scan_f8, keys::scan_f9, keys::scan_f10, keys::scan_f11, keys::scan_f12;
using keys::scan_home, keys::scan_up, keys::scan_page_up, keys::scan_left, keys::scan_right, keys::scan_end;

// Bits of xterm's modifier parameter, less one.
constexpr int shift = 1, alt = 2, ctrl = 4, meta = 8;
constexpr int modifier_parameter_max = 16;

// ESC [ n ~: VT220 and xterm editing and function keys, rxvt's Home and End,
// and the Linux console's Shift+F1 to Shift+F8.
struct NumberedKey {
    int number;
    uint8_t scan;
    int modifiers;
};
constexpr NumberedKey tilde_keys[] = {
    {1, scan_home, 0},      {2, scan_insert, 0},  {3, scan_delete, 0},  {4, scan_end, 0},     {5, scan_page_up, 0},
    {6, scan_page_down, 0}, {7, scan_home, 0},    {8, scan_end, 0},     {11, scan_f1, 0},     {12, scan_f2, 0},
    {13, scan_f3, 0},       {14, scan_f4, 0},     {15, scan_f5, 0},     {17, scan_f6, 0},     {18, scan_f7, 0},
    {19, scan_f8, 0},       {20, scan_f9, 0},     {21, scan_f10, 0},    {23, scan_f11, 0},    {24, scan_f12, 0},
    {25, scan_f1, shift},   {26, scan_f2, shift}, {28, scan_f3, shift}, {29, scan_f4, shift}, {31, scan_f5, shift},
    {32, scan_f6, shift},   {33, scan_f7, shift}, {34, scan_f8, shift},
};

// The enhanced keyboard's scan codes of a key with Shift, Ctrl or Alt, all
// with character 0. Shift leaves the cursor and editing keys as they are.
struct ModifiedKey {
    uint8_t scan, with_shift, with_ctrl, with_alt;
};
constexpr ModifiedKey modified_keys[] = {
    {scan_f1, 0x54, 0x5E, 0x68},
    {scan_f2, 0x55, 0x5F, 0x69},
    {scan_f3, 0x56, 0x60, 0x6A},
    {scan_f4, 0x57, 0x61, 0x6B},
    {scan_f5, 0x58, 0x62, 0x6C},
    {scan_f6, 0x59, 0x63, 0x6D},
    {scan_f7, 0x5A, 0x64, 0x6E},
    {scan_f8, 0x5B, 0x65, 0x6F},
    {scan_f9, 0x5C, 0x66, 0x70},
    {scan_f10, 0x5D, 0x67, 0x71},
    {scan_f11, 0x87, 0x89, 0x8B},
    {scan_f12, 0x88, 0x8A, 0x8C},
    {scan_home, scan_home, 0x77, 0x97},
    {scan_up, scan_up, 0x8D, 0x98},
    {scan_page_up, scan_page_up, 0x84, 0x99},
    {scan_left, scan_left, 0x73, 0x9B},
    {scan_right, scan_right, 0x74, 0x9D},
    {scan_end, scan_end, 0x75, 0x9F},
    {scan_down, scan_down, 0x91, 0xA0},
    {scan_page_down, scan_page_down, 0x76, 0xA1},
    {scan_insert, scan_insert, 0x92, 0xA2},
    {scan_delete, scan_delete, 0x93, 0xA3},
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

// xterm's modifier parameter: 1 plus the bits of the modifiers held.
bool modifier_bits(int parameter, int& out) {
    if (parameter < 1 || parameter > modifier_parameter_max) return false;
    out = parameter - 1;
    return true;
}

// A PC gives Alt's code before Ctrl's before Shift's; xterm's Meta counts as
// Alt. Nothing for a key that has no such code.
Decoded modified(uint8_t scan, int modifiers) {
    if (modifiers == 0) return key(uint16_t(scan << 8));
    for (const ModifiedKey& k : modified_keys) {
        if (k.scan != scan) continue;
        uint8_t code = modifiers & (alt | meta) ? k.with_alt : modifiers & ctrl ? k.with_ctrl : k.with_shift;
        return key(uint16_t(code << 8));
    }
    return {};
}

template <size_t n>
Decoded letter_key(const LetterKey (&table)[n], uint8_t final, int modifiers) {
    for (const LetterKey& k : table) {
        if (k.final == final) return modified(k.scan, modifiers);
    }
    return {};
}

// Alt with a typed byte: the key's scan code with character 0, the digit
// row's codes of their own, Space as itself; Alt with Ctrl has no code.
Decoded alt_key(uint8_t byte) {
    uint16_t plain = pc::key_for_byte(byte);
    uint8_t scan = uint8_t(plain >> 8), ch = uint8_t(plain);
    if (plain == keys::tab) return key(keys::alt_tab);
    if (ch == ' ') return key(plain);
    if (scan >= keys::scan_1 && scan <= keys::scan_equals)
        return key(keys::key(uint8_t(keys::scan_alt_1 + scan - keys::scan_1)));
    if (ch < 0x20 && plain != keys::enter && plain != keys::backspace) return {};
    return key(uint16_t(scan << 8));
}

constexpr int number_digits_max = 4;

}  // namespace

Decoded key_for_unasked_report(const Decoded& report) {
    int mods;
    if (report.row != 1 || !modifier_bits(report.column, mods) || mods == 0) return {};
    return modified(scan_f3, mods);
}

Decoded Decoder::feed(uint8_t byte) {
    switch (state_) {
    case State::ground:
        return ground(byte);
    case State::escape:
        if (byte == '[') {
            start_sequence(State::csi);
        } else if (byte == 'O') {
            start_sequence(State::ss3);
        } else if (byte == keys::ch_esc) {
            return key(keys::esc);  // and the second ESC begins anew
        } else {
            // ESC before a character is Alt with it; Alt has no code with
            // the characters of code page 437 beyond ASCII.
            state_ = State::ground;
            if (byte < 0x80) return alt_key(byte);
            drop_character_ = true;
            return ground(byte);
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
    return s == State::escape ? key(keys::esc) : Decoded{};
}

void Decoder::start_sequence(State s) {
    state_ = s;
    params_length_ = 0;
    params_overflow_ = false;
}

Decoded Decoder::ground(uint8_t byte) {
    if (byte == keys::ch_esc) {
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
    if (alt || code_point_ < least_code_point_ || !cp437::byte_of(code_point_, b)) return {};
    return key(b);  // code page 437 characters come with scan code 0
}

Decoded Decoder::sequence(uint8_t byte) {
    if (byte == keys::ch_esc) {  // the sequence was cut short; a new one begins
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
        return letter_key(linux_function_keys, byte, 0);
    }
    if (s == State::csi && byte == '[' && params_length_ == 0 && !params_overflow_) {
        state_ = State::linux_function;
        return {};
    }
    // rxvt ends its Shift forms with '$', which is no final byte elsewhere.
    bool rxvt_shift = s == State::csi && byte == '$';
    if (byte < 0x40 && !rxvt_shift) {  // parameter or intermediate byte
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

// The parameters of a key that is a letter: none, or 1 and the modifiers;
// old xterms send the modifiers alone after ESC O.
bool Decoder::letter_modifiers(bool alone_allowed, int& out) const {
    out = 0;
    if (params_length_ == 0) return true;
    int at[2];
    if (numbers(at, 2)) return at[0] == 1 && modifier_bits(at[1], out);
    return alone_allowed && numbers(at, 1) && modifier_bits(at[0], out);
}

Decoded Decoder::csi_final(uint8_t final) const {
    if (final == '~' || final == '$' || final == '^' || final == '@') {
        // rxvt says Shift, Ctrl or both by the final byte, xterm by a parameter.
        int at[2], mods = final == '$' ? shift : final == '^' ? ctrl : final == '@' ? ctrl | shift : 0;
        if (!numbers(at, 1) && !(final == '~' && numbers(at, 2) && modifier_bits(at[1], mods))) return {};
        for (const NumberedKey& k : tilde_keys) {
            if (k.number == at[0]) return modified(k.scan, k.modifiers | mods);
        }
        return {};
    }
    if (final == 'R') {
        int at[2];
        Decoded d;
        if (numbers(at, 2)) d.kind = Decoded::Kind::report, d.row = at[0], d.column = at[1];
        return d;
    }
    if (final == 'Z') return params_length_ == 0 ? key(keys::shift_tab) : Decoded{};
    int mods;
    if (!letter_modifiers(false, mods)) return {};
    Decoded d = letter_key(cursor_keys, final, mods);
    // xterm's F1 to F4 come after ESC [ only with modifiers.
    return d.kind == Decoded::Kind::key || params_length_ == 0 ? d : letter_key(ss3_function_keys, final, mods);
}

Decoded Decoder::ss3_final(uint8_t final) const {
    int mods;
    if (!letter_modifiers(true, mods)) return {};
    Decoded d = letter_key(cursor_keys, final, mods);
    return d.kind == Decoded::Kind::key ? d : letter_key(ss3_function_keys, final, mods);
}

}  // namespace host
