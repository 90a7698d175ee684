#include "platform/host/host.h"
#include "prompt/prompt.h"

namespace {

constexpr char usage[] =
    "Usage: yesno\n"
    "Asks \"Do it? (yes/no)\" on the terminal with a rising tone and ends with\n"
    "exit code 0 for yes and 1 for no, so that a shell script can ask before it\n"
    "goes on: yesno && make clean. It has no drive and ignores its arguments.\n"
    "\n"
    "  --help     show this text and end\n"
    "  --version  show the version and end\n"
    "\n"
    "The manual page: man yesno\n";

}  // namespace

int main(int argc, char** argv) {
    host::run({"yesno", ZAPTREE_VERSION, usage, yesno_main, false, nullptr}, argc, argv);
}
