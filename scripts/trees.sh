# shellcheck shell=bash
# The benchmarks' trees, one function a shape, each filling the directory it
# is given: make_<shape> root [argument]. Sourced by scripts/bench-drive.sh
# and scripts/bench-zaptree.sh.

# Touches `count` files in every directory below a root, named as in a source
# tree: short plain names, names without an extension and long names with
# blanks and a long extension. Asked for matches, every file is a .BAK
# (all), or the first file of every n-th directory in byte order (n).
# Accented, a quarter of the names have one letter beyond ASCII.
fill_dirs() { # root count [all | n] [accented]
    find "$1" -mindepth 1 -type d | LC_ALL=C sort | awk -v count="$2" -v matches="${3:-}" -v accented="${4:-}" '{
        for (i = 1; i <= count; i++) {
            a = accented != "" && (NR * count + i) % 4 == 0
            if (matches == "all" || (matches != "" && i == 1 && NR % matches == 0)) print $0 "/REPORT" i ".BAK"
            else if (i % 3 == 0) print $0 (a ? "/READMÉ" : "/README") i
            else if (i % 3 == 1) print $0 (a ? "/fïle" : "/file") i ".txt"
            else print $0 (a ? "/Löng Document Name " : "/Long Document Name ") i ".markdown"
        }
    }' | tr '\n' '\0' | xargs -0 touch
}
numbered() { # directory count format
    mkdir -p "$1"
    (cd "$1" && seq -f "$3" 1 "$2" | xargs touch)
}

# grid: 100 top directories of 99 subdirectories, ten files in each directory
# below the root, with matches and accents as fill_dirs takes them
make_grid() { # root [all | n] [accented]
    for t in $(seq -w 1 100); do
        mkdir -p "$1/project$t"
        (cd "$1/project$t" && seq -f "Source Folder %02g" 1 99 | tr '\n' '\0' | xargs -0 mkdir)
    done
    fill_dirs "$1" 10 "${2:-}" "${3:-}"
}
# accented: the grid, a quarter of its file names with a letter beyond ASCII
make_accented() { make_grid "$1" "" accented; }
# deep: 333 chains of 30 levels, ten files in each directory
make_deep() {
    for c in $(seq -w 1 333); do mkdir -p "$1/c$c/$(printf 'd/%.0s' $(seq 1 29))"; done
    fill_dirs "$1" 10
}
# wide: 100 top directories of 999 subdirectories, one file in each directory
make_wide() {
    for t in $(seq -w 1 100); do
        mkdir -p "$1/top$t"
        (cd "$1/top$t" && seq -f "branch%03g" 1 999 | xargs mkdir)
    done
    fill_dirs "$1" 1
}
# large and small: one directory of 200,000 files, or of ten
make_large() { mkdir "$1/big" && fill_dirs "$1" 200000; }
make_small() { mkdir "$1/one" && fill_dirs "$1" 10; }
# plain and colliding: one directory of 20,000 plain names, or of 20,000 long
# names that share their first letters
make_plain() { numbered "$1/names" 20000 "f%06.0f.txt"; }
make_colliding() { numbered "$1/names" 20000 "img_%05.0f.jpeg"; }
# scale: one directory of as many long names as asked for
make_scale() { numbered "$1/names" "$2" "img_%07.0f.jpeg"; }
# shuffled: the names of scale, made in a random order, which readdir gives
# back on a tmpfs
make_shuffled() {
    mkdir -p "$1/names"
    (cd "$1/names" && seq -f "img_%07.0f.jpeg" 1 "$2" | shuf | xargs touch)
}
# alike: as many long names as asked for that share their first ten
# characters, more than one stem can number
make_alike() {
    mkdir -p "$1/names"
    (cd "$1/names" && seq -f "Long Document Name %.0f.markdown" 1 "$2" | tr '\n' '\0' | xargs -0 touch)
}
# long: one directory of 100,000 names of 255 bytes that share all but their
# last seven
make_long() { numbered "$1/names" 100000 "$(printf 'n%.0s' $(seq 1 248))%07.0f"; }
# real: the shape of a real tree, /usr/share (or the directory given): its
# directories, names and links, every file empty
make_real() { # root [source]
    cp -a --attributes-only "${2:-/usr/share}/." "$1/"
}
