/*
 * Turns the command line into an Options value and leaves the program only its own arguments.
 * take_options builds getopt_long's tables from the rows of option_table the program takes, then
 * reads the arguments from left to right, so the first wrong option, --help or --version ends the
 * process before later ones are looked at. code_of and option_of tie getopt's integer codes to
 * table rows in both directions, for the parsing and for the wording of refusals. getopt's globals
 * hold the state of the scan, so two scans must not run at once.
 */
#include "platform/host/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/escape.h"
#include "platform/posix/posix.h"

namespace host {

namespace {

// Both programs are of one package, and say so as GNU programs do.
constexpr char package[] = "zaptree";
constexpr char copyright[] = "Copyright (C) 2026 the zaptree authors";
constexpr char licence[] =
    "License MIT <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.";
constexpr char bug_address[] = "zaptree@users.noreply.github.com";
// getopt_long's code for an option without a letter: past every character.
constexpr int unlettered = 0x100;
constexpr int in_order_argument = 1;  // getopt_long's code for an argument that is no option
constexpr size_t option_count = std::size(option_table);

// The letter doubles as the code where there is one; otherwise the row's index is added, so drive,
// row 0, gives 256 and log, row 1, gives 257. Neither can be mistaken for a letter, '?', ':' or
// in_order_argument.
int code_of(size_t index) {
    const Option& o = option_table[index];
    return o.letter ? o.letter : unlettered + int(index);
}

// Null for a code that belongs to no row, as with an unknown letter; refuse picks its wording by
// that.
const Option* option_of(int code) {
    for (size_t i = 0; i < option_count; ++i) {
        if (code_of(i) == code) return &option_table[i];
    }
    return nullptr;
}

[[noreturn]] void usage_error(const Program& program, const std::string& why) {
    posix::refuse(program.name, why + "\nTry '" + program.name + " --help' for more information.");
}

// The words GNU's getopt_long would print, for the argument it stopped at.
[[noreturn]] void refuse(const Program& program, const char* arg, int optopt_seen) {
    const Option* known = option_of(optopt_seen);
    // A long flag given a value, as in --dry-run=x, comes here with 'n' in optopt, the code of its
    // row.
    if (known && arg[0] == '-' && arg[1] == '-') {
        usage_error(program, std::string("option '--") + known->name + "' doesn't allow an argument");
    }
    if (optopt_seen) {
        char letter[2] = {char(optopt_seen), '\0'};
        usage_error(program, "invalid option -- '" + escaped(letter) + "'");
    }
    // optopt is 0 here, so a long name matched no row or several. It is cut at '=': --dr=x gives
    // dr, which begins both drive and dry-run and so is ambiguous for a program with a drive.
    std::string name(arg + 2, std::strcspn(arg + 2, "="));
    std::string matches;
    int count = 0;
    for (const Option& o : option_table) {
        if (!takes(program, o) || std::strncmp(o.name, name.c_str(), name.size()) != 0) continue;
        matches += std::string(" '--") + o.name + "'";
        ++count;
    }
    if (count > 1) {
        usage_error(program, "option '--" + escaped(name) + "' is ambiguous; possibilities:" + matches);
    }
    usage_error(program, "unrecognized option '" + escaped(arg) + "'");
}

void print_help(const Program& program) {
    std::string operands;
    if (program.operand) {
        operands = program.shows_arguments ? std::string(" [--] [") + program.operand + "]..."
                                           : std::string(" [--] ") + program.operand + "...";
    }
    std::printf("Usage: %s [OPTION]...%s\n%s\n", program.name, operands.c_str(), program.about);
    // The left column is built before anything of it is printed, since its longest entry sets the
    // width: with a drive that is --drive=DIR, 17 characters with its indent.
    std::vector<std::string> lefts;
    size_t width = 0;
    for (const Option& o : option_table) {
        if (!takes(program, o)) continue;
        std::string left = o.letter ? std::string("  -") + o.letter + ", --" : "      --";
        left += o.name;
        if (o.value) left += std::string("=") + o.value;
        width = std::max(width, left.size());
        lefts.push_back(left);
    }
    size_t i = 0;
    for (const Option& o : option_table) {
        // i moves only for options taken, which keeps it in step with lefts, where the others have
        // no entry.
        if (takes(program, o)) std::printf("%-*s  %s\n", int(width), lefts[i++].c_str(), o.help);
    }
    if (program.operand) {
        std::printf("%-*s  end of the options: a %s that begins with - goes after it\n", int(width), "      --",
                    program.operand);
    }
    std::printf("\nExit status:\n%s\nReport bugs to: <%s>\nThe manual page: man %s\n", program.exit_status, bug_address,
                program.name);
}

void print_version(const Program& program) {
    if (std::strcmp(program.name, package) == 0) {
        std::printf("%s %s\n", program.name, program.version);
    } else {
        std::printf("%s (%s) %s\n", program.name, package, program.version);
    }
    std::printf("%s\n%s\n", copyright, licence);
}

}  // namespace

Options take_options(const Program& program, int& argc, char**& argv) {
    std::vector<option> longs;
    // In order, whatever POSIXLY_CORRECT says: each argument that is no
    // option comes back as code 1, so an option after a pattern stays one.
    // The colon tells a missing value apart from an unknown option.
    std::string letters = "-:";
    for (size_t i = 0; i < option_count; ++i) {
        const Option& o = option_table[i];
        if (!takes(program, o)) continue;
        longs.push_back({o.name, o.value ? required_argument : no_argument, nullptr, code_of(i)});
        if (o.letter) letters += std::string(1, o.letter) + (o.value ? ":" : "");
    }
    longs.push_back({});

    Options options;
    std::vector<char*> kept{argv[0]};
    opterr = 0;  // its lines name argv[0]; ours name the program
    optind = 0;  // from the start, every time
    for (int code; (code = getopt_long(argc, argv, letters.c_str(), longs.data(), nullptr)) != -1;) {
        if (code == in_order_argument) {
            kept.push_back(optarg);
            continue;
        }
        if (code == '?') refuse(program, argv[optind - 1], optopt);
        const Option* o = option_of(code == ':' ? optopt : code);
        // For ':' there is no value to look at, so that test comes first. An empty value, as in
        // --log=, is refused like a missing one.
        if (code == ':' || (o->value && !*optarg)) {
            usage_error(program, std::string("option '--") + o->name + "' requires an argument");
        }
        auto is = [o](const char* name) { return std::strcmp(o->name, name) == 0; };
        if (is("help")) {
            print_help(program);
            std::exit(0);
        }
        if (is("version")) {
            print_version(program);
            std::exit(0);
        }
        if (is("drive")) options.drive = optarg;
        if (is("log")) options.log = optarg;
        if (is("dry-run")) options.dry_run = true;
        if (is("trash")) options.trash = true;
    }
    // What follows "--" is the program's too.
    kept.insert(kept.end(), argv + optind, argv + argc);
    // kept holds at most argc pointers, all from argv, so the result fits in place with room for
    // the closing null. prog -n a -- -b becomes prog a -b, with argc 3.
    std::copy(kept.begin(), kept.end(), argv);
    argc = int(kept.size());
    argv[argc] = nullptr;
    return options;
}

}  // namespace host
