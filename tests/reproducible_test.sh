#!/bin/sh
# Builds the packages of the checkout's commit twice, in two clones at paths of
# different lengths, in other time zones and with other umasks, and checks that
# the .deb and the .zip are byte for byte the same.
# Usage: reproducible_test.sh SOURCE_DIR
set -eu
src=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "reproducible test: $*" >&2; exit 1; }
build() {
    git clone -q --no-hardlinks "$src" "$tmp/$1"
    (umask "$3" && TZ=$2 "$tmp/$1/scripts/package") > "$tmp/$1.log" 2>&1 ||
        { cat "$tmp/$1.log"; fail "scripts/package failed in $1"; }
}
build a UTC 022
build longer-path-b Asia/Tokyo 002
found=0
for package in "$tmp"/a/build/package/*.deb "$tmp"/a/build/package/*.zip; do
    [ -f "$package" ] || continue
    found=$((found + 1))
    name=$(basename "$package")
    cmp "$package" "$tmp/longer-path-b/build/package/$name" || fail "two builds of $name differ"
    echo "$name: two builds are the same"
done
[ "$found" = 2 ] || fail "not both packages were built"
