// Terminal bytes to BIOS keystrokes (scan code * 256 + character code), as a
// PC keyboard with the US layout gives them.
#pragma once

#include <cstdint>

namespace host {

// What a byte completes.
struct Decoded {
    enum class Kind { nothing, key, report } kind = Kind::nothing;
    uint16_t key = 0;         // kind key
    int row = 0, column = 0;  // kind report: the terminal's cursor, 1-based
};

// ESC [ 1 ; m R is both a cursor-position report and xterm's F3 with
// modifiers: the key, for a report that nobody asked for.
Decoded key_for_unasked_report(const Decoded& report);

// The byte stream of a terminal keyboard: UTF-8 characters, and the escape
// sequences of xterm, VT220 and the Linux console for function and cursor
// keys, with Shift, Ctrl or Alt as xterm's modifier parameters give them or
// with Alt as ESC before a byte: the enhanced keyboard's codes. Sequences it
// does not know are dropped whole; a cursor-position report is handed back
// as such, never as keys.
class Decoder {
public:
    Decoded feed(uint8_t byte);
    // Bytes read so far may still begin a sequence or a character.
    bool pending() const { return state_ != State::ground; }
    // No further byte came in time: a lone ESC is the Esc key, anything else
    // begun is dropped.
    Decoded expire();

private:
    enum class State { ground, escape, csi, ss3, linux_function, utf8 };
    static constexpr int params_max = 16;  // longer parameters are nothing we know

    Decoded ground(uint8_t byte);
    Decoded sequence(uint8_t byte);
    Decoded character(uint8_t byte);
    Decoded csi_final(uint8_t final) const;
    Decoded ss3_final(uint8_t final) const;
    void start_sequence(State s);
    bool numbers(int* out, int count) const;  // the parameters as count numbers split by ';'
    bool letter_modifiers(bool alone_allowed, int& out) const;

    State state_ = State::ground;
    char params_[params_max];
    int params_length_ = 0;
    bool params_overflow_ = false;
    uint32_t code_point_ = 0;
    uint32_t least_code_point_ = 0;  // overlong forms are not characters
    int continuations_ = 0;
    bool drop_character_ = false;  // the character after ESC: an Alt key
};

}  // namespace host
