#!/usr/bin/env bash
# Times a deleter-like sweep of drive C: (eight pattern searches and the
# subdirectory search in each directory, nothing matching) against find with
# eight -iname tests over the same generated tree of 100,000 files in 10,000
# directories, side by side on a warm cache, and compares the sweep's peak
# resident memory with that for a tree of 1,000 files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}

if ! command -v hyperfine >/dev/null; then
    [ "$(id -u)" = 0 ] || { echo "bench-drive: needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq hyperfine >/dev/null
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" drive_sweep >/dev/null
sweep=$build/tests/drive_sweep

work=$(mktemp -d /tmp/bench-drive.XXXXXX)
trap 'rm -rf "$work"' EXIT

# top directories, each with subs subdirectories, files in every directory
make_tree() {
    local root=$1 tops=$2 subs=$3 files=$4
    mkdir -p "$root"
    for t in $(seq -w 1 "$tops"); do
        mkdir -p "$root/project$t"
        for s in $(seq -w 1 "$subs"); do mkdir "$root/project$t/Source Folder $s"; done
    done
    find "$root" -mindepth 1 -type d | awk -v n="$files" '{
        for (i = 1; i <= n; i++) {
            if (i % 3 == 0) print $0 "/README" i
            else if (i % 3 == 1) print $0 "/file" i ".txt"
            else print $0 "/Long Document Name " i ".markdown"
        }
    }' | tr '\n' '\0' | xargs -0 touch
}

make_tree "$work/big" 100 99 10
make_tree "$work/small" 10 9 10
echo "trees: $(find "$work/big" -type f | wc -l) files in $(find "$work/big" -mindepth 1 -type d | wc -l) directories;" \
    "$(find "$work/small" -type f | wc -l) files in $(find "$work/small" -mindepth 1 -type d | wc -l) directories"

names=(-iname '*.bak' -o -iname '*.dat' -o -iname '*.tmp' -o -iname '*.old' -o -iname '*.$$$'
       -o -iname '*.swp' -o -iname 'foo?.*' -o -iname '~*.*')
find_cmd="find $work/big -xdev \\( $(printf "%q " "${names[@]}")\\) -print"
hyperfine --warmup 3 --runs 15 --style basic --export-csv "$work/times.csv" \
    -n sweep "$sweep $work/big" -n find "$find_cmd"
awk -F, 'NR > 1 { median[$1] = $4 } END {
    printf "sweep / find (medians): %.2f  (at most 1.50)\n", median["sweep"] / median["find"] }' "$work/times.csv"

big=$("$sweep" "$work/big" | awk '/peak/ { print $(NF - 1) }')
small=$("$sweep" "$work/small" | awk '/peak/ { print $(NF - 1) }')
echo "peak resident memory: $big KiB for 100,000 files, $small KiB for 1,000 files," \
    "difference $((big - small)) KiB (at most 2048)"
