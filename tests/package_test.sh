#!/bin/sh
# Checks the packages that scripts/package builds.
#   package_test.sh deb PACKAGE_DIR VERSION
#   package_test.sh zip PACKAGE_DIR VERSION WINE WINEPREFIX
# A package that is not there is left out (status 77), or fails under CI=true.
set -eu
kind=$1 dir=$2 version=$3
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

# The tags that wait for the project's license and maintainer address.
undecided=no-copyright-file,bogus-mail-host,bogus-mail-host-in-debian-changelog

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
        ./usr/share/doc/fetchlist/README.md ./usr/share/doc/fetchlist/examples/gnu.txt; do
        grep -qx "$path" "$tmp/contents" || fail "no $path in the package"
    done
    dpkg-deb -x "$package" "$tmp/root"
    file "$tmp/root/usr/bin/fetchlist" | grep -q ', stripped' || fail "the program is not stripped"
    # Built hardened, as Debian's own packages are.
    readelf -d "$tmp/root/usr/bin/fetchlist" | grep -q 'BIND_NOW' || fail "the program is not linked with -z now"
    readelf -lW "$tmp/root/usr/bin/fetchlist" | grep -q 'GNU_RELRO' || fail "the program is not linked with -z relro"
    gzip -t "$tmp/root/usr/share/man/man1/fetchlist.1.gz" || fail "the manual page is not gzip"
    zcat "$tmp/root/usr/share/man/man1/fetchlist.1.gz" | grep -q "fetchlist $version" || fail "no version in the manual page"
    zcat "$tmp/root/usr/share/doc/fetchlist/changelog.gz" | head -1 | grep -q "^fetchlist ($version)" ||
        fail "the changelog does not start with this version"
    lintian --fail-on error --suppress-tags "$undecided" "$package" > "$tmp/lintian" 2>&1 ||
        { cat "$tmp/lintian" >&2; fail "lintian reports errors"; }
    grep '^E:' "$tmp/lintian" >&2 && fail "lintian reports errors"
    echo "$package: contents, control fields and lintian as expected"
else
    wine=$4
    export WINEPREFIX="$5" WINEDEBUG=-all
    unzip -q "$package" -d "$tmp"
    top=$tmp/fetchlist-$version-win64
    for name in fetchlist.exe README.txt gnu.txt; do [ -f "$top/$name" ] || fail "no $name in the zip"; done
    # Every line of README.txt ends in CR LF.
    [ "$(tr -cd '\n' < "$top/README.txt" | wc -c)" = "$(grep -c "$(printf '\r')$" "$top/README.txt")" ] ||
        fail "README.txt has lines that do not end in CR LF"
    : > "$top/empty.txt"
    (cd "$top" && "$wine" fetchlist.exe empty.txt > "$tmp/out" 2> "$tmp/err") ||
        fail "fetchlist.exe from the zip failed under Wine: $(cat "$tmp/err")"
    printf 'Download tool start:\r\n' | cmp -s - "$tmp/out" || fail "fetchlist.exe wrote: $(cat "$tmp/out")"
    echo "$package: fetchlist.exe, README.txt and gnu.txt; fetchlist.exe runs under Wine"
fi
