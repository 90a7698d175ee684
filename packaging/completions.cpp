// Writes the shell completions of both programs for bash, zsh and fish, from
// the host's options table, so that they name every option a program takes
// and no other: write_completions DIR writes DIR/PROGRAM.bash, DIR/_PROGRAM and
// DIR/PROGRAM.fish. A value named DIR completes directories only, any other
// value files; arguments (patterns, a question's text) complete nothing.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/options.h"

namespace {

using host::Option;

struct Shell {
    const char* file;  // the file name, PROGRAM standing for %s
    void (*write)(std::ostream& out, const host::Program& program);
};

// What each program takes, as its main() starts it.
const host::Program programs[] = {
    {"zaptree", "", "", "", nullptr, true, "PATTERN"},
    {"yesno", "", "", "", nullptr, false, "TEXT", true},
};

std::vector<const Option*> options_of(const host::Program& program) {
    std::vector<const Option*> taken;
    for (const Option& o : host::option_table)
        if (host::takes(program, o)) taken.push_back(&o);
    return taken;
}

bool wants_directory(const Option& o) { return std::strcmp(o.value, "DIR") == 0; }

// A text in single quotes, each quote in it written as the shell that
// reads it takes one.
std::string quoted(const std::string& text, const char* quote_of_quote) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') {
            q += quote_of_quote;
        } else {
            q += c;
        }
    }
    return q + "'";
}

// Special characters behind a backslash.
std::string escaped(const char* text, const char* special) {
    std::string e;
    for (const char* p = text; *p; ++p) {
        if (std::strchr(special, *p)) e += '\\';
        e += *p;
    }
    return e;
}

// The forms getopt_long takes for a long option: its name, and every
// prefix of it that no other option of the program shares.
std::vector<std::string> spellings(const host::Program& program, const Option& option) {
    std::vector<std::string> forms;
    std::string name = option.name;
    for (size_t length = name.size(); length > 0; --length) {
        std::string prefix = name.substr(0, length);
        for (const Option* other : options_of(program)) {
            if (other != &option && std::strncmp(other->name, prefix.c_str(), length) == 0) return forms;
        }
        forms.push_back("--" + prefix);
    }
    return forms;
}

void write_bash(std::ostream& out, const host::Program& program) {
    std::string words;
    for (const Option* o : options_of(program)) {
        words += std::string(words.empty() ? "" : " ") + "--" + o->name;
        if (o->letter) words += std::string(" -") + o->letter;
    }
    words += " --";
    std::string function = std::string("_") + program.name;
    out << "# bash completion for " << program.name << ", made from its options table\n"
        << function << "() {\n"
        << "    local cur prev words cword split\n"
        << "    _init_completion -s || return\n";
    std::string values;
    for (const Option* o : options_of(program)) {
        if (!o->value) continue;
        std::string forms;
        for (const std::string& f : spellings(program, *o)) forms += (forms.empty() ? "" : "|") + f;
        values += "    " + forms + ")\n        _filedir" + (wants_directory(*o) ? " -d" : "") +
                  "\n        return\n        ;;\n";
    }
    if (!values.empty()) out << "    case $prev in\n" << values << "    esac\n";
    out << "    $split && return\n"
        << "    local i\n"
        << "    for ((i = 1; i < cword; i++)); do\n"
        << "        [[ ${words[i]} == -- ]] && return\n"
        << "    done\n"
        << "    if [[ $cur == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W " << quoted(words, "'\\''") << " -- \"$cur\"))\n"
        << "    fi\n"
        << "} && complete -F " << function << " " << program.name << "\n";
}

void write_zsh(std::ostream& out, const host::Program& program) {
    out << "#compdef " << program.name << "\n"
        << "# zsh completion for " << program.name << ", made from its options table\n"
        << "_arguments -s -S";
    for (const Option* o : options_of(program)) {
        bool ends = std::strcmp(o->name, "help") == 0 || std::strcmp(o->name, "version") == 0;
        std::string description = "[" + escaped(o->help, "\\[]:") + "]";
        std::string value;
        if (o->value) {
            value = std::string(":") + o->value + (wants_directory(*o) ? ":_files -/" : ":_files");
        }
        std::string long_form = std::string("--") + o->name + (o->value ? "=" : "") + description + value;
        out << " \\\n    ";
        if (o->letter) {
            std::string exclusive = ends ? "(- *)" : std::string("(-") + o->letter + " --" + o->name + ")";
            std::string short_form = std::string("-") + o->letter + description + value;
            out << quoted(exclusive + short_form, "'\\''") << " " << quoted(exclusive + long_form, "'\\''");
        } else {
            out << quoted(long_form, "'\\''");
        }
    }
    out << " \\\n    '*: :'\n";
}

void write_fish(std::ostream& out, const host::Program& program) {
    out << "# fish completion for " << program.name << ", made from its options table\n"
        << "complete -c " << program.name << " -f\n";
    for (const Option* o : options_of(program)) {
        out << "complete -c " << program.name;
        if (o->letter) out << " -s " << o->letter;
        out << " -l " << o->name;
        if (o->value && wants_directory(*o)) {
            // The token without the option of --drive=DIR, which fish puts back.
            out << " -x -a \"(__fish_complete_directories (string replace -r -- '^--[^=]*=' '' (commandline -ct)))\"";
        } else if (o->value) {
            out << " -r -F";
        }
        out << " -d " << quoted(escaped(o->help, "\\"), "\\'") << "\n";
    }
}

const Shell shells[] = {{"%s.bash", write_bash}, {"_%s", write_zsh}, {"%s.fish", write_fish}};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_completions DIR\n");
        return 2;
    }
    for (const host::Program& program : programs) {
        for (const Shell& shell : shells) {
            char name[64];
            std::snprintf(name, sizeof name, shell.file, program.name);
            std::string path = std::string(argv[1]) + "/" + name;
            std::ofstream out(path);
            shell.write(out, program);
            out.close();
            if (!out) {
                std::fprintf(stderr, "write_completions: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
