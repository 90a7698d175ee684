// The host's own options, taken off the command line before a program sees
// it by the C library's getopt_long, as GNU programs take theirs: anywhere
// before "--", a long one shortened to any prefix that is not ambiguous,
// --opt=VALUE the same as --opt VALUE. The table below is the one place an
// option is named: the parsing, the usage text and the tests read it.
#pragma once

#include <string>

#include "platform/host/host.h"

namespace host {

struct Option {
    const char* name;   // --name
    char letter;        // -letter, or 0
    const char* value;  // what it takes (DIR), or null
    bool drive_only;    // taken only by a program with a drive
    const char* help;   // its line in the usage text
};

inline constexpr Option option_table[] = {
    {"drive", 0, "DIR", true, "C:\\ is DIR: the run touches nothing outside it"},
    {"log", 0, "FILE", true, "append a line for each file deleted or kept to FILE"},
    {"dry-run", 'n', nullptr, true, "delete nothing: the same run, the same screen and log"},
    {"trash", 't', nullptr, true, "move each file into the trash, from which it can be put back"},
    {"help", 'h', nullptr, false, "show this text and end"},
    {"version", 'V', nullptr, false, "show the version and end"},
};

// The options a program takes.
constexpr bool takes(const Program& program, const Option& option) { return program.uses_drive || !option.drive_only; }

struct Options {
    const char* drive = nullptr;  // C:\ is this directory
    const char* log = nullptr;    // the file that records each deletion
    bool dry_run = false;         // the drive deletes nothing
    bool trash = false;           // the drive moves each file into the trash
};

// --help and --version are answered on standard output and end the process
// with code 0. A wrong option ends it with a line naming it and a line
// pointing to --help, code 2, before anything is shown: a mistyped option
// never becomes an argument. Leaves argc and argv as the program's own
// command line: its name, then every argument that was not an option, in
// order.
Options take_options(const Program& program, int& argc, char**& argv);

}  // namespace host
