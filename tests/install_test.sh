#!/usr/bin/env bash
# Installs a build into a scratch prefix: both programs and both manual pages
# land where users look for them, and each page renders without a single
# warning and has the sections users look for. Then, for the plain build,
# tests/package_test.sh builds the Debian source and binary packages from a
# clean copy of the tree and checks them.
#   install_test.sh BUILD_DIR CMAKE
set -euo pipefail
build=$1 cmake=$2
source=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C.UTF-8 MANWIDTH=80

failures=0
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
    for heading in NAME SYNOPSIS DESCRIPTION KEYS 'EXIT STATUS' ENVIRONMENT FILES EXAMPLES AUTHOR 'REPORTING BUGS' \
        'SEE ALSO'; do
        grep -qx "$heading" "$scratch/$program.txt" || fail "$program.1 has no $heading section"
    done
    grep -q "^       $program - " "$scratch/$program.txt" || fail "$program.1 does not name $program"
done

[ "$failures" -eq 0 ] || exit 1
echo "installed: bin/zaptree bin/yesno, two pages"

# The package builds the whole tree once more (twice, to compare): once is
# enough, and a sanitized build is no package's.
if grep -qx 'SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "install_test: the Debian package is checked by the plain build's install test" >&2
    exit 0
fi
"$source/tests/package_test.sh"
