#!/usr/bin/env bash
# Times zaptree's whole run over drive C: (zaptree_run: answered YES, eight
# patterns that match nothing, so that it only searches every directory)
# against its peers over the same tree: GNU find with eight -iname tests,
# fd with the same patterns as one regular expression, with its default
# threads and on one thread, bare find, and a floor walker that only opens,
# stats, reads and closes each directory. Trees of several shapes, each on a
# file system of its own inside a private mount namespace; the medians of
# interleaved runs, on a set of otherwise idle CPUs, zaptree's ratio to each
# (zaptree less its fixed start-up cost, a run over an empty tree), and the
# peak resident memory of zaptree and find.
#   [FS=tmpfs|ext4|cold] [LOAD=nice] scripts/bench-drive.sh [runs] [cpus] [shapes...]
#       FS: the trees on a tmpfs with a warm cache (the default), on ext4 on
#           a loop device with a warm cache, or on that ext4 with the caches
#           dropped before each run (as root only, where loop devices are)
#       LOAD: every command beside a busy process on each of the CPUs, at
#           that nice (0 to 19), as beside a build run at a low priority
#       runs: timed runs of each command per shape (default 11)
#       cpus: the CPUs to run on, as taskset takes them (default 2); fd's
#           default threads and zaptree's read-ahead are as many as these
#       shapes: any of grid accented deep wide large long plain colliding scale
#           real shuffled ext4 (default these), alike (5,000,000 names that
#           begin alike)
# Needs GNU time (/usr/bin/time), taskset and fd (fdfind); ext4 needs
# mkfs.ext4 (e2fsprogs) and losetup. ZAPTREE_RUN names another zaptree_run
# to time, such as one built from an earlier commit.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
runs=${1:-11}
cpus=${2:-2}
shift $(($# < 2 ? $# : 2))
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] || shapes=(grid accented deep wide large long plain colliding scale real shuffled ext4)
fs=${FS:-tmpfs}
case $fs in
tmpfs | ext4 | cold) ;;
*) echo "bench-drive: FS is tmpfs, ext4 or cold, not $fs" >&2; exit 1 ;;
esac
load=${LOAD:-}
[[ -z $load || $load =~ ^([0-9]|1[0-9])$ ]] || { echo "bench-drive: LOAD is a nice from 0 to 19, not $load" >&2; exit 1; }

if [ -z "${BENCH_DRIVE_CONFINED:-}" ]; then
    [ -x /usr/bin/time ] || { echo "bench-drive: needs GNU time (apt-get install time)" >&2; exit 1; }
    command -v taskset >/dev/null || { echo "bench-drive: needs taskset (apt-get install util-linux)" >&2; exit 1; }
    command -v fdfind >/dev/null || { echo "bench-drive: needs fd (apt-get install fd-find)" >&2; exit 1; }
    if [ "$fs" != tmpfs ]; then
        # A skip, not a failure: this machine cannot make the file system.
        skip() { echo "bench-drive: FS=$fs skipped: $1" >&2; exit 77; }
        [ "$(id -u)" -eq 0 ] || skip "loop devices need root"
        command -v mkfs.ext4 >/dev/null || skip "no mkfs.ext4 (apt-get install e2fsprogs)"
        [ -e /dev/loop-control ] || skip "no loop devices here (/dev/loop-control)"
    fi
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    ninja -C "$build" zaptree_run floor_walk >/dev/null
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
    exec unshare --mount "${as_root[@]}" -- env BENCH_DRIVE_CONFINED=1 BUILD="$build" FS="$fs" LOAD="$load" \
        "$0" "$runs" "$cpus" "${shapes[@]}"
fi

# From here on in a mount namespace of our own: no mount below leaves it.
mount --make-rprivate /
zaptree_run=${ZAPTREE_RUN:-$build/tests/zaptree_run}
floor_walk=$build/tests/floor_walk
work=$(mktemp -d /tmp/bench-drive.XXXXXX)
mount -t tmpfs -o size=4g bench-drive "$work"
mkdir "$work/empty" "$work/tree"
# The ext4 image lies on the disk, not in memory, so that a cold run reads
# the disk; the loop device reads it past the page cache, which then holds
# the file system's blocks once, as for a disk of its own.
image= loop= busy=()
cleanup() {
    cd /
    [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}"
    umount "$work/tree" 2>/dev/null || true
    [ -z "$loop" ] || losetup -d "$loop"
    [ -z "$image" ] || rm -f "$image"
    umount "$work" 2>/dev/null
    rmdir "$work"
}
trap cleanup EXIT
if [ "$fs" != tmpfs ]; then
    image=$(mktemp /var/tmp/bench-drive.XXXXXX.ext4)
    truncate -s 8G "$image"
    # Room for the million files of the largest shape.
    mkfs.ext4 -q -F -i 4096 "$image"
    loop=$(losetup --find --show --direct-io=on "$image") || {
        echo "bench-drive: FS=$fs skipped: no loop device could be had" >&2
        exit 77
    }
fi

. "$top/scripts/trees.sh"

patterns=('*.BAK' '*.DAT' '*.TMP' '*.OLD' '*.$$$' '*.SWP' 'FOO?.*' '~*.*')
names=(-iname '*.bak' -o -iname '*.dat' -o -iname '*.tmp' -o -iname '*.old' -o -iname '*.$$$'
       -o -iname '*.swp' -o -iname 'foo?.*' -o -iname '~*.*')
regex='(?i)^(.*\.bak|.*\.dat|.*\.tmp|.*\.old|.*\.\$\$\$|.*\.swp|foo.\..*|~.*\..*)$'

# The commands, each over the tree its last argument names.
zaptree() { "$zaptree_run" "$1" "${patterns[@]}"; }
find_iname() { find "$1" -xdev \( "${names[@]}" \) -print; }
fd_threads() { fdfind -u --one-file-system "$regex" "$1"; }
fd_one() { fdfind -u -j1 --one-file-system "$regex" "$1"; }
bare_find() { find "$1" -xdev; }
floor() { "$floor_walk" "$1"; }
commands=(zaptree find_iname fd_threads fd_one bare_find floor)

# Every command runs on the CPUs asked for: this shell and all it starts.
taskset -pc "$cpus" $$ >/dev/null

# The busy processes, one held to each CPU, each as busy as it may be.
if [ -n "$load" ]; then
    for range in ${cpus//,/ }; do
        for ((c = ${range%-*}; c <= ${range#*-}; c++)); do
            nice -n "$load" taskset -c "$c" bash -c 'while :; do :; done' &
            busy+=($!)
        done
    done
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() { # command...: wall seconds of one run
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

# A cold run finds nothing of the tree in memory; each command then runs
# once over an empty tree, so that what is timed is the tree's reading, not
# the loading of the program.
drop_caches() {
    sync
    echo 3 >/proc/sys/vm/drop_caches
}
ready() { # command
    [ "$fs" = cold ] || return 0
    drop_caches
    "$1" "$work/empty" >/dev/null
}

# Times every command on a tree, interleaved; prints one line of medians
# and zaptree's ratio to each peer.
compare() { # label root
    local label=$1 root=$2 i c
    declare -A times=()
    [ "$fs" = cold ] || for c in "${commands[@]}"; do "$c" "$root" >/dev/null; done
    for ((i = 0; i < runs; i++)); do
        for c in "${commands[@]}"; do
            ready "$c"
            times[$c]+="$(seconds "$c" "$root") "
        done
    done
    declare -A m=()
    for c in "${commands[@]}"; do m[$c]=$(printf '%s\n' ${times[$c]} | median); done
    local zp fp
    zp=$(peak_kib "$zaptree_run" "$root" "${patterns[@]}")
    fp=$(peak_kib find "$root" -xdev \( "${names[@]}" \) -print)
    awk -v l="$label" -v z="${m[zaptree]}" -v s="$startup" -v f="${m[find_iname]}" -v d="${m[fd_threads]}" \
        -v d1="${m[fd_one]}" -v b="${m[bare_find]}" -v w="${m[floor]}" -v zp="$zp" -v fp="$fp" 'BEGIN {
        printf "%-34s zaptree %7.4f s (less start-up %7.4f)  find -iname %7.4f  fd %7.4f  fd -j1 %7.4f  bare find %7.4f  floor %7.4f\n",
            l, z, z - s, f, d, d1, b, w
        z -= s
        printf "%-34s zaptree / find -iname %5.2f  / fd %5.2f  / fd -j1 %5.2f  / bare find %5.2f  / floor %5.2f   peak KiB: zaptree %7d  find %6d\n",
            "", z / f, z / d, z / d1, z / b, z / w, zp, fp }'
    last_zaptree=${m[zaptree]} last_peak=$zp
}

# A fresh tree of the shape, on a fresh file system of the kind asked for.
tree() { # shape [argument]
    umount "$work/tree" 2>/dev/null || rm -rf "${work:?}/tree"/* "$work/tree"/.[!.]* 2>/dev/null || true
    if [ "$fs" = tmpfs ]; then
        mount -t tmpfs -o size=3g bench-tree "$work/tree"
    else
        mkfs.ext4 -q -F -i 4096 "$loop"
        mount "$loop" "$work/tree"
        rmdir "$work/tree/lost+found"
    fi
    "make_$1" "$work/tree" "${@:2}"
    sync
    echo "$work/tree"
}

# zaptree's fixed start-up cost: the median of its runs over an empty tree.
for ((i = 0; i < runs; i++)); do
    ready zaptree
    seconds zaptree "$work/empty"
done >"$work/startup"
startup=$(median <"$work/startup")

echo "runs: $runs per command, interleaved, on CPUs $cpus${load:+ (each beside a busy process at nice $load)}," \
    "trees on $fs; medians of wall time;" \
    "zaptree's start-up $startup s"
small_peak=
for shape in "${shapes[@]}"; do
    case $shape in
    grid)
        compare "grid: 100,000 files, 10,000 dirs" "$(tree grid)"
        grid_time=$last_zaptree
        ;;
    accented)
        compare "accented: grid, 1/4 beyond ASCII" "$(tree accented)"
        [ -n "${grid_time:-}" ] && awk -v a="$last_zaptree" -v g="$grid_time" 'BEGIN {
            printf "  accented / grid: %.3f (at most 1.10)\n", a / g }'
        ;;
    deep) compare "deep: 333 chains of 30 levels" "$(tree deep)" ;;
    wide) compare "wide: 100,000 dirs of one file" "$(tree wide)" ;;
    large)
        compare "small: one directory of 10 files" "$(tree small)"
        small_peak=$last_peak
        compare "large: one directory of 200,000" "$(tree large)"
        awk -v l="$last_peak" -v s="$small_peak" 'BEGIN {
            printf "  zaptree memory above the small tree: %.0f bytes an entry (at most 200)\n", (l - s) * 1024 / 200000 }'
        ;;
    long) compare "long: 100,000 names of 255 bytes" "$(tree long)" ;;
    plain)
        compare "plain: 20,000 plain names" "$(tree plain)"
        plain_time=$last_zaptree
        ;;
    colliding)
        compare "colliding: 20,000 img_NNNNN.jpeg" "$(tree colliding)"
        [ -n "${plain_time:-}" ] && awk -v c="$last_zaptree" -v p="$plain_time" 'BEGIN {
            printf "  colliding / plain names: %.2f (at most 2)\n", c / p }'
        ;;
    scale)
        for n in 10000 100000 1000000; do
            compare "scale: $n img_NNNNNNN.jpeg" "$(tree scale "$n")"
            awk -v t="$last_zaptree" -v n="$n" 'BEGIN { printf "  zaptree time per file: %.3f us\n", t * 1e6 / n }'
        done
        ;;
    shuffled)
        compare "in order: 1,000,000 img_NNNNNNN.jpeg" "$(tree scale 1000000)"
        in_order=$last_zaptree
        compare "shuffled: the same made in random order" "$(tree shuffled 1000000)"
        awk -v s="$last_zaptree" -v o="$in_order" 'BEGIN { printf "  shuffled / in order: %.2f (at most 1.10)\n", s / o }'
        ;;
    ext4)
        # ext4 reads a large directory back in the order of its names' hashes.
        mkdir -p "$work/ext4"
        truncate -s 1g "$work/ext4.img"
        if ! mkfs.ext4 -q -N 1100000 "$work/ext4.img" 2>/dev/null ||
            ! mount -o loop "$work/ext4.img" "$work/ext4" 2>/dev/null; then
            echo "ext4: skipped, no ext4 on a loop device here (mkfs.ext4 or a free loop device missing)"
            rm -f "$work/ext4.img"
            continue
        fi
        make_scale "$work/ext4" 1000000
        compare "ext4: 1,000,000 img_NNNNNNN.jpeg" "$work/ext4"
        [ -n "${in_order:-}" ] && awk -v e="$last_zaptree" -v o="$in_order" 'BEGIN {
            printf "  ext4 / in order on a tmpfs: %.2f (at most 1.10)\n", e / o }'
        umount "$work/ext4"
        rm -f "$work/ext4.img"
        ;;
    alike)
        # More files than a tmpfs holds by default, on one of their own.
        root=$work/alike
        mkdir -p "$root"
        mount -t tmpfs -o size=2g,nr_inodes=6m bench-alike "$root"
        make_alike "$root" 5000000
        compare "alike: 5,000,000 Long Document Name N.markdown" "$root"
        # Every run searched for ~*.* as well, and would have deleted what it found.
        left=$(find "$root/names" -type f | wc -l)
        echo "  files left after the runs: $left (all 5000000: no DOS name begins with ~)"
        umount "$root"
        [ "$left" -eq 5000000 ] || exit 1
        ;;
    real) compare "real: the shape of /usr/share" "$(tree real)" ;;
    *) echo "bench-drive: no shape $shape" >&2; exit 1 ;;
    esac
done
