#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"

jobs=$(nproc)
for variant in build build-asan; do
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
    [ "$variant" = build-asan ] && flags=(-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON)
    cmake -S "$top" -B "$top/$variant" -G Ninja "${flags[@]}" >/dev/null
    ninja -C "$top/$variant"
    echo "== tests in $variant"
    ctest --test-dir "$top/$variant" --output-on-failure -j "$jobs" --timeout 300
done
