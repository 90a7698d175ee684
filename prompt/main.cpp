#include "platform/host/host.h"
#include "prompt/prompt.h"

namespace {

constexpr char about[] =
    "Asks \"Do it? (yes/no)\" on the terminal with a rising tone and ends with\n"
    "exit code 0 for yes and 1 for no, so that a shell script can ask before it\n"
    "goes on: yesno && make clean. It has no drive and ignores its arguments.\n"
    "Without a terminal the question goes to standard error and the answer is\n"
    "read from standard input.\n";

}  // namespace

int main(int argc, char** argv) {
    host::run({"yesno", ZAPTREE_VERSION, about, yesno_main, false, nullptr}, argc, argv);
}
