#!/usr/bin/env python3
"""The wheel installs offline into a fresh virtual environment (no system packages) of each
interpreter given, and the installed package runs the example against the kit with nothing
else set: the library it loads is the one bundled in the wheel, unless ZTDEV_LIBRARY names
another. With --windows, the Windows wheel is installed for that platform into a folder (there
is no Windows interpreter here) and its contents are checked.

    check_wheel_install.py --wheel-dir build/linux/python --example examples/python/typical_run.py
        --kit build/linux/sim --library build/linux/lib/libztdev.so.1 /usr/bin/python3 python3.11
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Dict, List

results: List[str] = []


def expect(held: bool, what: str, detail: str = "") -> None:
    results.append("ok" if held else "FAILED")
    print(("ok      " if held else "FAILED  ") + what + (f"\n{detail}" if detail and not held else ""))


def run(command: List[str], env: Dict[str, str], cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True, timeout=300)


def base_environment() -> Dict[str, str]:
    """Only what any shell has: no ZTDEV_*, no PYTHON* variables, no virtual environment."""
    keep = ("PATH", "HOME", "LANG", "TMPDIR")
    return {name: os.environ[name] for name in keep if name in os.environ}


def the_wheel(folder: Path) -> Path:
    wheels = sorted(folder.glob("ztdev-*.whl"))
    if len(wheels) != 1:
        sys.exit(f"check_wheel_install.py: expected one ztdev-*.whl in {folder}, found {wheels}")
    return wheels[0]


def check_interpreter(interpreter: str, wheel: Path, args: argparse.Namespace, work: Path) -> None:
    environment = base_environment()
    venv = work / "venv"
    made = run([interpreter, "-m", "venv", "--clear", str(venv)], environment, work)
    expect(made.returncode == 0, f"{interpreter}: a fresh virtual environment", made.stderr)
    if made.returncode != 0:
        return
    python = str(venv / "bin" / "python")
    installed = run([python, "-m", "pip", "install", "--no-index", "--no-deps", "--quiet",
                     "--disable-pip-version-check", str(wheel)], environment, work)
    expect(installed.returncode == 0, f"{interpreter}: pip installs {wheel.name} offline",
           installed.stdout + installed.stderr)
    if installed.returncode != 0:
        return

    kit = dict(environment, LD_LIBRARY_PATH=str(args.kit), ZTSIM_CARDS="0,2,1,0,0")
    example = run([python, str(args.example)], kit, work)
    expect(example.returncode == 0 and "done" in example.stdout,
           f"{interpreter}: the example runs from the installed package",
           example.stdout + example.stderr)

    probe = ("import ztdev, ztdev._native as n, pathlib\n"
             "ztdev.cards()\n"
             "print(pathlib.Path(ztdev.__file__).parent)\n"
             "print(n.loaded_file())\n")
    where = run([python, "-c", probe], kit, work)
    lines = where.stdout.split()
    expect(where.returncode == 0 and len(lines) == 2 and str(venv) in lines[0]
           and os.path.realpath(lines[1]) == os.path.realpath(Path(lines[0]) / "libztdev.so.1"),
           f"{interpreter}: the package in the environment loads its bundled library",
           where.stdout + where.stderr)

    chosen = run([python, "-c", probe], dict(kit, ZTDEV_LIBRARY=str(args.library)), work)
    lines = chosen.stdout.split()
    expect(chosen.returncode == 0 and len(lines) == 2
           and os.path.realpath(lines[1]) == os.path.realpath(args.library),
           f"{interpreter}: ZTDEV_LIBRARY names another library, and that one is used",
           chosen.stdout + chosen.stderr)


def check_windows(wheel: Path, work: Path) -> None:
    expect(wheel.name.endswith("-py3-none-win_amd64.whl"), f"{wheel.name}: the Windows tag")
    target = work / "site"
    installed = run([sys.executable, "-m", "pip", "install", "--no-index", "--no-deps",
                     "--quiet", "--disable-pip-version-check", "--only-binary=:all:",
                     "--platform", "win_amd64", "--implementation", "py", "--python-version",
                     "3.8", "--target", str(target), str(wheel)], base_environment(), work)
    expect(installed.returncode == 0, "pip installs it for Windows offline",
           installed.stdout + installed.stderr)
    dll = target / "ztdev" / "ztdev.dll"
    expect(dll.is_file() and dll.read_bytes()[:2] == b"MZ", "it carries ztdev.dll")
    expect((target / "ztdev" / "__init__.py").is_file() and (target / "ztdev" / "py.typed").is_file(),
           "it carries the package and its type information")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wheel-dir", required=True, type=Path)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--example", type=Path)
    parser.add_argument("--kit", type=Path)
    parser.add_argument("--library", type=Path)
    parser.add_argument("interpreters", nargs="*")
    args = parser.parse_args()
    wheel = the_wheel(args.wheel_dir)
    with tempfile.TemporaryDirectory(prefix="ztdev-wheel-") as scratch:
        if args.windows:
            check_windows(wheel, Path(scratch))
        else:
            seen = set()
            for interpreter in args.interpreters:
                found = shutil.which(interpreter)
                if found is None:
                    print(f"skipped {interpreter}: not on this machine")
                    continue
                # One check per distinct interpreter (a shim and its target are one).
                probe = run([found, "-c", "import sys; print(sys.version, sys.base_prefix)"],
                            base_environment(), Path(scratch))
                identity = probe.stdout.strip()
                if probe.returncode != 0:
                    print(f"skipped {interpreter}: does not run here (a shim of a version "
                          f"not selected)")
                    continue
                if identity in seen:
                    continue
                seen.add(identity)
                work = Path(scratch) / str(len(seen))
                work.mkdir()
                check_interpreter(found, wheel, args, work)
            expect(len(seen) > 0, "at least one interpreter checked")
    failed = results.count("FAILED")
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
