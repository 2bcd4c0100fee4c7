#!/bin/sh
# start PREFIX: makes the Wine prefix once and leaves one persistent wineserver running, so that
# each test's process starts in a twentieth of a second instead of three;
# stop PREFIX: ends that server.
set -eu
action=$1
WINEPREFIX=$2
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
unset DISPLAY
case "$action" in
  start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
    fi
    wineserver -p
    # Without this warm-up the first program inherits the caller's pipes through services.exe
    # and holds them open.
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k || true
    ;;
esac
