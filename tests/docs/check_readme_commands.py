#!/usr/bin/env python3
"""Runs the commands of the README's "Your first application": the indented block and the
one-line C++ and Python runs, from the source folder, in the Linux preset's build. Each run
must end its typical run ("done"), as the README says it does.

Usage: check_readme_commands.py SOURCE_DIR"""
import re
import subprocess
import sys
from typing import List


def commands(readme: str) -> List[str]:
    part = readme.split("## Your first application", 1)[1].split("\n## ", 1)[0]
    block = [line.strip() for line in part.splitlines() if line.startswith("    ")]
    inline = [c for c in re.findall(r"`([^`]+)`", part.replace("\n", " "))
              if c.startswith("LD_LIBRARY_PATH=")]
    return block + inline


def main() -> int:
    root = sys.argv[1]
    with open(root + "/README.md", encoding="utf-8") as handle:
        found = commands(handle.read())
    runs = [c for c in found if not c.startswith("cmake ")]
    if not any(c.startswith("cmake --build") for c in found) or len(runs) < 3:
        print("check_readme_commands: the README has no build command and three runs: %s"
              % found)
        return 1
    for command in found:
        done = subprocess.run(command, shell=True, cwd=root, capture_output=True, text=True)
        ran = command in runs
        if done.returncode != 0 or (ran and not done.stdout.rstrip().endswith("done")):
            print("check_readme_commands: `%s` failed (%d):\n%s%s"
                  % (command, done.returncode, done.stdout, done.stderr))
            return 1
        print("ok: " + command)
    return 0


if __name__ == "__main__":
    sys.exit(main())
