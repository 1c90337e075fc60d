#!/bin/sh
# A plain configure and build, as a user makes it: the program alone, without a
# warning, and no test even where GoogleTest is installed. Asked for without
# GoogleTest, the tests stop the configure with one line that says what to install.
# Usage: plain_build_test.sh SOURCE_DIR
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "plain build test: $*" >&2; exit 1; }
{ cmake -S "$1" -B "$tmp/build" && cmake --build "$tmp/build" -j4; } > "$tmp/log" 2>&1 || { cat "$tmp/log"; fail "the build failed"; }
! grep -i 'warning' "$tmp/log" || fail "the build warns"
[ -x "$tmp/build/fetchlist" ] || fail "no program built"
[ ! -e "$tmp/build/tests" ] || fail "the tests were configured"
! grep -q '^BUILD_TESTING:BOOL=ON' "$tmp/build/CMakeCache.txt" || fail "BUILD_TESTING is ON"

if cmake -S "$1" -B "$tmp/without" -DBUILD_TESTING=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$tmp/log" 2>&1; then
    fail "the tests were configured without GoogleTest"
fi
grep -q 'BUILD_TESTING is ON, but GoogleTest is not found: install libgtest-dev' "$tmp/log" ||
    { cat "$tmp/log"; fail "no line that says GoogleTest is missing"; }
echo "a plain build makes the program alone, without a warning; the tests without GoogleTest say what to install"
