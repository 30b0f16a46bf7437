#!/bin/sh
# Installs the pinned pyright into FOLDER (once; npm ci from the lock file beside this script)
# and checks the package strictly with it:  run-pyright.sh FOLDER PYTHON
set -eu
here=$(cd "$(dirname "$0")" && pwd)
folder=$1
python=$2
if ! command -v npm >/dev/null 2>&1; then
    echo "run-pyright.sh: npm is missing (Debian: apt-get install nodejs npm)" >&2
    exit 1
fi
if [ ! -x "$folder/node_modules/.bin/pyright" ] || ! cmp -s "$here/package-lock.json" "$folder/package-lock.json"; then
    mkdir -p "$folder"
    cp "$here/package.json" "$here/package-lock.json" "$folder/"
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
fi
exec "$folder/node_modules/.bin/pyright" --pythonpath "$python" -p "$here/pyrightconfig.json"
