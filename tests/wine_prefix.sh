#!/bin/sh
# Makes ("start") or removes ("stop") the Wine prefix that the Windows tests share.
# Usage: wine_prefix.sh start|stop PREFIX WINE WINESERVER
set -eu
export WINEPREFIX="$2" WINEDEBUG=-all
case "$1" in
start)
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # The server first, in a session of its own, so that a test that signals
    # its process group reaches only the programs it started.
    setsid "$4" -p </dev/null >/dev/null 2>&1
    # The services that it starts stay on: they must not hold the test's streams open.
    "$3" wineboot --init </dev/null >"$WINEPREFIX/wineboot.log" 2>&1 || { cat "$WINEPREFIX/wineboot.log"; exit 1; }
    # The folder "network" of the prefix, as the network drive N: and as the
    # share \\host\share, for the tests of an output folder on a network share.
    # The server reads the type of a drive when it starts.
    mkdir -p "$WINEPREFIX/network" "$WINEPREFIX/dosdevices/unc/host"
    ln -s "$WINEPREFIX/network" "$WINEPREFIX/dosdevices/n:"
    ln -s "$WINEPREFIX/network" "$WINEPREFIX/dosdevices/unc/host/share"
    "$3" reg add 'HKLM\Software\Wine\Drives' /v n: /t REG_SZ /d network /f </dev/null >/dev/null 2>&1
    "$4" -k
    "$4" -w
    setsid "$4" -p </dev/null >/dev/null 2>&1
    "$3" wineboot </dev/null >>"$WINEPREFIX/wineboot.log" 2>&1 || { cat "$WINEPREFIX/wineboot.log"; exit 1; }
    ;;
stop)
    "$4" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    ;;
esac
