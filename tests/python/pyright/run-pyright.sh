#!/bin/sh
# Installs the pinned pyright into FOLDER (once; npm ci from the lock file beside this script),
# checks the package, the example and typing_use.py strictly with it, and checks that every
# public name of the package has a known type (--verifytypes):  run-pyright.sh FOLDER PYTHON
# Without npm, or with its registry out of reach, says "skipped" and exits 77.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
folder=$(mkdir -p "$1" && cd "$1" && pwd)
python=$2
if ! command -v npm >/dev/null 2>&1; then
    echo "run-pyright.sh: skipped: npm is missing (Debian: apt-get install nodejs npm)"
    exit 77
fi
if [ ! -x "$folder/node_modules/.bin/pyright" ] || ! cmp -s "$here/package-lock.json" "$folder/package-lock.json"; then
    mkdir -p "$folder"
    cp "$here/package.json" "$here/package-lock.json" "$folder/"
    if ! (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error); then
        rm -f "$folder/package-lock.json"
        echo "run-pyright.sh: skipped: npm could not install pyright (is the npm registry reachable?)"
        exit 77
    fi
fi
pyright="$folder/node_modules/.bin/pyright"
"$pyright" --pythonpath "$python" -p "$here/pyrightconfig.json"
package=$(cd "$here/../../../python/src" && pwd)
report=$(cd "$package" && PYTHONPATH="$package" "$pyright" --pythonpath "$python" \
    --verifytypes ztdev --ignoreexternal) || true
echo "$report" | grep -E "ambiguous|unknown|score"
echo "$report" | grep -q "Type completeness score: 100%" || {
    echo "run-pyright.sh: --verifytypes found public names without a known type:"
    echo "$report"
    exit 1
}
