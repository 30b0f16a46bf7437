#!/usr/bin/env python3
"""Checks the manual page against the tool: man renders it without a warning, the build
filled in the template, and the page and `ztdevinfo --help` name the same options and the same
exit statuses (each of the one is in the other).

Usage: check_man_page.py MAN_PAGE ZTDEVINFO"""
import os
import re
import subprocess
import sys


def section(text: str, title: str) -> str:
    """The lines of a rendered manual page's section, up to the next section title."""
    match = re.search(r"^%s\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)" % title, text, re.M | re.S)
    return match.group(1) if match else ""


def main() -> int:
    page, tool = sys.argv[1], sys.argv[2]
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    shown = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True,
                           text=True)
    problems = []
    if shown.returncode != 0 or shown.stderr.strip():
        problems.append("man reports (%d): %s" % (shown.returncode, shown.stderr.strip()))
    # Plain text: drop the overstrike bold and underline.
    text = re.sub(r".\x08", "", shown.stdout)

    helped = subprocess.run([tool, "--help"], capture_output=True, text=True)
    if helped.returncode != 0:
        problems.append("ztdevinfo --help exited with %d" % helped.returncode)
    if re.search(r"@[A-Z_]+@", text):
        problems.append("the page holds a placeholder the build did not fill: %s"
                        % re.search(r"@[A-Z_]+@", text).group(0))
    option_word = r"(?<![\w-])(--[a-z][a-z-]*|-[a-z])\b"
    options = sorted(set(re.findall(option_word, helped.stdout)))
    described = section(text, "OPTIONS") + section(text, "SYNOPSIS")
    for option in options:
        if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option), described):
            problems.append("option %s of --help is not in OPTIONS" % option)
    # The other way: each entry of OPTIONS (its first line, at the section's indent).
    entries = re.findall(r"^ {7}(-.*)$", section(text, "OPTIONS"), re.M)
    for option in sorted(set(o for entry in entries for o in re.findall(option_word, entry))):
        if option not in options:
            problems.append("option %s of OPTIONS is not in --help" % option)

    status_text = helped.stdout[helped.stdout.lower().find("exit status"):]
    statuses = sorted(set(re.findall(r"\b(\d)\b", status_text)))
    listed = set(re.findall(r"^ {7}(\d+)\s", section(text, "EXIT STATUS"), re.M))
    if not statuses:
        problems.append("--help names no exit status")
    for status in statuses:
        if status not in listed:
            problems.append("exit status %s of --help is not in EXIT STATUS" % status)
    for status in sorted(listed - set(statuses)):
        problems.append("exit status %s of EXIT STATUS is not in --help" % status)

    for problem in problems:
        print("check_man_page: " + problem)
    if not problems:
        print("manual page: %d options, exit statuses %s" % (len(options), " ".join(statuses)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
