#include "platform/host/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace host {

namespace {

constexpr int refused_code = 2;

[[noreturn]] void refuse(const Program& program, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program.name, why.c_str());
    std::exit(refused_code);
}

// The value of --name VALUE or --name=VALUE at argv[i] (i then at its last
// argument); null when argv[i] is another option. Without a value the
// option is refused.
const char* value_of(const Program& program, const char* name, const char* needs, int argc, char** argv, int& i) {
    size_t n = std::strlen(name);
    const char* arg = argv[i];
    if (std::strncmp(arg, name, n) != 0 || (arg[n] != '=' && arg[n] != '\0')) return nullptr;
    const char* value = arg[n] == '=' ? arg + n + 1 : ++i < argc ? argv[i] : "";
    if (!*value) refuse(program, std::string("option ") + name + " needs " + needs);
    return value;
}

}  // namespace

Options take_options(const Program& program, int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--")) {
            ++i;
            break;
        }
        if (!std::strcmp(arg, "--help")) {
            std::fputs(program.usage, stdout);
            std::exit(0);
        }
        if (!std::strcmp(arg, "--version")) {
            std::printf("%s %s\n", program.name, program.version);
            std::exit(0);
        }
        if (program.uses_drive) {
            if (const char* dir = value_of(program, "--drive", "a directory", argc, argv, i)) {
                options.drive = dir;
                continue;
            }
            if (const char* file = value_of(program, "--log", "a file", argc, argv, i)) {
                options.log = file;
                continue;
            }
        }
        if (!program.argument) break;
        refuse(program, std::string("unknown option ") + arg + " (a " + program.argument +
                            " that begins with -- goes after --)");
    }
    options.taken = i - 1;
    return options;
}

}  // namespace host
