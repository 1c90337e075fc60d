#!/bin/sh
# Builds each configuration that the README or the presets name and that does
# not already build with warnings as errors, each in a folder of its own, and
# fails on any warning, from cmake, the compiler or the linker. The test
# command builds the ci, asan, windows and windows-package presets itself and
# fails on a warning in their output; they, and the fuzz preset, also turn the
# compiler's warnings into errors. The plain build without tests is
# plain_build_test.sh's, which ctest runs.
# The configurations are configured and built side by side, their builds
# sharing one make's pool of as many jobs as there are processors, so that one
# configuration's configure step or last file overlaps the others' work.
# Usage: warnings_test.sh SOURCE_DIR
set -eu
src=$(cd "$1" && pwd)
names="plain-with-tests plain-clang-with-tests dev-clang preset-dev preset-release preset-bench preset-package"

# Configures the configuration NAME in the source folder, into the folder DIR.
# Usage: configure NAME DIR
configure() {
    case $1 in
        plain-with-tests) cmake -S . -DBUILD_TESTING=ON -B "$2" ;;
        plain-clang-with-tests) env CXX=clang++-14 cmake -S . -DBUILD_TESTING=ON -B "$2" ;;
        dev-clang) env CXX=clang++-14 cmake --preset dev -DFETCHLIST_WINDOWS_DIR= -B "$2" ;;
        preset-dev) cmake --preset dev -DFETCHLIST_WINDOWS_DIR= -B "$2" ;;
        preset-*) cmake --preset "${1#preset-}" -B "$2" ;;
    esac
}

# Called by the make below for one configuration: configures it and builds it
# with make itself, which takes its jobs from the pool; the output goes into
# NAME.log and the status into NAME.status.
# Usage: warnings_test.sh SOURCE_DIR --one TEMPORARY_DIR NAME
if [ "${2:-}" = --one ]; then
    tmp=$3 name=$4
    cd "$src"
    status=0
    { configure "$name" "$tmp/$name" && make -C "$tmp/$name"; } >"$tmp/$name.log" 2>&1 || status=$?
    echo "$status" >"$tmp/$name.status"
    rm -rf "${tmp:?}/$name"
    exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
{
    echo "all: $names"
    echo "$names:"
    # "+": a recursive make, which is given the pool.
    printf '\t+@sh "%s" "%s" --one "%s" $@\n' "$src/tests/warnings_test.sh" "$src" "$tmp"
} >"$tmp/Makefile"
# A configuration that fails says so below; make goes on with the others.
make -s -k -j"$(nproc)" -f "$tmp/Makefile" all || true
failed=0
for name in $names; do
    if [ "$(cat "$tmp/$name.status" 2>/dev/null)" != 0 ]; then
        cat "$tmp/$name.log"
        echo "warnings test: $name: the build failed" >&2
        failed=1
    elif grep -i 'warning' "$tmp/$name.log"; then
        echo "warnings test: $name: the build warns" >&2
        failed=1
    else
        echo "$name: no warning"
    fi
done
exit $failed
