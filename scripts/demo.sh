#!/usr/bin/env bash
# Builds the programs and runs them on a scratch demo drive: a tmpfs in a
# private mount namespace, so zaptree can never reach a real file.
#   scripts/demo.sh [zaptree patterns...]     (default: *.BAK *.TMP)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$top/build" zaptree yesno >/dev/null

[ $# -gt 0 ] || set -- '*.BAK' '*.TMP'
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)

exec unshare --mount "${as_root[@]}" -- bash -c '
    set -eu
    mount --make-rprivate /
    drive=$(mktemp -d)
    mount -t tmpfs demo "$drive"
    cd "$drive"
    mkdir -p DOS/UTIL WORK/OLD
    printf "draft\n" > WORK/REPORT.BAK
    printf "old\n" > WORK/OLD/NOTES.BAK
    printf "tmp\n" > DOS/UTIL/SCRATCH.TMP
    printf "keep\n" > WORK/REPORT.TXT
    "$0/build/yesno" && echo "(yesno said yes)" || echo "(yesno said no)"
    "$0/build/zaptree" "$@" || true
    echo "left on the demo drive:"; find . -type f | sort
' "$top" "$@"
