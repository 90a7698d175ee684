// Keystrokes from the terminal in raw mode, or from standard input when
// there is no terminal: the same bytes, decoded the same way.
#pragma once

#include <cstdint>

#include "platform/host/decoder.h"
#include "platform/host/terminal.h"
#include "platform/machine/machine.h"

namespace host {

class Keys : public pc::KeySource {
public:
    // From the terminal; a wait draws a redraw asked for meanwhile.
    explicit Keys(ControllingTerminal& terminal) : terminal_(&terminal) {}
    // From standard input. Without a terminal no Ctrl+C reaches the process
    // as a signal, so its byte ends the process by SIGINT instead.
    explicit Keys(int fd) : fd_(fd) {}

    bool poll(uint16_t& key) override;
    bool wait(uint16_t& key) override;

private:
    // About as many as the BIOS buffer holds; bytes are read only as far as
    // there is room, so nothing typed is lost while the program is busy.
    static constexpr unsigned queue_size = 32;

    void receive(int timeout_ms);
    int read_bytes(uint8_t* bytes, size_t room, int timeout_ms);
    void take(const Decoded& d);
    bool pop(uint16_t& key);
    int64_t escape_wait_left_ns() const;

    ControllingTerminal* terminal_ = nullptr;
    int fd_ = -1;
    Decoder decoder_;
    uint16_t queue_[queue_size];
    unsigned head_ = 0, count_ = 0;
    int64_t last_byte_ns_ = 0;
    bool ended_ = false;
};

}  // namespace host
