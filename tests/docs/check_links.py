#!/usr/bin/env python3
"""Checks every link of the project's Markdown files: each is relative, and each resolves to
a file or folder in the tree and, with a #fragment, to a heading of the Markdown file it
names. Links in code (fenced blocks, `spans`) are not links.

Usage: check_links.py SOURCE_DIR"""
import os
import re
import sys
from typing import Dict, List, Set

SKIP_DIRS = {".git", "build", "node_modules", "__pycache__"}
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$", re.M)


def prose(text: str) -> str:
    """The text without fenced code blocks and inline code."""
    text = re.sub(r"^(```|~~~).*?^\1[^\n]*$", "", text, flags=re.M | re.S)
    return re.sub(r"(`+).*?\1", "", text, flags=re.S)


def anchor(heading: str) -> str:
    """The fragment a heading gets: lower case, punctuation dropped, spaces as hyphens."""
    heading = re.sub(r"`", "", heading.strip().lower())
    heading = re.sub(r"[^\w\- ]", "", heading)
    return heading.replace(" ", "-")


def anchors(path: str, cache: Dict[str, Set[str]]) -> Set[str]:
    if path not in cache:
        with open(path, encoding="utf-8") as handle:
            text = re.sub(r"^(```|~~~).*?^\1[^\n]*$", "", handle.read(), flags=re.M | re.S)
        seen: Dict[str, int] = {}
        found = set()
        for heading in re.findall(r"^#{1,6}\s+(.*?)\s*#*\s*$", text, re.M):
            slug = anchor(heading)
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            found.add(slug if count == 0 else "%s-%d" % (slug, count))
        cache[path] = found
    return cache[path]


def markdown_files(root: str) -> List[str]:
    files = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
        files += [os.path.join(folder, n) for n in sorted(names) if n.endswith(".md")]
    return files


def check(root: str) -> List[str]:
    problems = []
    cache: Dict[str, Set[str]] = {}
    for path in markdown_files(root):
        with open(path, encoding="utf-8") as handle:
            text = prose(handle.read())
        where = os.path.relpath(path, root)
        for target in LINK.findall(text) + REFERENCE.findall(text):
            if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target) or target.startswith("/"):
                problems.append("%s: %s is not a relative link" % (where, target))
                continue
            file_part, _, fragment = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) \
                if file_part else path
            if not os.path.exists(resolved):
                problems.append("%s: %s does not exist" % (where, target))
            elif not os.path.realpath(resolved).startswith(os.path.realpath(root) + os.sep):
                problems.append("%s: %s leads out of the tree" % (where, target))
            elif fragment and resolved.endswith(".md") and \
                    fragment not in anchors(resolved, cache):
                problems.append("%s: %s names no heading of %s" %
                                (where, target, os.path.relpath(resolved, root)))
    return problems


def main() -> int:
    root = os.path.realpath(sys.argv[1])
    problems = check(root)
    for problem in problems:
        print("check_links: " + problem)
    if not problems:
        print("links: %d Markdown files, every link resolves" % len(markdown_files(root)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
