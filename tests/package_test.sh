#!/usr/bin/env bash
# Builds the Debian source and binary packages (debian/, dh with CMake) from
# a clean copy of the tree with dpkg-buildpackage, twice in the same place,
# and checks them: both builds give the same bytes, every file time is the
# changelog's date (SOURCE_DATE_EPOCH); the package holds both programs,
# their pages and completions, the project's licence in its copyright file
# and a changelog of its version; its binaries are stripped and hardened
# (PIE, relro, bind now, fortified); its dependencies are the ones
# dpkg-shlibdeps found; lintian, when installed, finds nothing in the source
# or the binary package, pedantic tags included.
#   package_test.sh
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C.UTF-8

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The tree as a clone would hold it: the files git knows of, committed or
# not, and none it ignores (build directories); without git, all but those.
copy_tree() {
    local to=$1
    mkdir -p "$to"
    if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$source" ls-files -z --cached --others --exclude-standard |
            while IFS= read -rd '' file; do [ -e "$source/$file" ] && printf '%s\0' "$file"; done |
            (cd "$source" && xargs -0 cp --parents -t "$to")
    else
        tar -C "$source" --exclude='./build*' --exclude=./debian/build -cf - . | tar -C "$to" -xf -
    fi
}

# The test command has run the tests already; the package build makes only
# what it ships, on every core.
build_packages() {
    local into=$1
    rm -rf "$scratch/work"
    copy_tree "$scratch/work/zaptree"
    (cd "$scratch/work/zaptree" && DEB_BUILD_PROFILES=nocheck DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
        dpkg-buildpackage -us -uc \
        >"$scratch/work/build.log" 2>&1) || {
        tail -n 30 "$scratch/work/build.log" >&2
        return 1
    }
    mkdir -p "$into"
    mv "$scratch"/work/*.deb "$scratch"/work/*.dsc "$scratch"/work/*.tar.* "$scratch"/work/*.changes \
        "$scratch"/work/*.buildinfo "$into"
}

# The licence block of the copyright file holds LICENSE's text line by line,
# and its holders are LICENSE's.
check_copyright() {
    local copyright=$1 line
    grep -qx "Copyright: 2026 the zaptree authors" "$copyright" ||
        fail "copyright does not name the zaptree authors"
    grep -qx "Copyright (c) 2026 the zaptree authors" "$source/LICENSE" || fail "LICENSE names other holders"
    grep -qx "License: Expat" "$copyright" || fail "copyright names no Expat (MIT) licence"
    sed -n '/^Permission/,$p' "$source/LICENSE" | while IFS= read -r line; do
        [ -z "$line" ] && line=.
        grep -qxF " $line" "$copyright" || { echo "FAIL: copyright lacks the licence's line: $line" >&2; exit 1; }
    done || failures=$((failures + 1))
}

# Stripped, position-independent, relocations read-only and bound at start,
# and fortified.
check_binary() {
    local binary=$1 name sections header dynamic segments symbols
    name=$(basename "$binary")
    sections=$(readelf -SW "$binary") header=$(readelf -hW "$binary") dynamic=$(readelf -dW "$binary")
    segments=$(readelf -lW "$binary") symbols=$(readelf --dyn-syms -W "$binary")
    grep -qE ' \.(symtab|comment) ' <<<"$sections" && fail "$name is not stripped"
    grep -q 'Type: *DYN' <<<"$header" && grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$name is not a PIE"
    grep -q 'BIND_NOW' <<<"$dynamic" || fail "$name does not bind now"
    grep -q 'GNU_RELRO' <<<"$segments" || fail "$name has no relro"
    grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "$name calls no fortified function"
}

build_packages "$scratch/first"
build_packages "$scratch/second"
rm -rf "$scratch/work"
for file in "$scratch"/first/*; do
    name=$(basename "$file")
    case $name in
    *.buildinfo | *.changes) continue ;; # they name the time of the build
    esac
    cmp -s "$file" "$scratch/second/$name" || fail "two builds of $name differ"
done

debs=("$scratch"/first/zaptree_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || {
    echo "FAIL: dpkg-buildpackage made no zaptree_*.deb" >&2
    exit 1
}
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/bin/zaptree ./usr/bin/yesno ./usr/share/man/man1/zaptree.1.gz ./usr/share/man/man1/yesno.1.gz \
    ./usr/share/doc/zaptree/copyright ./usr/share/doc/zaptree/changelog.gz \
    ./usr/share/bash-completion/completions/zaptree ./usr/share/zsh/vendor-completions/_zaptree \
    ./usr/share/fish/vendor_completions.d/zaptree.fish; do
    grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done

stamp=$(date -u -d "@$(dpkg-parsechangelog -l "$source/debian/changelog" -S Timestamp)" '+%Y-%m-%d %H:%M:%S')
others=$(dpkg-deb --fsys-tarfile "$deb" | tar --full-time -tvf - | awk -v t="$stamp" '$4 " " $5 != t')
[ -z "$others" ] || fail "file times other than the changelog's $stamp: $others"

unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
check_copyright "$unpacked/usr/share/doc/zaptree/copyright"
changelog=$scratch/changelog
zcat "$unpacked/usr/share/doc/zaptree/changelog.gz" >"$changelog" 2>/dev/null || fail "changelog.gz is not gzip"
logged=$(dpkg-parsechangelog -l "$changelog" -S Version 2>&1) || fail "changelog does not parse: $logged"
version=$(dpkg-deb -f "$deb" Version)
[ "$logged" = "$version" ] || fail "changelog is of version $logged, the package of $version"
for program in zaptree yesno; do check_binary "$unpacked/usr/bin/$program"; done

depends=$(dpkg-deb -f "$deb" Depends)
packages=(libc6 libstdc++6)
# the speaker links ALSA only when the build found it
needed=$(readelf -d "$unpacked/usr/bin/zaptree")
grep -q 'NEEDED.*\[libasound\.so\.2\]' <<<"$needed" && packages+=(libasound2)
for library in "${packages[@]}"; do
    grep -q "\b$library (>= " <<<"$depends" || fail "Depends lacks $library: $depends"
done

if command -v lintian >/dev/null; then
    found=$(lintian --info --display-experimental --pedantic --fail-on error,warning,info,pedantic \
        "$scratch"/first/zaptree_*.changes 2>&1) ||
        fail "lintian: $(grep -v '^running with root privileges' <<<"$found")"
else
    echo "package_test: lintian is not installed, the packages are not checked with it" >&2
fi

[ "$failures" -eq 0 ] || exit 1
echo "packed twice, the same bytes: $(cd "$scratch/first" && ls -- *.deb *.dsc *.tar.* | tr '\n' ' ')Depends: $depends"
