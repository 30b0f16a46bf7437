#!/usr/bin/env python3
"""Whether the benchmark tables in docs/performance.md were measured on the code as it is.

Each table between a `<!-- bench: NAME -->` marker and `<!-- end bench -->` is the file
docs/bench/NAME.md, whose first line names the commit it was measured on. A table is out of
date when that commit is not in this repository, is marked "+changes" (measured on sources that
differ from any commit), or when src/ or include/ differ between it and HEAD. Prints each such
table with the command that measures it again, and exits 1 when there is one.

    bench/check_tables_current.py [REPOSITORY]
"""
import pathlib
import re
import subprocess
import sys

# The command that records each table anew.
RERUN = {
    "main": "./scripts/bench --record",
    "objects": "./scripts/bench --record --objects",
    "failures": "./scripts/bench --record --failures",
}
MEASURED = re.compile(r"Measured on commit ([^,\s]+),")


def git(root, *arguments):
    return subprocess.run(["git", "-C", str(root), *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)


def problem(root, commit):
    """Why a table measured on `commit` does not describe HEAD, or None when it does."""
    if commit.endswith("+changes"):
        return f"measured on {commit}, sources that differ from any commit"
    if commit == "unknown" or git(root, "cat-file", "-e", commit + "^{commit}").returncode != 0:
        return f"measured on commit {commit}, which this repository does not have"
    changed = git(root, "diff", "--name-only", commit, "HEAD", "--", "src", "include")
    if changed.returncode != 0:
        return f"measured on commit {commit}, which cannot be compared with HEAD"
    files = changed.stdout.split()
    if files:
        shown = ", ".join(files[:5]) + (f" and {len(files) - 5} more" if len(files) > 5 else "")
        return f"measured on commit {commit}; src/ or include/ changed since: {shown}"
    return None


def main(argv):
    root = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    page = root / "docs" / "performance.md"
    names = re.findall(r"<!-- bench: ([\w-]+) -->", page.read_text(encoding="utf-8"))
    stale = 0
    for name in names:
        table = root / "docs" / "bench" / f"{name}.md"
        rerun = RERUN.get(name, "./scripts/bench --record")
        if not table.exists():
            print(f"{table.relative_to(root)}: missing; measure it with {rerun}")
            stale += 1
            continue
        first = table.read_text(encoding="utf-8").partition("\n")[0]
        found = MEASURED.search(first)
        why = problem(root, found.group(1)) if found else "names no commit it was measured on"
        if why is not None:
            print(f"{table.relative_to(root)}: {why}; measure it again with {rerun}")
            stale += 1
    if stale == 0:
        print(f"{len(names)} tables, each measured on the sources of HEAD")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
