#include "deleter/deleter.h"
#include "platform/host/host.h"

namespace {

constexpr char about[] =
    "Deletes every file that matches one of up to eight DOS file-name patterns\n"
    "(*.BAK, REPORT?.DAT) in every directory of drive C:, once it has asked and\n"
    "been answered YES, and shows each deletion with the file's size. With\n"
    "--dry-run it deletes nothing and shows what it would delete. With --trash\n"
    "each file goes to the trash instead, from which a file manager's trash or\n"
    "trash-restore puts it back.\n"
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

constexpr char exit_status[] =
    " 0  after NO, after a finished run, and after an abort with F10\n"
    " 1  the command line was refused (the usage text included)\n"
    " 2  an option, an argument beyond the code page, the drive, the log or the\n"
    "    trash was refused, the log could not be written, memory ran out, or\n"
    "    keyboard input ended while a key was awaited\n";

}  // namespace

int main(int argc, char** argv) {
    host::run({"zaptree", ZAPTREE_VERSION, about, exit_status, zaptree_main, true, "PATTERN"}, argc, argv);
}
