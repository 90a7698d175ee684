#!/usr/bin/env bash
# Installs a build into a scratch prefix and packs it as a Debian package:
# both programs and both manual pages land where users look for them, each
# page renders without a single warning, and the package's dependencies are
# the ones dpkg-shlibdeps found in the binaries.
#   install_test.sh BUILD_DIR CMAKE CPACK
set -euo pipefail
build=$1 cmake=$2 cpack=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C.UTF-8 MANWIDTH=80

failures=0 depends= packages=()
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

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
    for heading in NAME SYNOPSIS DESCRIPTION KEYS 'EXIT STATUS' FILES EXAMPLES 'SEE ALSO'; do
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
    for path in ./usr/bin/zaptree ./usr/bin/yesno ./usr/share/man/man1/zaptree.1.gz ./usr/share/man/man1/yesno.1.gz; do
        grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
    done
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
