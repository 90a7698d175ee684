// The controlling terminal: raw keys, and its modes put back on every way
// out of the process, signals included.
#pragma once

#include <csignal>
#include <cstddef>

namespace host::tty {

// /dev/tty; false when the process has no controlling terminal.
bool open();
int fd();

// Ends, stops, resumes and resizes: every signal whose default action ends
// the process restores the terminal and ends it by the same signal; a stop
// restores it, a resume takes raw mode back; resumes and resizes ask for a
// redraw. Where the process cannot be stopped, a stop is ignored.
void install_signals();

// No echo, no line editing; Ctrl+S, Ctrl+Q and CR arrive as typed, Ctrl+C
// and Ctrl+Z stay signals. Input typed before is discarded.
void enter_raw();

// Restores the terminal and ends the process by the signal, even one the
// process was started with ignored.
[[noreturn]] void end_by_signal(int sig);

// A terminal that cannot place its cursor gets its modes back and no
// control sequence: restore() writes nothing to it.
void restore_modes_only();

// Modes, cursor and colours back, and the terminal cursor on a fresh line
// for the shell: the row below the screen's cursor, or its own row when the
// screen's cursor is in column 1. Async-signal-safe; does nothing once done.
void restore();

// One batch of drawing, written whole before any ending signal is taken;
// the batch leaves the terminal cursor on the screen's cursor, in column 1
// or not.
void write_batch(const char* bytes, size_t n, bool cursor_in_column_1);
void write_bell();

enum class Redraw { none, resized, resumed };
Redraw take_redraw();
int wake_fd();  // readable once a redraw is asked for
void drain_wake();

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

}  // namespace host::tty
