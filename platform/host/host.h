// Runs a program on this Linux host: the controlling terminal is the screen
// and the keyboard, the monotonic clock the timer, the sound card the speaker.
#pragma once

#include "platform/pc.h"

namespace host {

struct Program {
    const char* name;
    const char* version;
    const char* about;        // what --help says of the program, between its usage line and its options
    const char* exit_status;  // what --help says of its exit codes, a line each
    ProgramEntry entry;
    bool uses_drive;      // C: must be found before the program starts; the drive's options are taken
    const char* operand;  // what its arguments are ("PATTERN"), or null when it ignores them
    // Its arguments, joined by blanks, are a line of their own above its
    // screen (a question's text), and may be left out.
    bool shows_arguments = false;
};

// Takes the host's options (platform/host/options.h) off the command line
// and starts the program with the rest of it.
[[noreturn]] void run(const Program& program, int argc, char** argv);

}  // namespace host
