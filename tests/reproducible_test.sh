#!/bin/sh
# Builds the packages of the checkout's commit twice, in two clones at paths of
# different lengths, and checks that the .deb and the .zip are byte for byte
# the same.
# Usage: reproducible_test.sh SOURCE_DIR
set -eu
src=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "reproducible test: $*" >&2; exit 1; }
for clone in a longer-path-b; do
    git clone -q --no-hardlinks "$src" "$tmp/$clone"
    "$tmp/$clone/scripts/package" > "$tmp/$clone.log" 2>&1 || { cat "$tmp/$clone.log"; fail "scripts/package failed in $clone"; }
done
for package in "$tmp"/a/build/package/*; do
    name=$(basename "$package")
    cmp "$package" "$tmp/longer-path-b/build/package/$name" || fail "two builds of $name differ"
    echo "$name: two builds are the same"
done
[ -n "${name:-}" ] || fail "no package built"
