#!/usr/bin/env bash
# Times a whole zaptree run, answered YES through a pipe with no terminal,
# over the generated tree of the drive benchmark (100,000 files in 10,000
# directories) in which every tenth directory holds a .BAK file (1,000
# matches), against find deleting the same files on a copy of the tree.
# Each run starts from a fresh copy on a tmpfs of its own, inside a private
# mount namespace. zaptree waits 20 ms for the click of each deletion and
# 550 ms for its closing tune; those waits are reported apart from the rest.
#   scripts/bench-zaptree.sh [zaptree runs] [find runs]    (default: 3 10)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
zaptree_runs=${1:-3}
find_runs=${2:-10}

if [ -z "${BENCH_ZAPTREE_CONFINED:-}" ]; then
    if ! command -v hyperfine >/dev/null; then
        [ "$(id -u)" = 0 ] || { echo "bench-zaptree: needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq hyperfine >/dev/null
    fi
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    ninja -C "$build" zaptree >/dev/null
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
    exec unshare --mount "${as_root[@]}" -- env BENCH_ZAPTREE_CONFINED=1 BUILD="$build" "$0" "$@"
fi

# From here on in a mount namespace of our own: no mount below leaves it.
mount --make-rprivate /
zaptree=$build/zaptree
work=$(mktemp -d /tmp/bench-zaptree.XXXXXX)
mkdir "$work/tree" "$work/drive" "$work/copy"
for d in tree drive copy; do mount -t tmpfs -o size=1g "bench-$d" "$work/$d"; done
trap 'cd /; umount "$work/tree" "$work/drive" "$work/copy" 2>/dev/null; rm -rf "$work"' EXIT

# As the drive benchmark's tree: 100 top directories of 99 subdirectories
# each, ten files in every directory below the root; the first file of every
# tenth directory is a .BAK.
make_tree() {
    local root=$1
    for t in $(seq -w 1 100); do
        mkdir "$root/project$t"
        for s in $(seq -w 1 99); do mkdir "$root/project$t/Source Folder $s"; done
    done
    find "$root" -mindepth 1 -type d | LC_ALL=C sort | awk '{
        for (i = 1; i <= 10; i++) {
            if (i == 1 && NR % 10 == 0) print $0 "/REPORT" i ".BAK"
            else if (i % 3 == 0) print $0 "/README" i
            else if (i % 3 == 1) print $0 "/file" i ".txt"
            else print $0 "/Long Document Name " i ".markdown"
        }
    }' | tr '\n' '\0' | xargs -0 touch
}
make_tree "$work/tree"
files=$(find "$work/tree" -type f | wc -l)
dirs=$(find "$work/tree" -mindepth 1 -type d | wc -l)
matches=$(find "$work/tree" -type f -iname '*.bak' | wc -l)
echo "tree: $files files in $dirs directories, $matches of them .BAK"

# The drive must be a volume of its own: zaptree's C: is the mount that holds
# its working directory, so the tree is copied onto the tmpfs root.
fresh() { echo "find $work/$1 -mindepth 1 -delete && cp -a $work/tree/. $work/$1/"; }
zaptree_cmd="cd $work/drive && printf 'YES\\r' | setsid -w $zaptree '*.BAK' >$work/zaptree.out"
find_cmd="find $work/copy -xdev -iname '*.bak' -delete"

# One checked run of each: the same files go, and zaptree's standard output
# holds its line breaks alone, one for each header among them.
check() {
    local left bak
    left=$(find "$work/$1" -type f | wc -l)
    bak=$(find "$work/$1" -type f -iname '*.bak' | wc -l)
    [ "$left" -eq $((files - matches)) ] && [ "$bak" -eq 0 ] ||
        { echo "bench-zaptree: $2 left $left files, $bak of them .BAK" >&2; exit 1; }
}
sh -c "$(fresh drive)" && sh -c "$zaptree_cmd" && check drive zaptree
breaks=$(($(tr -cd '\n' <"$work/zaptree.out" | wc -c)))
[ "$breaks" -eq $((matches + 8)) ] && [ "$(tr -d '\r\n' <"$work/zaptree.out" | wc -c)" -eq 0 ] ||
    { echo "bench-zaptree: zaptree wrote $breaks line breaks and more" >&2; exit 1; }
sh -c "$(fresh copy)" && sh -c "$find_cmd" && check copy find

hyperfine --style basic --runs "$zaptree_runs" --prepare "$(fresh drive)" --export-json "$work/zaptree.json" \
    -n zaptree "$zaptree_cmd"
hyperfine --style basic --runs "$find_runs" --prepare "$(fresh copy)" --export-json "$work/find.json" \
    -n find "$find_cmd"

# A field of the first result in hyperfine's JSON export: mean, user, system.
field() { sed -n "s/.*\"$2\": *\([0-9.e+-]*\).*/\1/p" "$1" | head -1; }
awk -v z="$(field "$work/zaptree.json" mean)" -v f="$(field "$work/find.json" mean)" -v m="$matches" \
    -v zu="$(field "$work/zaptree.json" user)" -v zs="$(field "$work/zaptree.json" system)" \
    -v fu="$(field "$work/find.json" user)" -v fs="$(field "$work/find.json" system)" 'BEGIN {
    waits = m * 0.020 + 0.550
    printf "zaptree, whole run (mean):       %8.3f s\n", z
    printf "  of it clicks and tune:         %8.3f s  (%d x 20 ms + 550 ms)\n", waits, m
    printf "  the rest:                      %8.3f s  (CPU, user + system: %.3f s)\n", z - waits, zu + zs
    printf "find -delete (mean):             %8.3f s  (CPU, user + system: %.3f s)\n", f, fu + fs
    printf "zaptree / find, whole run:       %8.1f\n", z / f
    printf "zaptree / find, without waits:   %8.1f\n", (z - waits) / f
}'
