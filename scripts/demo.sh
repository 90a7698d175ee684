#!/usr/bin/env bash
# Builds the programs and runs them on a scratch demo drive: a tmpfs in a
# private mount namespace, so zaptree can never reach a real file.
#   scripts/demo.sh [zaptree patterns...]     (default: *.BAK *.DAT)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$top/build" zaptree yesno >/dev/null

[ $# -gt 0 ] || set -- '*.BAK' '*.DAT'
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)

exec unshare --mount "${as_root[@]}" -- bash -c '
    set -eu
    top=$1; shift
    mount --make-rprivate /
    drive=$(mktemp -d)
    mount -t tmpfs demo "$drive"
    trap "cd /; umount \"$drive\"; rmdir \"$drive\"" EXIT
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
    echo "The demo drive C: is a scratch tmpfs; it holds:"; list
    echo
    "$top/build/yesno" && echo "(yesno said yes)" || echo "(yesno said no)"
    "$top/build/zaptree" "$@" || true
    echo
    echo "Left on the demo drive:"; list
' demo "$top" "$@"
