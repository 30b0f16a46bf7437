#!/usr/bin/env python3
"""Writes the ztdev wheel of one platform with the standard library alone: the package's
sources, the library of that build beside them, and the dist-info (METADATA, WHEEL, RECORD).
No network, no setuptools, no wheel package; the same inputs give the same bytes.

    build_wheel.py --library build/linux/lib/libztdev.so.1.0.0 --library-name libztdev.so.1 \\
        --platform linux_x86_64 --version 1.0.0 --output build/linux/python
"""
import argparse
import base64
import hashlib
import re
import sys
import zipfile
from pathlib import Path
from typing import List, Tuple

PACKAGE = Path(__file__).resolve().parent / "src" / "ztdev"
DATE = (2024, 1, 1, 0, 0, 0)  # fixed, so that a rebuild gives the same file


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def metadata(version: str) -> str:
    return "\n".join([
        "Metadata-Version: 2.1",
        "Name: ztdev",
        f"Version: {version}",
        "Summary: Python interface to ztdev, the access library for the ZT family of "
        "video-capture cards",
        "License: MIT",
        "Requires-Python: >=3.8",
        "Classifier: Programming Language :: Python :: 3",
        "Classifier: Typing :: Typed",
        "",
    ])


def wheel_file(tag: str) -> str:
    return "\n".join(["Wheel-Version: 1.0", "Generator: ztdev build_wheel.py",
                      "Root-Is-Purelib: false", f"Tag: {tag}", ""])


def package_version() -> str:
    found = re.search(r'^__version__ = "([^"]+)"', (PACKAGE / "__init__.py").read_text(), re.M)
    return found.group(1) if found else ""


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True, type=Path, help="the library file to bundle")
    parser.add_argument("--library-name", required=True, help="its name inside the package")
    parser.add_argument("--platform", required=True, help="wheel platform tag: linux_x86_64, win_amd64")
    parser.add_argument("--version", required=True)
    parser.add_argument("--output", required=True, type=Path, help="folder for the wheel")
    args = parser.parse_args()
    if package_version() != args.version:
        print(f"build_wheel.py: the package says version {package_version()!r}, the build "
              f"{args.version!r}: make them agree", file=sys.stderr)
        return 1

    tag = f"py3-none-{args.platform}"
    dist_info = f"ztdev-{args.version}.dist-info"
    files: List[Tuple[str, bytes, int]] = []  # name in the wheel, contents, Unix mode
    for source in sorted(PACKAGE.iterdir()):
        if source.suffix == ".py" or source.name == "py.typed":
            files.append((f"ztdev/{source.name}", source.read_bytes(), 0o644))
    files.append((f"ztdev/{args.library_name}", args.library.read_bytes(), 0o755))
    licence = PACKAGE.parents[2] / "LICENSE"
    if licence.is_file():
        files.append((f"{dist_info}/LICENSE", licence.read_bytes(), 0o644))
    files.append((f"{dist_info}/METADATA", metadata(args.version).encode(), 0o644))
    files.append((f"{dist_info}/WHEEL", wheel_file(tag).encode(), 0o644))
    record = [record_line(name, data) for name, data, _ in files] + [f"{dist_info}/RECORD,,"]
    files.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode(), 0o644))

    args.output.mkdir(parents=True, exist_ok=True)
    for old in args.output.glob("ztdev-*.whl"):
        old.unlink()  # one wheel per build folder, so that ztdev-*.whl names one file
    target = args.output / f"ztdev-{args.version}-{tag}.whl"
    partial = target.with_suffix(".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data, mode in files:
            entry = zipfile.ZipInfo(name, DATE)
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    partial.replace(target)
    print(target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
