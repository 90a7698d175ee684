// Runs a program on this Linux host: the controlling terminal is the screen
// and the keyboard, the monotonic clock the timer, the sound card the speaker.
#pragma once

#include "platform/pc.h"

namespace host {

[[noreturn]] void run(const char* program, ProgramEntry entry, int argc, char** argv);

}  // namespace host
