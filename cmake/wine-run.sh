#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGS...]
# Runs a Windows program under Wine in the given prefix, quietly. The prefix is created on first
# use, under a lock, so tests that start in parallel share one set-up.
#
# A program file that is not a Windows executable (an ELF program, a script) is refused with
# status 126: wine would start it as a Linux program and exit 0 whatever it did, so a test run
# that way could never fail. Run Linux programs directly.
set -e
prefix=$1
shift
if [ -f "$1" ] && [ "$(head -c 2 "$1")" != "MZ" ]; then
    echo "wine-run.sh: $1 is not a Windows program; run it directly, not through Wine" >&2
    exit 126
fi
export WINEPREFIX="$prefix"
export WINEDEBUG="${ZTDEV_WINEDEBUG:--all}"  # a check that reads a Wine channel sets it
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    flock "$prefix.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }'
fi
exec wine "$@"
