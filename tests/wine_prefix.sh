#!/bin/sh
# Makes ("start") or removes ("stop") the Wine prefix that the Windows tests share.
# Usage: wine_prefix.sh start|stop PREFIX WINE WINESERVER
set -eu
export WINEPREFIX="$2" WINEDEBUG=-all
case "$1" in
start)
    rm -rf "$WINEPREFIX"
    "$3" wineboot --init
    ;;
stop)
    "$4" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    ;;
esac
