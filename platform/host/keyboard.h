// Keystrokes from the terminal in raw mode, or from standard input when
// there is no terminal: the same bytes, decoded the same way.
#pragma once

#include <cstdint>

#include "platform/host/decoder.h"
#include "platform/machine/machine.h"

namespace host {

class Keys : public pc::KeySource {
public:
    // wake_fd, when not negative, is readable when the screen wants a
    // redraw; a wait then draws it. Without a terminal no Ctrl+C reaches the
    // process as a signal, so its byte ends the process by SIGINT instead.
    Keys(int fd, pc::Display* screen, int wake_fd, bool ctrl_c_byte_ends)
        : fd_(fd), screen_(screen), wake_fd_(wake_fd), ctrl_c_byte_ends_(ctrl_c_byte_ends) {}

    bool poll(uint16_t& key) override;
    bool wait(uint16_t& key) override;

    // Asks the terminal where its cursor is (0-based); false when it does not
    // answer within a fifth of a second. Keys typed meanwhile are kept.
    bool ask_cursor(int& row, int& column);

private:
    // About as many as the BIOS buffer holds; bytes are read only as far as
    // there is room, so nothing typed is lost while the program is busy.
    static constexpr unsigned queue_size = 32;

    void receive(int timeout_ms);
    void take(const Decoded& d);
    bool pop(uint16_t& key);
    int64_t escape_wait_left_ns() const;

    int fd_;
    pc::Display* screen_;
    int wake_fd_;
    bool ctrl_c_byte_ends_;
    Decoder decoder_;
    uint16_t queue_[queue_size];
    unsigned head_ = 0, count_ = 0;
    int64_t last_byte_ns_ = 0;
    bool ended_ = false;
    bool reported_ = false;
    int report_row_ = 0, report_column_ = 0;
};

}  // namespace host
