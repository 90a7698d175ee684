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
    "Drive C: is the whole mounted volume that holds the working directory, from\n"
    "the top of that volume down; with --drive it is the directory DIR.\n"
    "Without a terminal the screen goes to standard error as lines of text.\n";

}  // namespace

int main(int argc, char** argv) {
    host::run({"zaptree", ZAPTREE_VERSION, about, zaptree_main, true, "PATTERN"}, argc, argv);
}
