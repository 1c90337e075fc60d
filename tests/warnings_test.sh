#!/bin/sh
# Builds each configuration that the README or the presets name and that does
# not already build with warnings as errors, each in a folder of its own, and
# fails on any warning, from cmake, the compiler or the linker. The test
# command builds the ci, asan, windows and windows-package presets itself and
# fails on a warning in their output; they, and the fuzz preset, also turn the
# compiler's warnings into errors. The plain build without tests is
# plain_build_test.sh's, which ctest runs.
# Usage: warnings_test.sh SOURCE_DIR
set -eu
src=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
jobs=$(nproc)
failed=0
check() {
    name=$1
    shift
    if ! { "$@" -B "$tmp/$name" && cmake --build "$tmp/$name" -j"$jobs"; } > "$tmp/$name.log" 2>&1; then
        cat "$tmp/$name.log"
        echo "warnings test: $name: the build failed" >&2
        failed=1
    elif grep -i 'warning' "$tmp/$name.log"; then
        echo "warnings test: $name: the build warns" >&2
        failed=1
    else
        echo "$name: no warning"
    fi
    rm -rf "${tmp:?}/$name"
}
cd "$src"
check plain-with-tests cmake -S . -DBUILD_TESTING=ON
check plain-clang-with-tests env CXX=clang++-14 cmake -S . -DBUILD_TESTING=ON
check dev-clang env CXX=clang++-14 cmake --preset dev -DFETCHLIST_WINDOWS_DIR=
check preset-dev cmake --preset dev -DFETCHLIST_WINDOWS_DIR=
for preset in release bench package; do
    check "preset-$preset" cmake --preset "$preset"
done
exit $failed
