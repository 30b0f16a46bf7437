#!/usr/bin/env python3
"""Checks that the library's sources include only downward.

The layers, top to bottom: the exported functions (src/exported_functions.cpp); drivers and
memory; frame; diagnostics; the platform interface (src/platform/*.h). A file may include its
own layer and the layers below. The platform implementations (src/platform/<name>/) include the
interface, the diagnostics words and their own folder only: never the frame, drivers or memory,
never another platform's folder.

Usage: check_layering.py <src folder>. Prints every include that climbs and exits 1 if any.
"""
import pathlib
import re
import sys

RANKS = {"drivers": 3, "memory": 3, "frame": 2, "diagnostics": 1, "platform": 0}
TOP_RANK = 4
# What a platform implementation may take from the diagnostics layer: the words and the field
# formatting of the explanation, not the trace's state.
DIAGNOSTICS_WORDS = {"diagnostics/load_explanation.h", "diagnostics/fixed_text.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(relative):
    """(rank, platform folder or None) of a path relative to src/, or None outside the layers."""
    parts = relative.split("/")
    if len(parts) == 1:
        return (TOP_RANK, None) if parts[0].endswith((".cpp", ".h")) else None
    if parts[0] == "platform" and len(parts) > 2:
        return (0, parts[1])
    rank = RANKS.get(parts[0])
    return None if rank is None else (rank, None)


def violations(src):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        relative = path.relative_to(src).as_posix()
        own = layer_of(relative)
        if own is None:
            continue
        own_rank, own_platform = own
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or not (src / match.group(1)).is_file():
                continue  # the public header and system headers are not layers of src/
            target = match.group(1)
            rank, platform = layer_of(target)
            where = f"{relative}:{number}: includes {target}"
            if own_platform is not None:
                if platform not in (None, own_platform):
                    yield f"{where}: another platform's implementation"
                elif rank >= 1 and target not in DIAGNOSTICS_WORDS:
                    yield f"{where}: a platform implementation takes only the interface and the diagnostics words"
            elif platform is not None:
                yield f"{where}: a platform's implementation, not the interface"
            elif rank > own_rank:
                yield f"{where}: a layer above this one"


def main():
    found = list(violations(pathlib.Path(sys.argv[1])))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) climb; see docs/contributing.md for the layers")
        return 1
    print("every include goes downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
