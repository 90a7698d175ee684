#!/usr/bin/env bash
# Builds the programs and runs them on a scratch demo drive: a tmpfs in a
# private mount namespace, so zaptree can never reach a real file.
#   scripts/demo.sh [zaptree patterns...]     (default: *.BAK *.DAT)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
echo "Checking the Debian packages the build needs (scripts/deps.sh)..."
"$top/scripts/deps.sh"
echo "Building zaptree and yesno in build/ (the first build takes a few seconds)..."
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$top/build" zaptree yesno >/dev/null
echo "Ready: build/zaptree and build/yesno."
echo

[ $# -gt 0 ] || set -- '*.BAK' '*.DAT'
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)

# The mount points stay here, empty; the tmpfs on them only in the namespace.
drive=$(mktemp -d /tmp/zaptree-demo.XXXXXX)
logs=$(mktemp -d /tmp/zaptree-demo-log.XXXXXX)
trap 'rmdir "$drive" "$logs"' EXIT

unshare --mount "${as_root[@]}" -- bash -c '
    set -eu
    top=$1 drive=$2 logs=$3; shift 3
    mount --make-rprivate /
    mount -t tmpfs demo "$drive"
    mount -t tmpfs demo-log "$logs"
    # Nothing but the two scratch volumes can be written, not even by mistake.
    mount -o remount,bind,ro /
    log=$logs/zaptree.log
    trap "exit 130" INT TERM HUP
    cd "$drive"

    # The sample drive: nested directories, .BAK and .DAT files at several
    # levels, a read-only .BAK, a long host name, a hidden directory, and
    # files that no pattern names (one of them with a long extension).
    mkdir -p .cache DOS/UTIL WORK/OLD
    head -c 1024 /dev/zero > OLD.BAK
    : > .cache/INDEX.DAT
    head -c 123456 /dev/zero > DOS/UTIL/SETUP.DAT
    printf "keep\n" > DOS/UTIL/README.TXT
    printf "locked\n" > WORK/KEEP.BAK
    chmod 444 WORK/KEEP.BAK
    head -c 12345 /dev/zero > WORK/REPORT.BAK
    head -c 2310 /dev/zero > "WORK/quarterly report.bak"
    head -c 4096 /dev/zero > WORK/BUDGET.DAT
    printf "keep\n" > WORK/REPORT.TXT
    printf "keep\n" > WORK/notes.bakup
    head -c 512 /dev/zero > WORK/OLD/NOTES.BAK

    list() { find . -mindepth 1 -type f -printf "  %P (%s bytes)\n" | LC_ALL=C sort; }
    echo "The demo drive C: is a scratch tmpfs that only this demo sees; it holds:"; list
    echo
    echo "Next, yesno \"Try the prompt?\" shows its text and asks \"Do it? (yes/no)\" with"
    echo "a rising tone. Type yes or no and Enter; its exit code (0 for yes, 1 for no)"
    echo "is its whole answer."
    "$top/build/yesno" "Try the prompt?" && echo "(yesno said yes)" || echo "(yesno said no)"
    echo
    echo "Next, zaptree $* asks whether to delete those files from the whole"
    echo "demo drive. Type YES and Enter to let it sweep every directory of C:, NO to"
    echo "stop it there. During the sweep any key pauses it, and F10 at the pause ends it."
    echo "It shows each file by its DOS name: the hidden directory .cache is CACHE~1,"
    echo "and WORK/quarterly report.bak is QUARTE~1.BAK. WORK/KEEP.BAK is read-only, so"
    echo "zaptree says \"Unable to delete\" and it stays. Each file deleted or kept gets a"
    echo "line in the log (--log). zaptree --dry-run would make the same run and delete"
    echo "nothing."
    "$top/build/zaptree" --log "$log" "$@" || true
    echo
    echo "Left on the demo drive (KEEP.BAK among them: it is read-only):"; list
    echo
    echo "The log zaptree wrote, tab-separated: a line written ahead of each deletion"
    echo "(deleting), then its outcome (deleted or kept), the size, the DOS path, the host"
    echo "path and, for a file kept, the reason (the demo drive shown as DRIVE):"
    if [ -s "$log" ]; then sed "s|$drive|DRIVE|; s/^/  /" "$log"; else echo "  (empty: no file was deleted)"; fi
' demo "$top" "$drive" "$logs" "$@" || exit
