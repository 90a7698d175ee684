// The terminal under the screen and the keys: the controlling terminal's
// descriptor, raw mode and its restore on every way out of the process, the
// writes, the size, the redraws that signals ask for, and the cursor query.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "platform/machine/machine.h"

namespace host {

// A terminal that can place its cursor: TERM set, and not "dumb".
bool can_place_cursor(const char* term);

// What the screen draws on: the controlling terminal, or in tests a model.
class Terminal {
public:
    enum class Redraw { none, resized, resumed };
    struct Size {
        int rows, columns;
    };

    virtual ~Terminal() = default;
    virtual Size size() = 0;
    virtual Redraw take_redraw() = 0;
    // Where the terminal's cursor is (0-based); false when it does not
    // answer within a fifth of a second.
    virtual bool ask_cursor(int& row, int& column) = 0;
    // One batch of drawing, written whole before any ending signal is taken;
    // it leaves the terminal cursor on the screen's cursor, in column 1 or not.
    virtual void write_batch(const char* bytes, size_t n, bool cursor_in_column_1) = 0;
    virtual void write_bell() = 0;
    // Ctrl+Z waits for the screen to have sent what it drew; stop() then
    // hands the terminal back, stops, and on the resume takes it again and
    // asks for a redraw.
    virtual bool stop_asked() = 0;
    virtual void stop() = 0;
};

// /dev/tty. open() gives the process's one instance; the signal handlers
// reach its state as a static, each handler holding the others while it
// runs, and the program changes that state only with every signal held.
class ControllingTerminal final : public Terminal {
public:
    // Null when the process has no controlling terminal.
    static ControllingTerminal* open();
    // Keys and cursor reports on a descriptor already open, as tests give
    // one; the signals see only the terminal open() gives.
    explicit ControllingTerminal(int fd) : fd_(fd) {}

    bool places_cursor() const;  // by TERM

    // Signal handlers first, then raw mode: no echo, no line editing; Ctrl+S,
    // Ctrl+Q and CR arrive as typed, Ctrl+C and Ctrl+Z stay signals. Input
    // typed before is discarded. Every signal whose default action ends the
    // process restores the terminal and ends it by the same signal; where
    // the process cannot be stopped, Ctrl+Z is ignored.
    void start();

    // Where the program waits, a redraw or a stop asked for meanwhile is
    // drawn through the display.
    void redraw_through(pc::Display* display) { display_ = display; }
    void serve();

    // Typed bytes, those read while the cursor was asked for first. Waits
    // up to timeout_ms (-1: until one comes), serving redraws meanwhile.
    // 0: nothing yet; -1: input has ended.
    int read_keys(uint8_t* bytes, size_t room, int timeout_ms);
    // Whether a report the key decoder found answers a question asked
    // earlier, too late: then it is no key.
    bool late_report();

    Size size() override;
    Redraw take_redraw() override;
    bool ask_cursor(int& row, int& column) override;
    void write_batch(const char* bytes, size_t n, bool cursor_in_column_1) override;
    void write_bell() override;
    bool stop_asked() override;
    void stop() override;

private:
    // Keys typed while a report is awaited: about a second of fast typing.
    static constexpr size_t held_capacity = 256;

    bool take_report(int& row, int& column);
    void forget_held(size_t from, size_t end);

    int fd_ = -1;
    pc::Display* display_ = nullptr;
    uint8_t held_[held_capacity];
    size_t held_count_ = 0;
    int reports_due_ = 0;  // asked for and not yet come
};

// The program ends: modes, cursor and colours back, and the terminal cursor
// on a fresh line for the shell: the row below the screen's cursor, or its
// own row when the screen's cursor is in column 1. A resume after it does
// nothing. Does nothing without a terminal in raw mode.
void restore_terminal();

// Restores the terminal and ends the process by the signal, even one the
// process was started with ignored.
[[noreturn]] void end_by_signal(int sig);

// Holds every signal but the faults, for a batch or for a thread that must
// never take them (a thread inherits the mask it starts with).
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace host
