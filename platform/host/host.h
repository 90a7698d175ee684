// Runs a program on this Linux host: the controlling terminal is the screen
// and the keyboard, the monotonic clock the timer, the sound card the speaker.
#pragma once

#include "platform/pc.h"

namespace host {

struct Program {
    const char* name;
    ProgramEntry entry;
    bool uses_drive;  // C: must be found before the program starts
};

[[noreturn]] void run(const Program& program, int argc, char** argv);

}  // namespace host
