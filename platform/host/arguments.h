// The program's own arguments as a DOS command line holds them.
#pragma once

#include "platform/host/host.h"

namespace host {

// Each argument, UTF-8 as typed, in code page 437 in its own place (no
// character is longer there). One with a character the code page lacks, or
// with invalid UTF-8, ends the process with a line naming it and the
// character, code 2, before anything is shown.
void to_code_page(const Program& program, int argc, char** argv);

}  // namespace host
