#include "deleter/deleter.h"
#include "platform/host/host.h"

namespace {

constexpr char usage[] =
    "Usage: zaptree [--drive DIR] [--log FILE] [--] PATTERN...\n"
    "Deletes every file that matches one of up to eight DOS file-name patterns\n"
    "(*.BAK, REPORT?.DAT) in every directory of drive C:, once it has asked and\n"
    "been answered YES, and shows each deletion with the file's size.\n"
    "\n"
    "Drive C: is the whole mounted volume that holds the working directory, from\n"
    "the top of that volume down; with --drive it is the directory DIR.\n"
    "\n"
    "  --drive DIR  C:\\ is DIR: the run touches nothing outside it\n"
    "  --log FILE   append a line for each file deleted or kept to FILE\n"
    "  --help       show this text and end\n"
    "  --version    show the version and end\n"
    "  --           end of the options: a pattern that begins with -- goes after it\n"
    "\n"
    "The manual page: man zaptree\n";

}  // namespace

int main(int argc, char** argv) {
    host::run({"zaptree", ZAPTREE_VERSION, usage, zaptree_main, true, "pattern"}, argc, argv);
}
