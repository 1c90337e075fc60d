#!/bin/sh
# Checks the packages that scripts/package builds.
#   package_test.sh deb PACKAGE_DIR VERSION SOURCE_DIR
#   package_test.sh zip PACKAGE_DIR VERSION SOURCE_DIR WINE WINEPREFIX FAKE_WGET_EXE
# A package that is not there is left out (status 77), or fails under CI=true.
set -eu
kind=$1 dir=$2 version=$3 src=$4
case $kind in
    deb) package=$dir/fetchlist_${version}_amd64.deb ;;
    zip) package=$dir/fetchlist-$version-win64.zip ;;
    *) echo "package test: unknown kind $kind" >&2; exit 2 ;;
esac
if [ ! -f "$package" ]; then
    echo "package test left out: no $package; scripts/package builds it"
    [ "${CI:-}" != true ] || exit 1
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

# The license's text, from its first paragraph after the copyright line.
license_text() { sed -n '/^Permission is hereby granted/,$p' "$1"; }

if [ "$kind" = deb ]; then
    field() { dpkg-deb -f "$package" "$1"; }
    [ "$(field Package)" = fetchlist ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
    [ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
    field Depends | grep -q 'libc6' || fail "Depends lacks libc6: $(field Depends)"
    field Depends | grep -Eq '(^|, )wget($|,)' || fail "Depends lacks wget: $(field Depends)"
    [ "$(field Description | head -1)" = "download the files named in a list, one after another, with GNU Wget" ] ||
        fail "short description: $(field Description | head -1)"
    [ "$(field Description | wc -l)" -gt 2 ] || fail "no extended description"
    dpkg-deb -c "$package" | awk '{print $6}' | sort > "$tmp/contents"
    for path in ./usr/bin/fetchlist ./usr/share/man/man1/fetchlist.1.gz ./usr/share/doc/fetchlist/changelog.gz \
        ./usr/share/doc/fetchlist/README.md ./usr/share/doc/fetchlist/examples/gnu.txt \
        ./usr/share/doc/fetchlist/copyright; do
        grep -qx "$path" "$tmp/contents" || fail "no $path in the package"
    done
    dpkg-deb -x "$package" "$tmp/root"
    file "$tmp/root/usr/bin/fetchlist" | grep -q ', stripped' || fail "the program is not stripped"
    # Built hardened, as Debian's own packages are.
    readelf -d "$tmp/root/usr/bin/fetchlist" | grep -q 'BIND_NOW' || fail "the program is not linked with -z now"
    readelf -lW "$tmp/root/usr/bin/fetchlist" | grep -q 'GNU_RELRO' || fail "the program is not linked with -z relro"
    # The binary shows it only where the compiler could not prove a call's
    # length, which the program may no longer have: the build's flags say it.
    grep -q -- '-D_FORTIFY_SOURCE=2' "$src/build/package-deb/CMakeFiles/fetchlist.dir/flags.make" ||
        fail "the program is not built with _FORTIFY_SOURCE"
    ! readelf -SW "$tmp/root/usr/bin/fetchlist" | grep -q '\.comment' || fail "the program has a .comment section"
    # Debian's machine-readable copyright format, with the whole Expat text.
    copyright=$tmp/root/usr/share/doc/fetchlist/copyright
    head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "the copyright file is not in the machine-readable format"
    grep -qx 'Copyright: 2026 the fetchlist developers' "$copyright" || fail "the copyright file names no holder"
    [ "$(grep -c '^License: Expat$' "$copyright")" = 2 ] || fail "the copyright file has no Expat license paragraph"
    awk '/^License: Expat$/ { n++; next } n == 2' "$copyright" > "$tmp/expat-field"
    grep -v '^ ' "$tmp/expat-field" >&2 && fail "the license text is not indented"
    sed 's/^ //; s/^\.$//' "$tmp/expat-field" > "$tmp/expat"
    license_text "$src/LICENSE" | diff - "$tmp/expat" >&2 || fail "the copyright file's license is not LICENSE's"
    gzip -t "$tmp/root/usr/share/man/man1/fetchlist.1.gz" || fail "the manual page is not gzip"
    zcat "$tmp/root/usr/share/man/man1/fetchlist.1.gz" | grep -q "fetchlist $version" || fail "no version in the manual page"
    zcat "$tmp/root/usr/share/doc/fetchlist/changelog.gz" | head -1 | grep -q "^fetchlist ($version)" ||
        fail "the changelog does not start with this version"
    # Every tag down to the information ones: only those of the placeholder
    # maintainer address, which stay until the project has an address of its own.
    lintian -I --fail-on none "$package" > "$tmp/lintian" 2> "$tmp/lintian.err" ||
        { cat "$tmp/lintian.err" >&2; fail "lintian failed"; }
    tags=$(sed -n 's/^[EWIPX]: fetchlist[^:]*: \([^ ]*\).*/\1/p' "$tmp/lintian" | sort -u | tr '\n' ' ')
    [ "$tags" = "bogus-mail-host bogus-mail-host-in-debian-changelog " ] ||
        { cat "$tmp/lintian" >&2; fail "lintian -I reports: $tags"; }
    echo "$package: contents, control fields, copyright file and lintian as expected"
else
    wine=$5 fake_wget=$7
    export WINEPREFIX="$6" WINEDEBUG=-all
    unzip -q "$package" -d "$tmp/zip"
    top=$tmp/zip/fetchlist-$version-win64
    (cd "$tmp/zip" && find . -mindepth 1 | LC_ALL=C sort) > "$tmp/contents"
    printf '%s\n' '' /LICENSE /README.TXT /example /example/gnu.txt /fetchlist.exe |
        sed "s|^|./fetchlist-$version-win64|" | diff - "$tmp/contents" >&2 || fail "the zip holds other files"
    # Nothing at the top ends in "txt", so a run there without an argument never
    # takes one of the package's files for the list.
    ! ls "$top" | grep 'txt$' >&2 || fail "a name at the top of the zip ends in txt"
    for name in README.TXT LICENSE; do
        [ "$(tr -cd '\n' < "$top/$name" | wc -c)" = "$(grep -c "$(printf '\r')$" "$top/$name")" ] ||
            fail "$name has lines that do not end in CR LF"
    done
    tr -d '\r' < "$top/LICENSE" | cmp -s - "$src/LICENSE" || fail "the zip's LICENSE is not the project's"
    tr -d '\r' < "$top/README.TXT" | cmp -s - "$src/README.md" || fail "the zip's README.TXT is not the README"

    # As the README says: wget.exe beside fetchlist.exe and the user's list.
    cp "$fake_wget" "$top/wget.exe"
    printf 'v1\thttp://h/videos/one.mp4\r\n' > "$top/videos.txt"
    (cd "$top" && "$wine" fetchlist.exe > "$tmp/out" 2> "$tmp/err") ||
        fail "fetchlist.exe without an argument failed under Wine: $(cat "$tmp/err")"
    printf 'Download tool start:\r\nv1 start ...\r\n\r\nv1 finished\r\n' | cmp -s - "$tmp/out" ||
        fail "fetchlist.exe without an argument wrote: $(cat "$tmp/out")"
    grep -q "no list given: reading 'videos.txt'" "$tmp/err" || fail "no note of the list it took: $(cat "$tmp/err")"
    grep -q -- '--output-document=videos/one.mp4' "$top/calls.log" || fail "the downloads did not go into videos"
    # The example list, run as the README writes it.
    rm "$top/calls.log"
    (cd "$top" && "$wine" fetchlist.exe 'example\gnu.txt' > "$tmp/out" 2> "$tmp/err") ||
        fail "fetchlist.exe example\\gnu.txt failed under Wine: $(cat "$tmp/err")"
    [ "$(grep -c -- '--output-document=example\\gnu/' "$top/calls.log")" = 3 ] ||
        fail "the example's downloads did not go into example\\gnu: $(cat "$top/calls.log")"
    echo "$package: fetchlist.exe, README.TXT, LICENSE and example\\gnu.txt; without an argument it takes the user's list"
fi
