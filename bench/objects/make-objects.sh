#!/bin/sh
# make-objects.sh CC SOURCE DIR COUNT: COUNT shared objects ztbench-object-N.so (N from 0) in
# DIR, each a file and SONAME of its own, from one compiled SOURCE; and ztbench-churn.so, the
# object loaded and unloaded between calls.
set -eu
cc=$1 source=$2 dir=$3 count=$4
mkdir -p "$dir"
"$cc" -O2 -fPIC -c "$source" -o "$dir/object.o"
link() { "$cc" -shared -o "$dir/$1" "$dir/object.o" "-Wl,-soname,$1"; }
i=0
while [ "$i" -lt "$count" ]; do
    echo "ztbench-object-$i.so"
    i=$((i + 1))
done | xargs -P 6 -I{} "$cc" -shared -o "$dir/{}" "$dir/object.o" "-Wl,-soname,{}"
link ztbench-churn.so  # last: the build's mark that all are there
