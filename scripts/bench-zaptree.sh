#!/usr/bin/env bash
# Times a whole zaptree run, answered YES through a pipe with no terminal,
# over the drive benchmark's grid (100,000 files in 10,000 directories) in
# which every tenth directory holds a .BAK file (1,000 matches), against
# find deleting the same files on a copy of the tree. Each run starts from a
# fresh copy on a tmpfs of its own, inside a private mount namespace in which
# the root file system is read-only. zaptree waits 20 ms for the click of each
# deletion and 550 ms for its closing tune (2,010 waits); its wall time less
# those waits and its CPU time is what its sleeps overslept. zaptree_run makes
# the same run on a clock that never sleeps: the work alone, and the peak
# memory, here and on the same tree with every file a match.
#   scripts/bench-zaptree.sh [zaptree runs] [find runs] [cpus]    (default: 3 10 2)
# With --trash first, the same whole run with --trash against it without,
# each from a fresh copy, the trash emptied (it must stay within 2%):
#   scripts/bench-zaptree.sh --trash [runs] [cpus]                 (default: 5 2)
# Needs hyperfine and taskset.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
mode=whole
if [ "${1:-}" = --trash ]; then
    mode=trash
    shift
    set -- "${1:-5}" 0 "${2:-2}"
fi
zaptree_runs=${1:-3}
find_runs=${2:-10}
cpus=${3:-2}

if [ -z "${BENCH_ZAPTREE_WORK:-}" ]; then
    command -v hyperfine >/dev/null || { echo "bench-zaptree: needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
    command -v taskset >/dev/null || { echo "bench-zaptree: needs taskset (apt-get install util-linux)" >&2; exit 1; }
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    ninja -C "$build" zaptree zaptree_run >/dev/null
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
    # The namespace's mounts go with it; its empty mount point is left here.
    work=$(mktemp -d /tmp/bench-zaptree.XXXXXX)
    status=0
    [ $mode = trash ] && set -- --trash "$1" "$3"
    unshare --mount "${as_root[@]}" -- env BENCH_ZAPTREE_WORK="$work" BUILD="$build" "$0" "$@" || status=$?
    rmdir "$work"
    exit $status
fi

# From here on in a mount namespace of our own: no mount below leaves it, and
# once the scratch volumes are up, nothing outside them can be written.
mount --make-rprivate /
work=$BENCH_ZAPTREE_WORK
mount -t tmpfs -o size=64m bench-work "$work"
for d in tree drive copy; do
    mkdir "$work/$d"
    mount -t tmpfs -o size=1g "bench-$d" "$work/$d"
done
mount -o remount,bind,ro /
if touch "$build/.bench-zaptree-writable" 2>/dev/null; then
    echo "bench-zaptree: the root file system is still writable" >&2
    exit 1
fi
zaptree=$build/zaptree
run=$build/tests/zaptree_run

# The drive benchmark's grid, 100,000 files in 10,000 directories, the first
# file of every tenth directory a .BAK.
. "$top/scripts/trees.sh"
make_grid "$work/tree" 10
files=$(find "$work/tree" -type f | wc -l)
dirs=$(find "$work/tree" -mindepth 1 -type d | wc -l)
matches=$(find "$work/tree" -type f -iname '*.bak' | wc -l)
echo "tree: $files files in $dirs directories, $matches of them .BAK; on CPUs $cpus"

# The drive must be a volume of its own: zaptree's C: is the mount that holds
# its working directory, so the tree is copied onto the tmpfs root.
fresh() { echo "find $work/$1 -mindepth 1 -delete && cp -a $work/tree/. $work/$1/"; }
zaptree_cmd="cd $work/drive && printf 'YES\\r' | setsid -w taskset -c $cpus $zaptree '*.BAK' >$work/zaptree.out"
find_cmd="taskset -c $cpus find $work/copy -xdev -iname '*.bak' -delete"

# One checked run of each: the same files go, and zaptree's standard output
# holds its line breaks alone, one for each header among them. What went to
# the trash is not counted as left.
check() {
    local left bak
    left=$(find "$work/$1" -path "$work/$1/.Trash-*" -prune -o -type f -print | wc -l)
    bak=$(find "$work/$1" -path "$work/$1/.Trash-*" -prune -o -type f -iname '*.bak' -print | wc -l)
    [ "$left" -eq $((files - matches)) ] && [ "$bak" -eq 0 ] ||
        { echo "bench-zaptree: $2 left $left files, $bak of them .BAK" >&2; exit 1; }
}
sh -c "$(fresh drive)" && sh -c "$zaptree_cmd" && check drive zaptree
breaks=$(($(tr -cd '\n' <"$work/zaptree.out" | wc -c)))
[ "$breaks" -eq $((matches + 8)) ] && [ "$(tr -d '\r\n' <"$work/zaptree.out" | wc -c)" -eq 0 ] ||
    { echo "bench-zaptree: zaptree wrote $breaks line breaks and more" >&2; exit 1; }

# The trash mode: the same run into the trash, every file there afterwards.
if [ $mode = trash ]; then
    trash_cmd="cd $work/drive && printf 'YES\\r' | setsid -w taskset -c $cpus $zaptree -t '*.BAK' >$work/zaptree.out"
    sh -c "$(fresh drive)" && sh -c "$trash_cmd" && check drive "zaptree --trash"
    trashed=$(find "$work/drive"/.Trash-*/files -type f | wc -l)
    [ "$trashed" -eq "$matches" ] || { echo "bench-zaptree: $trashed files in the trash, not $matches" >&2; exit 1; }
    hyperfine --style basic --runs "$zaptree_runs" --prepare "$(fresh drive)" --export-json "$work/trash.json" \
        -n zaptree "$zaptree_cmd" -n "zaptree --trash" "$trash_cmd"
    means=$(sed -n 's/.*"mean": *\([0-9.e+-]*\).*/\1/p' "$work/trash.json")
    awk -v plain="$(echo "$means" | sed -n 1p)" -v trash="$(echo "$means" | sed -n 2p)" -v m="$matches" 'BEGIN {
        printf "zaptree, whole run (mean):       %8.3f s\n", plain
        printf "zaptree --trash (mean):          %8.3f s  (%d files into the trash)\n", trash, m
        printf "--trash / without:               %8.4f  (at most 1.02)\n", trash / plain
    }'
    exit 0
fi
sh -c "$(fresh copy)" && sh -c "$find_cmd" && check copy find

hyperfine --style basic --runs "$zaptree_runs" --prepare "$(fresh drive)" --export-json "$work/zaptree.json" \
    -n zaptree "$zaptree_cmd"
hyperfine --style basic --runs "$find_runs" --prepare "$(fresh copy)" --export-json "$work/find.json" \
    -n find "$find_cmd"

# The work alone: the same run with no waits, the median of five.
peak_of() { echo "$1" | sed -n 's/.*peak resident memory \([0-9]*\) KiB.*/\1/p'; }
work_runs=()
for i in 1 2 3 4 5; do
    sh -c "$(fresh drive)"
    line=$(taskset -c "$cpus" "$run" "$work/drive" '*.BAK')
    work_runs+=("$(echo "$line" | awk '{ print $4 }')")
    few_kib=$(peak_of "$line")
done
check drive zaptree_run
work_s=$(printf '%s\n' "${work_runs[@]}" | sort -n | sed -n 3p)

# A field of the first result in hyperfine's JSON export: mean, user, system.
field() { sed -n "s/.*\"$2\": *\([0-9.e+-]*\).*/\1/p" "$1" | head -1; }
awk -v z="$(field "$work/zaptree.json" mean)" -v f="$(field "$work/find.json" mean)" -v m="$matches" \
    -v zu="$(field "$work/zaptree.json" user)" -v zs="$(field "$work/zaptree.json" system)" \
    -v fu="$(field "$work/find.json" user)" -v fs="$(field "$work/find.json" system)" -v w="$work_s" 'BEGIN {
    waits = m * 0.020 + 0.550
    printf "zaptree, whole run (mean):       %8.3f s\n", z
    printf "  of it clicks and tune:         %8.3f s  (%d x 20 ms + 550 ms, %d waits)\n", waits, m, 2 * m + 10
    printf "  its CPU, user + system:        %8.3f s\n", zu + zs
    printf "  over waits and CPU:            %8.3f s  (at most 0.100)\n", z - waits - zu - zs
    printf "  the work, no waits (zaptree_run): %5.3f s\n", w
    printf "find -delete (mean):             %8.3f s  (CPU, user + system: %.3f s)\n", f, fu + fs
    printf "zaptree / find, whole run:       %8.1f\n", z / f
    printf "zaptree / find, without waits:   %8.2f  (wall less waits; at most 1.50)\n", (z - waits) / f
    printf "zaptree_run / find:              %8.2f\n", w / f
}'

# Peak memory against the number of deletions: the same tree with every
# file a match, 100,000 deletions.
rm -rf "${work:?}/tree/"*
make_grid "$work/tree" all
sh -c "$(fresh drive)"
many=$(taskset -c "$cpus" "$run" "$work/drive" '*.BAK')
many_kib=$(peak_of "$many")
left=$(find "$work/drive" -type f | wc -l)
[ "$left" -eq 0 ] || { echo "bench-zaptree: zaptree_run left $left of the 100,000 matches" >&2; exit 1; }
echo "peak resident memory (zaptree_run): $few_kib KiB with $matches deletions, $many_kib KiB with $files," \
    "difference $((many_kib - few_kib)) KiB (at most 1024)"
