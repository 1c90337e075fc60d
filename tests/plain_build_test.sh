#!/bin/sh
# A plain configure and build, as a user without GoogleTest makes it: the
# program builds, and the tests are left out with one line saying so.
# Usage: plain_build_test.sh SOURCE_DIR
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake -S "$1" -B "$tmp" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$tmp.log" 2>&1 || { cat "$tmp.log"; rm -f "$tmp.log"; exit 1; }
note=$(grep -c "GoogleTest not found: the tests are left out" "$tmp.log" || true)
rm -f "$tmp.log"
[ "$note" = 1 ] || { echo "plain build test: no note that the tests are left out" >&2; exit 1; }
cmake --build "$tmp" -j4 >/dev/null
[ -x "$tmp/fetchlist" ] || { echo "plain build test: no program built" >&2; exit 1; }
[ ! -e "$tmp/tests" ] || { echo "plain build test: tests were configured" >&2; exit 1; }
echo "a plain build without GoogleTest builds the program and leaves the tests out"
