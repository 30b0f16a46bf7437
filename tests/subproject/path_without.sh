#!/bin/sh
# path_without.sh DIR PATTERN...: fills DIR with links to the programs on PATH (the first of each
# name, as PATH finds it), then removes those whose names match one of the shell patterns, so
# that PATH=DIR is a machine without those programs.
set -e
dir=$1
shift
mkdir -p "$dir"
IFS=:
for folder in $PATH; do
    # cp names folders it leaves out (without -r) on stderr and fails for them.
    [ -d "$folder" ] && cp -sn "$folder"/* "$dir"/ 2>/dev/null || true
done
unset IFS
cd "$dir"
for pattern in "$@"; do
    rm -f $pattern
done
