#include "deleter/deleter.h"
#include "platform/host/host.h"

namespace {

constexpr char about[] =
    "Deletes every file that matches one of up to eight DOS file-name patterns\n"
    "(*.BAK, REPORT?.DAT) in every directory of drive C:, once it has asked and\n"
    "been answered YES, and shows each deletion with the file's size. With\n"
    "--dry-run it deletes nothing and shows what it would delete.\n"
    "\n"
    "Patterns match 8.3 DOS names: nothing after a * counts, and a longer\n"
    "extension is its first two characters and ~ (*.OR~ for .orig; *.GZ for\n"
    ".tar.gz). A pattern that would mean otherwise (*.orig, A*B.TXT, *.tar.gz)\n"
    "or match every name without an extension (*, *~) is refused.\n"
    "\n"
    "Drive C: is the whole mounted volume that holds the working directory, from\n"
    "the top of that volume down; with --drive it is the directory DIR. A\n"
    "line before the screen names it.\n"
    "Without a terminal the screen goes to standard error as lines of text.\n";

}  // namespace

int main(int argc, char** argv) {
    host::run({"zaptree", ZAPTREE_VERSION, about, zaptree_main, true, "PATTERN"}, argc, argv);
}
