#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer), runs every test in both builds, and the
# headless suites once more under valgrind.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"

jobs=$(nproc)
for variant in build build-asan; do
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON)
    [ "$variant" = build-asan ] && flags=(-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DWERROR=ON)
    cmake -S "$top" -B "$top/$variant" -G Ninja "${flags[@]}" >/dev/null
    ninja -C "$top/$variant"
    echo "== tests in $variant"
    ctest --test-dir "$top/$variant" --output-on-failure -j "$jobs" --timeout 300 -LE memcheck
done
# Apart from the terminal tests, whose terminals must answer in time.
echo "== the headless suites under valgrind"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs" --timeout 300 -L memcheck
