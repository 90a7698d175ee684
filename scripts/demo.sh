#!/usr/bin/env bash
# Builds the programs and runs them on a scratch demo drive: a tmpfs in a
# private mount namespace, so zaptree can never reach a real file.
#   scripts/demo.sh [zaptree patterns...]     (default: *.BAK *.DAT)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
echo "Checking the Debian packages the build needs (scripts/deps.sh installs any that are missing)..."
"$top/scripts/deps.sh"
echo "Building zaptree and yesno in $top/build (the first build takes a few seconds)..."
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$top/build" zaptree yesno >/dev/null
echo "Ready: $top/build/zaptree and $top/build/yesno."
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
    echo "Next, yesno asks \"Do it? (yes/no)\" with a rising tone. Type yes or no and Enter;"
    echo "its exit code (0 for yes, 1 for no) is its whole answer."
    "$top/build/yesno" && echo "(yesno said yes)" || echo "(yesno said no)"
    echo
    echo "Next, zaptree $* asks whether to delete those files from the whole demo drive."
    echo "Type YES and Enter to let it sweep every directory of C:, NO to stop it there."
    echo "During the sweep any key pauses it, and F10 at the pause ends it."
    echo "It records each file it deletes or keeps in the log $log (--log)."
    echo "(zaptree --dry-run $* would show the same run and delete nothing.)"
    "$top/build/zaptree" --log "$log" "$@" || true
    echo
    echo "Left on the demo drive:"; list
    echo
    echo "The log zaptree wrote: deleted or kept, size, DOS path, host path, tab-separated:"
    if [ -s "$log" ]; then sed "s/^/  /" "$log"; else echo "  (empty: no file was deleted)"; fi
' demo "$top" "$drive" "$logs" "$@" || exit
