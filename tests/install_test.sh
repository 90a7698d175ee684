#!/usr/bin/env bash
# Installs a build into a scratch prefix and packs it as a Debian package:
# both programs and both manual pages land where users look for them, each
# page renders without a single warning, and the package's dependencies are
# the ones dpkg-shlibdeps found in the binaries. The package carries the
# project's licence in its copyright file and a changelog of its version;
# its binaries are stripped and hardened (PIE, relro, bind now, fortified
# where the build optimizes); lintian, when installed, finds no error and
# no warning in it.
#   install_test.sh BUILD_DIR CMAKE CPACK
set -euo pipefail
build=$1 cmake=$2 cpack=$3
source=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C.UTF-8 MANWIDTH=80

failures=0 depends= packages=()
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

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
# and fortified when the build optimizes.
check_binary() {
    local binary=$1 name sections header dynamic segments symbols
    name=$(basename "$binary")
    sections=$(readelf -SW "$binary") header=$(readelf -hW "$binary") dynamic=$(readelf -dW "$binary")
    segments=$(readelf -lW "$binary") symbols=$(readelf --dyn-syms -W "$binary")
    grep -qE ' \.(symtab|comment) ' <<<"$sections" && fail "$name is not stripped"
    grep -q 'Type: *DYN' <<<"$header" && grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$name is not a PIE"
    grep -q 'BIND_NOW' <<<"$dynamic" || fail "$name does not bind now"
    grep -q 'GNU_RELRO' <<<"$segments" || fail "$name has no relro"
    case $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt") in
    Release | RelWithDebInfo | MinSizeRel)
        grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "$name calls no fortified function"
        ;;
    esac
}

prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for program in zaptree yesno; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
    page=$prefix/share/man/man1/$program.1.gz
    if [ ! -f "$page" ]; then
        fail "share/man/man1/$program.1.gz is not installed"
        continue
    fi
    warnings=$(man --warnings -l "$page" 2>&1 >"$scratch/$program.txt") || fail "man -l $program.1 failed"
    [ -z "$warnings" ] || fail "man -l $program.1 warns: $warnings"
    warnings=$(zcat "$page" | groff -ww -z -man -Tutf8 2>&1) || fail "groff failed on $program.1"
    [ -z "$warnings" ] || fail "groff -ww warns on $program.1: $warnings"
    for heading in NAME SYNOPSIS DESCRIPTION KEYS 'EXIT STATUS' ENVIRONMENT FILES EXAMPLES AUTHOR 'REPORTING BUGS' \
        'SEE ALSO'; do
        grep -qx "$heading" "$scratch/$program.txt" || fail "$program.1 has no $heading section"
    done
    grep -q "^       $program - " "$scratch/$program.txt" || fail "$program.1 does not name $program"
done

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pack" >/dev/null
debs=("$scratch"/pack/zaptree_*.deb)
if [ ! -f "${debs[0]}" ]; then
    fail "cpack made no zaptree_*.deb"
else
    contents=$(dpkg-deb -c "${debs[0]}" | awk '{print $NF}')
    for path in ./usr/bin/zaptree ./usr/bin/yesno ./usr/share/man/man1/zaptree.1.gz ./usr/share/man/man1/yesno.1.gz \
        ./usr/share/doc/zaptree/copyright ./usr/share/doc/zaptree/changelog.gz \
        ./usr/share/bash-completion/completions/zaptree ./usr/share/zsh/vendor-completions/_zaptree \
        ./usr/share/fish/vendor_completions.d/zaptree.fish; do
        grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
    done
    unpacked=$scratch/unpacked
    dpkg-deb -x "${debs[0]}" "$unpacked"
    check_copyright "$unpacked/usr/share/doc/zaptree/copyright"
    changelog=$scratch/changelog
    zcat "$unpacked/usr/share/doc/zaptree/changelog.gz" >"$changelog" 2>/dev/null || fail "changelog.gz is not gzip"
    logged=$(dpkg-parsechangelog -l "$changelog" -S Version 2>&1) || fail "changelog does not parse: $logged"
    version=$(dpkg-deb -f "${debs[0]}" Version)
    [ "$logged" = "$version" ] || fail "changelog is of version $logged, the package of $version"
    for program in zaptree yesno; do check_binary "$unpacked/usr/bin/$program"; done
    if command -v lintian >/dev/null; then
        found=$(lintian --fail-on error,warning "${debs[0]}" 2>&1) ||
            fail "lintian: $(grep -v '^running with root privileges' <<<"$found")"
    else
        echo "install_test: lintian is not installed, the package is not checked with it" >&2
    fi
    depends=$(dpkg-deb -f "${debs[0]}" Depends)
    packages=(libc6 libstdc++6)
    # the speaker links ALSA only when the build found it
    needed=$(readelf -d "$prefix/bin/zaptree")
    grep -q 'NEEDED.*\[libasound\.so\.2\]' <<<"$needed" && packages+=(libasound2)
    for library in "${packages[@]}"; do
        grep -q "\b$library (>= " <<<"$depends" || fail "Depends lacks $library: $depends"
    done
fi

[ "$failures" -eq 0 ] || exit 1
echo "installed and packed: bin/zaptree bin/yesno, two pages; Depends: $depends (checked: ${packages[*]})"
