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
# This Wine has no preloader to reserve the Windows address ranges before the Linux loader maps
# anything, so a randomly placed mapping can take one of them and Wine fails to start ("failed
# to map the shared user data", seen once in a few thousand runs). Without address
# randomisation every run has the same layout. Where the system refuses that (a container's
# seccomp profile may), Wine runs as it is.
if setarch "$(uname -m)" -R true 2>/dev/null; then
    exec setarch "$(uname -m)" -R wine "$@"
fi
exec wine "$@"
