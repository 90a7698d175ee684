#!/usr/bin/env bash
# Checks the format, builds everything twice (plain, and with
# AddressSanitizer and UndefinedBehaviorSanitizer), runs every test in both
# builds, the suites of the drive's threads once more under ThreadSanitizer,
# and the headless suites once more under valgrind.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"

# The tree holds the style of its .clang-format: a change in another fails here.
echo "== the format"
git -C "$top" ls-files -z '*.cpp' '*.h' | (cd "$top" && xargs -0 clang-format --dry-run --Werror)

jobs=$(nproc)
for variant in build build-asan; do
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON)
    [ "$variant" = build-asan ] && flags=(-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DWERROR=ON)
    cmake -S "$top" -B "$top/$variant" -G Ninja "${flags[@]}" >/dev/null
    ninja -C "$top/$variant"
    echo "== tests in $variant"
    ctest --test-dir "$top/$variant" --output-on-failure -j "$jobs" --timeout 300 -LE memcheck
done
# Only the drive's and the walk's suites have threads of their own to race.
echo "== the drive's threads under ThreadSanitizer"
cmake -S "$top" -B "$top/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DWERROR=ON >/dev/null
ninja -C "$top/build-tsan" drive_test walk_test
ctest --test-dir "$top/build-tsan" --output-on-failure -j "$jobs" --timeout 300 -R '^(drive_test|walk_test)\.'
# Apart from the terminal tests, whose terminals must answer in time.
echo "== the headless suites under valgrind"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs" --timeout 300 -L memcheck
