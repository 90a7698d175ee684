#!/usr/bin/env bash
# Times a deleter-like sweep of drive C: (eight pattern searches and the
# subdirectory search in each directory, nothing matching) against GNU find
# with eight -iname tests over the same tree, for trees of several shapes,
# each on a tmpfs of its own inside a private mount namespace: the medians of
# interleaved runs on a warm cache, on a set of otherwise idle CPUs, and the
# peak resident memory of each.
#   scripts/bench-drive.sh [runs] [cpus] [shapes...]
#       runs: timed runs of each command per shape (default 11)
#       cpus: the CPUs to run on, as taskset takes them (default 2)
#       shapes: any of grid deep wide large plain colliding scale (default all)
# Needs GNU time (/usr/bin/time) and taskset.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
runs=${1:-11}
cpus=${2:-2}
shift $(($# < 2 ? $# : 2))
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] || shapes=(grid deep wide large plain colliding scale)

if [ -z "${BENCH_DRIVE_CONFINED:-}" ]; then
    [ -x /usr/bin/time ] || { echo "bench-drive: needs GNU time (apt-get install time)" >&2; exit 1; }
    command -v taskset >/dev/null || { echo "bench-drive: needs taskset (apt-get install util-linux)" >&2; exit 1; }
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    ninja -C "$build" drive_sweep >/dev/null
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
    exec unshare --mount "${as_root[@]}" -- env BENCH_DRIVE_CONFINED=1 BUILD="$build" "$0" "$runs" "$cpus" "${shapes[@]}"
fi

# From here on in a mount namespace of our own: no mount below leaves it.
mount --make-rprivate /
sweep=$build/tests/drive_sweep
work=$(mktemp -d /tmp/bench-drive.XXXXXX)
mount -t tmpfs -o size=4g bench-drive "$work"
trap 'cd /; umount "$work" 2>/dev/null; rmdir "$work"' EXIT

. "$top/scripts/trees.sh"

names=(-iname '*.bak' -o -iname '*.dat' -o -iname '*.tmp' -o -iname '*.old' -o -iname '*.$$$'
       -o -iname '*.swp' -o -iname 'foo?.*' -o -iname '~*.*')

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
pinned() { taskset -c "$cpus" "$@" >/dev/null; }
seconds() { # command...: wall seconds of one run
    local start=$EPOCHREALTIME
    pinned "$@"
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}
peak_kib() { /usr/bin/time -f %M taskset -c "$cpus" "$@" 2>&1 >/dev/null | tail -1; }

# Times the sweep and find on a tree, interleaved; prints one line.
compare() { # label root
    local label=$1 root=$2 s=() f=() i
    pinned "$sweep" "$root"
    pinned find "$root" -xdev \( "${names[@]}" \) -print
    for ((i = 0; i < runs; i++)); do
        s+=("$(seconds "$sweep" "$root")")
        f+=("$(seconds find "$root" -xdev \( "${names[@]}" \) -print)")
    done
    local sm fm
    sm=$(printf '%s\n' "${s[@]}" | median)
    fm=$(printf '%s\n' "${f[@]}" | median)
    local sp fp
    sp=$(peak_kib "$sweep" "$root")
    fp=$(peak_kib find "$root" -xdev \( "${names[@]}" \) -print)
    awk -v l="$label" -v s="$sm" -v f="$fm" -v sp="$sp" -v fp="$fp" 'BEGIN {
        printf "%-34s sweep %8.4f s  find %8.4f s  sweep/find %5.2f   peak KiB: sweep %7d  find %6d\n",
            l, s, f, s / f, sp, fp }'
    last_sweep=$sm last_peak=$sp
}

tree() { # shape [argument]: a fresh tree of it
    rm -rf "${work:?}/tree"
    mkdir "$work/tree"
    "make_$1" "$work/tree" "${@:2}"
    echo "$work/tree"
}

echo "runs: $runs per command, interleaved, on CPUs $cpus; medians of wall time"
small_peak=
for shape in "${shapes[@]}"; do
    case $shape in
    grid) compare "grid: 100,000 files, 10,000 dirs" "$(tree grid)" ;;
    deep) compare "deep: 333 chains of 30 levels" "$(tree deep)" ;;
    wide) compare "wide: 100,000 dirs of one file" "$(tree wide)" ;;
    large)
        compare "small: one directory of 10 files" "$(tree small)"
        small_peak=$last_peak
        compare "large: one directory of 200,000" "$(tree large)"
        awk -v l="$last_peak" -v s="$small_peak" 'BEGIN {
            printf "  sweep memory above the small tree: %.0f bytes an entry (at most 200)\n", (l - s) * 1024 / 200000 }'
        ;;
    plain)
        compare "plain: 20,000 plain names" "$(tree plain)"
        plain_time=$last_sweep
        ;;
    colliding)
        compare "colliding: 20,000 img_NNNNN.jpeg" "$(tree colliding)"
        [ -n "${plain_time:-}" ] && awk -v c="$last_sweep" -v p="$plain_time" 'BEGIN {
            printf "  colliding / plain names: %.2f (at most 2)\n", c / p }'
        ;;
    scale)
        for n in 10000 100000 1000000; do
            compare "scale: $n img_NNNNNNN.jpeg" "$(tree scale "$n")"
            awk -v t="$last_sweep" -v n="$n" 'BEGIN { printf "  sweep time per file: %.3f us\n", t * 1e6 / n }'
        done
        ;;
    *) echo "bench-drive: no shape $shape" >&2; exit 1 ;;
    esac
done
