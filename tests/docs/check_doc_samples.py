#!/usr/bin/env python3
"""Runs the sample commands of the documents in docs/ and compares each sample output with
what the programs print, so that no sample goes stale.

Usage: check_doc_samples.py SOURCE_DIR [DOCUMENT...]

A sample is an indented block of a document, in one of two forms:
- a session: lines "$ COMMAND", each followed by the output it prints;
- an output block right after a line "<!-- sample: COMMAND -->", which prints it.
Commands run with sh from SOURCE_DIR, in order through each document (a later sample may use
the files an earlier one made), with no ZTDEV_*, ZTSIM_* or LD_LIBRARY_PATH of the caller.
Paths under /tmp/ are taken in a private folder instead. In the comparison SOURCE_DIR reads as
/home/you/ztdev, process ids as [PID], thread ids ("thread N") as [TID], and a line "..." of a sample stands for any number of
lines. A block of program output (lines starting "ztdev: ") without a command is an error,
as is a sample whose command needs what this run cannot have ("<!-- sample (root): ... -->":
root; it is skipped with a note otherwise).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from typing import List, Optional, Tuple

SHOWN_ROOT = "/home/you/ztdev"
MARKER = re.compile(r"^<!-- sample(?: \((?P<needs>\w+)\))?: (?P<command>.*) -->$")


def masked(row: str) -> str:
    """A line with its process and thread ids left out of the comparison."""
    return re.sub(r"\bthread \d+", "thread [TID]", re.sub(r"\[\d+\]", "[PID]", row))


class Sample:
    def __init__(self, line: int, commands: List[Tuple[str, List[str]]], needs: Optional[str]):
        self.line = line
        self.commands = commands  # each command with the output lines it shows
        self.needs = needs


def indented_blocks(lines: List[str]):
    """(first line number, the line before, the block's lines without the indent)."""
    i, fenced = 0, False
    while i < len(lines):
        if lines[i].startswith("```"):
            fenced = not fenced
        if fenced or not lines[i].startswith("    ") or (i and lines[i - 1].strip()):
            i += 1
            continue
        start, block = i, []
        while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
            block.append(lines[i][4:])
            i += 1
        while block and not block[-1].strip():
            block.pop()
        before = next((lines[k] for k in range(start - 1, -1, -1) if lines[k].strip()), "")
        yield start + 1, before, block


def samples(text: str, name: str, problems: List[str]) -> List[Sample]:
    found = []
    for line, before, block in indented_blocks(text.splitlines()):
        marker = MARKER.match(before.strip())
        if block and block[0].startswith("$ "):
            commands: List[Tuple[str, List[str]]] = []
            for row in block:
                if row.startswith("$ "):
                    commands.append((row[2:], []))
                else:
                    commands[-1][1].append(row)
            found.append(Sample(line, commands, marker and marker.group("needs")))
        elif marker:
            found.append(Sample(line, [(marker.group("command"), block)], marker.group("needs")))
        elif any(row.startswith("ztdev: ") for row in block):
            problems.append(f"{name}:{line}: program output without a command that prints it "
                            "(a \"$ \" session, or <!-- sample: COMMAND --> before it)")
    return found


def matches(expected: List[str], actual: List[str]) -> bool:
    """Whether `actual` is `expected`, where a line "..." stands for any number of lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and actual[0] == expected[0] and matches(expected[1:], actual[1:])


def main() -> int:
    root = os.path.realpath(sys.argv[1])
    documents = sys.argv[2:] or sorted(
        os.path.join(root, "docs", f) for f in os.listdir(os.path.join(root, "docs"))
        if f.endswith(".md"))
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ZTDEV_", "ZTSIM_")) and k != "LD_LIBRARY_PATH"}
    env["LC_ALL"] = "C.UTF-8"
    problems: List[str] = []
    checked = 0
    for document in documents:
        name = os.path.relpath(document, root)
        with open(document, encoding="utf-8") as handle:
            found = samples(handle.read(), name, problems)
        scratch = tempfile.mkdtemp(prefix="ztdev-doc-samples-")
        try:
            for sample in found:
                if sample.needs == "root" and os.geteuid() != 0:
                    print(f"skipped: {name}:{sample.line}: its command needs root")
                    continue
                for command, shown in sample.commands:
                    done = subprocess.run(command.replace("/tmp/", scratch + "/"), shell=True,
                                          cwd=root, env=env, capture_output=True, timeout=120)
                    output = (done.stdout + done.stderr).decode("utf-8", "replace")
                    output = output.replace(scratch + "/", "/tmp/").replace(root, SHOWN_ROOT)
                    actual = [masked(row) for row in output.splitlines()]
                    expected = [masked(row) for row in shown]
                    if shown and not matches(expected, actual):
                        problems.append(f"{name}:{sample.line}: `{command}` prints\n    "
                                        + "\n    ".join(output.splitlines())
                                        + "\n  where the document shows\n    "
                                        + "\n    ".join(shown))
                    elif not shown and done.returncode != 0:
                        problems.append(f"{name}:{sample.line}: `{command}` failed "
                                        f"({done.returncode}): {output}")
                checked += 1
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    for problem in problems:
        print("check_doc_samples: " + problem)
    if not problems:
        print(f"document samples: {checked} checked")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
