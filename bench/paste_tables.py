#!/usr/bin/env python3
"""Pastes the kept benchmark tables into a document: each block between
"<!-- bench: NAME -->" and "<!-- end bench -->" becomes the content of TABLES/NAME.md, so that
the document shows the benchmark's own output and nothing typed by hand.

    paste_tables.py DOCUMENT TABLES"""
import pathlib
import re
import sys

BLOCK = re.compile(r"(<!-- bench: ([\w-]+) -->\n).*?(<!-- end bench -->)", re.S)


def main(document, tables):
    path = pathlib.Path(document)
    text = path.read_text()

    def paste(match):
        table = pathlib.Path(tables, match.group(2) + ".md")
        if not table.exists():
            return match.group(0)
        return match.group(1) + table.read_text().rstrip("\n") + "\n" + match.group(3)

    path.write_text(BLOCK.sub(paste, text))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
