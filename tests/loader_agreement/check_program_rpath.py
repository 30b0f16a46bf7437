#!/usr/bin/env python3
"""The places that the library lists for a module not installed, against the loader's own
account (LD_DEBUG=libs) of the same search, in a program linked with DT_RPATH: glibc's search
list for a dlopen from the library names the program's folders twice, and the loader searches
them once. With LD_LIBRARY_PATH naming one of those folders again, the loader does search it a
second time, and so must the list.

check_program_rpath.py --program PROGRAM --folder DIR
"""
import argparse
import os
import re
import subprocess
import sys
import unittest

from loader_debug import loader_tries

ARGS = None
NAME = "ZT2Ad32.dll"  # the driver of type 1
PLACES = re.compile(r'ztdev: warning: \[[0-9]+\] "' + re.escape(NAME) +
                    r'" not installed \(not-found\); looked in (.+)$')


def run(library_path=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZTDEV_", "LD_"))}
    env.update(ZTDEV_DEBUG="1", LD_DEBUG="libs")
    if library_path is not None:
        env["LD_LIBRARY_PATH"] = library_path
    result = subprocess.run([ARGS.program], env=env, capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout, result.stderr


def listed_places(err):
    """The places that the library's warning lists, the loader cache's entry left out."""
    line = next((m.group(1) for l in err.splitlines() if (m := PLACES.search(l))), None)
    if line is None:
        raise AssertionError("no not-installed warning for " + NAME + ":\n" + err[-3000:])
    places = []
    for place in line.split("; "):
        path, origin = place.split(" (", 1)
        if not origin.startswith("loader cache"):
            places.append(path)
    return places


class ProgramRpath(unittest.TestCase):
    def test_the_places_are_the_loader_tries(self):
        self.assertIn("RPATH", subprocess.run(["readelf", "-d", ARGS.program],
                                              capture_output=True, text=True).stdout)
        for library_path in (None, ARGS.folder):
            with self.subTest(LD_LIBRARY_PATH=library_path):
                code, out, err = run(library_path)
                self.assertEqual((code, out), (0, "status 0 count 0\n"), err[-3000:])
                tries = loader_tries(err, NAME)
                self.assertIn(os.path.join(ARGS.folder, NAME), tries)
                self.assertEqual(listed_places(err), tries)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--folder", required=True, help="a folder of the program's DT_RPATH")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
