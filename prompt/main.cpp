/*
 * Starts the yes/no prompt as a command of the host, handing yesno_main over along with its help
 * text.
 */
#include "platform/host/host.h"
#include "prompt/prompt.h"

namespace {

constexpr char about[] =
    "Asks \"Do it? (yes/no)\" on the terminal with a rising tone and ends with\n"
    "exit code 0 for yes and 1 for no, so that a shell script can ask before it\n"
    "goes on: yesno && make clean. With TEXT, the words joined by blanks stand on\n"
    "a line of their own above the question: yesno \"Delete build?\" && rm -r build.\n"
    "Without a terminal the question goes to standard error and the answer is\n"
    "read from standard input.\n";

// Codes 0 and 1 are yes_code and no_code of the prompt and 2 equals posix::refused_code; a change
// there must be made here too.
constexpr char exit_status[] =
    " 0  the answer was yes\n"
    " 1  the answer was no\n"
    " 2  an option was refused, or keyboard input ended before an answer\n";

}  // namespace

int main(int argc, char** argv) {
    host::run({"yesno", ZAPTREE_VERSION, about, exit_status, yesno_main, false, "TEXT", true}, argc, argv);
}
