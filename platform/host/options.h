// The host's own options, read before a program sees its command line, in
// the manner of GNU programs: --help and --version, and for a program with
// a drive --drive DIR and --log FILE (or --drive=DIR, --log=FILE). They come
// first; "--" ends them, as does the first argument that is not one.
#pragma once

#include "platform/host/host.h"

namespace host {

struct Options {
    const char* drive = nullptr;  // C:\ is this directory
    const char* log = nullptr;    // the file that records each deletion
    int taken = 0;                // arguments after the program's name that were the host's
};

// --help and --version are answered on standard output and end the process
// with code 0. A wrong option ends it with one line on standard error and
// code 2; so does an unknown one that begins with "--", where the program
// reads its arguments: a mistyped option must never become one of them.
Options take_options(const Program& program, int argc, char** argv);

}  // namespace host
