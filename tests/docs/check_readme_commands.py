#!/usr/bin/env python3
"""Runs the README's lines in order, as a new user would on a fresh clone: the quick start
(whose output must be the README's sample, with this checkout's path for /home/you/ztdev),
then the commands of "Your first application": the indented block and the one-line runs. Each
run of an example must end its typical run ("done"), as the README says it does.

Everything runs in a copy of the source tree (without its build/ folder), so that nothing is
ever built in the tree under test while other tests load the library from it.

Usage: check_readme_commands.py SOURCE_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from typing import List

SHOWN_ROOT = "/home/you/ztdev"


def part(readme: str, title: str) -> str:
    return readme.split("## " + title, 1)[1].split("\n## ", 1)[0]


def blocks(text: str) -> List[List[str]]:
    """The indented blocks of `text`, without the indent (blank lines inside kept)."""
    found: List[List[str]] = []
    current: List[str] = []
    for line in text.splitlines() + ["end"]:
        if line.startswith("    ") or (current and not line.strip()):
            current.append(line[4:])
        elif current:
            while not current[-1].strip():
                current.pop()
            found.append(current)
            current = []
    return found


def first_application(text: str) -> List[str]:
    """Its commands in the order they appear: block lines and the one-line code spans that are
    commands (they set a variable or make the virtual environment)."""
    found = []
    for match in re.finditer(r"^    (\S.*)$|`([^`]+)`", text, re.M):
        command = match.group(1) or match.group(2).replace("\n", " ")
        if match.group(1) or re.match(r"(LD_LIBRARY_PATH=|ZTSIM_\w+=|python3 -m venv )",
                                      command):
            found.append(command)
    return found


def main() -> int:
    source = os.path.realpath(sys.argv[1])
    with open(os.path.join(source, "README.md"), encoding="utf-8") as handle:
        readme = handle.read()
    quick = blocks(part(readme, "Quick start"))
    start = [re.sub(r"\s+#.*", "", line) for line in quick[0]]
    start = [line for line in start if line != "./scripts/test-all"]  # the whole suite
    sample = quick[1]
    later = first_application(part(readme, "Your first application"))
    runs = [c for c in later if c.startswith(("LD_LIBRARY_PATH=", "ZTSIM_"))]
    if start != ["./scripts/quickstart"] or len(runs) < 3:
        print("check_readme_commands: the README has no quick start and three runs: %s %s"
              % (start, later))
        return 1

    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ZTDEV_", "ZTSIM_", "PYTHON", "VIRTUAL_ENV"))
           and k != "LD_LIBRARY_PATH"}
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "ztdev")
        shutil.copytree(source, root, symlinks=True,
                        ignore=lambda folder, names: [n for n in names if folder == source
                                                      and n in ("build", ".git", "env")])
        for command in start + later:
            done = subprocess.run(command, shell=True, cwd=root, env=env, capture_output=True,
                                  text=True, timeout=900)
            if done.returncode != 0:
                print("check_readme_commands: `%s` failed (%d):\n%s%s"
                      % (command, done.returncode, done.stdout, done.stderr))
                return 1
            output = done.stdout.replace(root, SHOWN_ROOT).rstrip("\n").split("\n")
            if command in start and output != sample:
                print("check_readme_commands: `%s` prints\n%s\nwhere the README shows\n%s"
                      % (command, "\n".join(output), "\n".join(sample)))
                return 1
            if command in runs and not done.stdout.rstrip().endswith("done"):
                print("check_readme_commands: `%s` does not end its run:\n%s%s"
                      % (command, done.stdout, done.stderr))
                return 1
            print("ok: " + command)
    return 0


if __name__ == "__main__":
    sys.exit(main())
