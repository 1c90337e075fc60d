#!/bin/sh
# Installs the build into a temporary prefix and runs the installed program on a
# list with the fake downloader; checks that the manual page renders cleanly.
# Usage: install_test.sh BUILD_DIR FAKE_WGET VERSION
set -eu
build=$1 fake_wget=$2 version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
[ -x "$tmp/prefix/bin/fetchlist" ] || fail "no bin/fetchlist"
man_page=$tmp/prefix/share/man/man1/fetchlist.1
[ -f "$man_page" ] || fail "no share/man/man1/fetchlist.1"
grep -q "^\.TH FETCHLIST 1 \"[0-9-]*\" \"fetchlist $version\"" "$man_page" || fail "no version in the manual page's header"

mkdir "$tmp/work"
cp "$fake_wget" "$tmp/work/wget"
printf 'A17\thttp://h/files/report.pdf\n' > "$tmp/work/batch.txt"
(cd "$tmp/work" && "$tmp/prefix/bin/fetchlist" batch.txt > out 2> err) || fail "the installed program failed: $(cat "$tmp/work/err")"
printf 'Download tool start:\nA17 start ...\n\nA17 finished\n' | cmp -s - "$tmp/work/out" || fail "unexpected output: $(cat "$tmp/work/out")"
grep -q -- "--output-document=batch/report.pdf" "$tmp/work/calls.log" || fail "the downloader was not called as expected"

warnings=$(groff -man -ww -z "$man_page" 2>&1)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
warnings=$(MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man reports: $warnings"
echo "installed and ran $tmp/prefix/bin/fetchlist; the manual page renders cleanly"
