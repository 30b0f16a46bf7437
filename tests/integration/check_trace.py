#!/usr/bin/env python3
"""The trace of the real library on the failures module set: for each way that loading a
module goes wrong, the status and a trace line that names the module and the platform's reason;
nothing at all on standard output or error while ZTDEV_DEBUG is unset; and ZTDEV_DEBUG_FILE.

check_trace.py --probe PROGRAM --set DIR [--library-dir DIR | --windows] [-- EMULATOR...]
With --windows, PROGRAM is a Windows program run through EMULATOR, and paths given to it are
Windows paths (Z: drive).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

ARGS = None

ZT_OK = 0
ZT_OPEN_DRIVER_FAILED = 6  # the probe exits with the negated status


def line(level, event):
    """A whole trace line of that level (a regular expression): prefix, process id, event."""
    return r"ztdev: " + level + r": \[[0-9]+\] " + event


# A path as the trace writes it: on Windows each backslash is escaped as \\.
LINUX_FOLDER = r"/.+/failures/"
WINDOWS_FOLDER = r".:\\\\.+\\\\failures\\\\"

# Name, probe arguments, exit status, the trace line expected (a regular expression for the
# whole line) on Linux and on Windows; None: the case cannot be made on that platform.
FAILURE_KINDS = [
    ("driver that works", ["driver", "0"], ZT_OK,
     line("info", r'load "ZT1Ad32\.dll": loaded ' + LINUX_FOLDER + r'ZT1Ad32\.dll'),
     line("info", r'load "ZT1Ad32\.dll": loaded ' + WINDOWS_FOLDER + r'ZT1Ad32\.dll')),
    ("missing module", ["driver", "3"], ZT_OPEN_DRIVER_FAILED,
     line("warning", r'"MQ505d32\.dll" not installed \(not-found\); looked in .+'),
     line("warning", r'"MQ505d32\.dll" not installed \(not-found\); looked in .+')),
    ("file that is not a module", ["driver", "2"], ZT_OPEN_DRIVER_FAILED,
     line("error", r'load "ZT2Bd32\.dll" failed: not-a-module: ' + LINUX_FOLDER +
          r'ZT2Bd32\.dll: not a module: no ELF signature; replace .+ by the real module '
          r'\(platform: .+: invalid ELF header\)'),
     line("error", r'load "ZT2Bd32\.dll" failed: not-a-module: ' + WINDOWS_FOLDER +
          r'ZT2Bd32\.dll: not a module: no PE signature; replace .+ by the real module '
          r'\(platform: error 193: [^%]*(?<![\w.])ZT2Bd32\.dll(?![\w%])[^%]*\)')),
    ("driver whose dependency is missing", ["driver", "4"], ZT_OPEN_DRIVER_FAILED,
     line("error", r'load "MQ5Box\.dll" failed: missing-dependency: ' + LINUX_FOLDER +
          r'MQ5Box\.dll: it needs the library libztfix_absent\.so, which is not found; install '
          r'the missing library libztfix_absent\.so, .+'),
     line("error", r'load "MQ5Box\.dll" failed: missing-dependency: ' + WINDOWS_FOLDER +
          r'MQ5Box\.dll: .+MQ5Box\.dll needs libztfix_absent\.dll, which is not found; install '
          r'the missing library libztfix_absent\.dll, .+\(platform: error 126: .+\)')),
    ("module of the wrong architecture", ["service"], ZT_OPEN_DRIVER_FAILED,
     None,
     line("error", r'load "Rvxmemsv\.dll" failed: wrong-architecture: ' + WINDOWS_FOLDER +
          r'Rvxmemsv\.dll: 32-bit x86 module; this process is 64-bit x86-64; install the '
          r'64-bit x86-64 module in place of .+')),
    ("driver without its count function", ["driver", "1"], ZT_OK,
     line("warning", r'driver "ZT2Ad32\.dll" has no count function ZT2AGetCardNumber, so its '
          r'cards count 0: .+'),
     line("warning", r'driver "ZT2Ad32\.dll" has no count function ZT2AGetCardNumber, so its '
          r'cards count 0: .+')),
]

TRACE_LINE = re.compile(r"ztdev: (error|info|trace|warning): \[[0-9]+\] [\x20-\x7e]+")
FIRST_LINE = re.compile(r"ztdev: info: \[[0-9]+\] ztdev [0-9.]+, library (.+), program (.+): "
                        r"trace at level (error|info|trace) to (.+)")


def host_path(path):
    return "Z:" + path if ARGS.windows else path


def run(*arguments, debug=None, debug_file=None, module_path=None):
    """Runs the probe; returns (exit status, stdout bytes, stderr bytes, process id)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZTDEV_DEBUG")}
    if ARGS.windows:
        env["ZTDEV_FIXTURE_DIR"] = host_path(ARGS.set)
    else:
        env["LD_LIBRARY_PATH"] = (module_path or ARGS.set) + ":" + ARGS.library_dir
    if debug is not None:
        env["ZTDEV_DEBUG"] = debug
    if debug_file is not None:
        env["ZTDEV_DEBUG_FILE"] = debug_file
    command = list(ARGS.emulator) + [ARGS.probe] + list(arguments)
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate(timeout=120)
    return process.returncode, out, err, process.pid


def lines(data):
    return data.decode("ascii").splitlines()


class FailureKinds(unittest.TestCase):
    def test_each_kind_gives_its_status_and_a_line_with_module_and_reason(self):
        for name, arguments, status, linux_line, windows_line in FAILURE_KINDS:
            expected = windows_line if ARGS.windows else linux_line
            if expected is None:
                continue
            with self.subTest(name):
                code, out, err, _ = run(*arguments, debug="info")
                self.assertEqual(code, status, err)
                self.assertEqual(out, b"", "the trace goes to standard error only")
                text = lines(err)
                self.assertTrue(any(re.fullmatch(expected, line) for line in text),
                                f"no line like {expected!r} in:\n" + "\n".join(text))
                for line in text:
                    self.assertRegex(line, TRACE_LINE)
                # Each line was written whole: none ends in the middle of another's prefix.
                self.assertTrue(err.endswith(b"\n"))

    def test_a_relative_search_folder_gives_absolute_paths(self):
        if ARGS.windows:
            self.skipTest("LD_LIBRARY_PATH is the Linux loader's")
        relative = os.path.relpath(ARGS.set)
        self.assertFalse(relative.startswith("/"))
        for arguments in (["driver", "0"], ["driver", "2"]):
            with self.subTest(arguments=arguments):
                code, out, err, _ = run(*arguments, debug="info", module_path=relative)
                text = lines(err)
                markers = re.compile(r": loaded from |: loaded |failed: not-a-module: ")
                paths = [markers.split(each, 1)[1] for each in text if markers.search(each)]
                self.assertTrue(paths, text)
                self.assertTrue(all(path.startswith("/") for path in paths), paths)
                looked = [each for each in text if ": looked in " in each]
                for each in looked:
                    places = each.split(": looked in ", 1)[1].split("; ")
                    self.assertTrue(all(place.startswith("/") for place in places), places)

    def test_the_error_level_shows_the_first_line_and_problems_alone(self):
        code, out, err, _ = run("driver", "3", debug="error")
        self.assertEqual((code, out), (ZT_OPEN_DRIVER_FAILED, b""))
        text = lines(err)
        self.assertRegex(text[0], FIRST_LINE)
        self.assertTrue(all(re.match(r"ztdev: (error|warning): ", each) for each in text[1:]),
                        text)
        # The open and the snapshot's count both meet the missing driver: one warning, no
        # error line.
        self.assertEqual(sum('"MQ505d32.dll" not installed' in each for each in text), 1)
        self.assertFalse(any("MQ505d32.dll" in each for each in text if "error:" in each))

    def test_each_line_carries_the_process_id_and_the_first_names_the_writer(self):
        code, out, err, pid = run("driver", "2", debug="trace")
        self.assertEqual((code, out), (ZT_OPEN_DRIVER_FAILED, b""))
        text = lines(err)
        pids = {re.match(r"ztdev: \w+: \[([0-9]+)\] ", each).group(1) for each in text}
        self.assertEqual(len(pids), 1, pids)
        if not ARGS.windows:  # under the emulator the Windows process id is another
            self.assertEqual(pids, {str(pid)})
        first = FIRST_LINE.fullmatch(text[0])
        self.assertIsNotNone(first, text[0])
        library, program, level, destination = first.groups()
        self.assertTrue(library.endswith(("libztdev.so.1.0.0", "ztdev.dll")), library)
        self.assertTrue(program.endswith(("ztdev_trace_probe", "ztdev_trace_probe.exe")), program)
        self.assertEqual((level, destination), ("trace", "standard error"))
        self.assertEqual(sum(bool(FIRST_LINE.fullmatch(each)) for each in text), 1)

    def test_each_failure_is_explained_once_at_the_highest_level(self):
        # Both loads of each failing module (the snapshot's count, the open) are traced; the
        # cause and the places searched appear once, the second failure in a short line.
        code, out, err, _ = run("driver", "4", debug="trace")
        self.assertEqual((code, out), (ZT_OPEN_DRIVER_FAILED, b""))
        text = lines(err)
        modules = ["ZT2Bd32.dll", "MQ5Box.dll"] + (["Rvxmemsv.dll"] if ARGS.windows else [])
        for module in modules:
            with self.subTest(module):
                explained = [each for each in text if f'load "{module}" failed: ' in each
                             and "(explained above)" not in each]
                self.assertEqual(len(explained), 1, text)
                self.assertEqual(sum(f'load "{module}": looked in ' in each for each in text), 1)
        for module in ("MQ505d32.dll",) + (() if ARGS.windows else ("Rvxmemsv.dll",)):
            self.assertEqual(sum(f'"{module}" not installed (not-found)' in each
                                 for each in text), 1, text)

    def test_without_the_setting_nothing_at_all_is_written(self):
        for name, arguments, status, linux_line, windows_line in FAILURE_KINDS:
            if (windows_line if ARGS.windows else linux_line) is None:
                continue
            for debug in (None, "", "0"):
                with self.subTest(name, debug=debug):
                    code, out, err, _ = run(*arguments, debug=debug)
                    self.assertEqual((code, out, err), (status, b"", b""))

    def test_a_value_that_names_no_level_is_reported_once(self):
        code, out, err, _ = run("driver", "3", debug="verbose")
        self.assertEqual((code, out), (ZT_OPEN_DRIVER_FAILED, b""))
        self.assertEqual(len(lines(err)), 1, err)
        self.assertRegex(lines(err)[0], line("warning",
            r'ZTDEV_DEBUG="verbose" is not a trace level \(error, info, trace, or 0 to 3\); '
            r'the trace stays off'))


class TraceFile(unittest.TestCase):
    # The text file named like a driver: each run fails to load it twice (the snapshot's count
    # and the open), explained the first time and named the second.
    FAILURE = 'load "ZT2Bd32.dll" failed: '

    def failure_lines(self, text):
        return [each for each in text if re.match(r"ztdev: error: \[[0-9]+\] " +
                                                  re.escape(self.FAILURE), each)]

    def test_percent_p_becomes_the_process_id_and_lines_are_appended(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err, pid = run("driver", "2", debug="error",
                                      debug_file=host_path(folder + "/trace-%p.log"))
            self.assertEqual((code, out, err), (ZT_OPEN_DRIVER_FAILED, b"", b""))
            files = os.listdir(folder)
            self.assertEqual(len(files), 1, files)
            self.assertRegex(files[0], r"^trace-[0-9]+\.log$")
            if not ARGS.windows:  # under the emulator the Windows process id is another
                self.assertEqual(files[0], f"trace-{pid}.log")
                self.assertEqual(os.stat(os.path.join(folder, files[0])).st_mode & 0o777, 0o600)
            with open(os.path.join(folder, files[0]), "rb") as f:
                first = lines(f.read())
            self.assertEqual(len(self.failure_lines(first)), 2)
            written = FIRST_LINE.fullmatch(first[0])
            self.assertIsNotNone(written, first[0])
            self.assertTrue(written.group(4).endswith(files[0]), written.group(4))

            fixed = folder + "/trace.log"
            for _ in range(2):
                run("driver", "2", debug="error", debug_file=host_path(fixed))
            with open(fixed, "rb") as f:
                self.assertEqual(len(self.failure_lines(lines(f.read()))), 4, "appended")

    def test_a_file_that_cannot_be_opened_is_reported_and_the_trace_goes_to_stderr(self):
        with tempfile.TemporaryDirectory() as folder:
            path = folder + "/no-such-folder/trace.log"
            code, out, err, _ = run("driver", "2", debug="error", debug_file=host_path(path))
            self.assertEqual((code, out), (ZT_OPEN_DRIVER_FAILED, b""))
            text = lines(err)
            self.assertRegex(text[0], line("warning", r'cannot open ZTDEV_DEBUG_FILE "'
                                       r'.*no-such-folder.trace\.log": .+; the trace goes to '
                                       r'standard error$'))
            self.assertEqual(sum("cannot open ZTDEV_DEBUG_FILE" in each for each in text), 1)
            self.assertEqual(len(self.failure_lines(text)), 2)
            self.assertEqual(os.listdir(folder), [])

    def test_a_symbolic_link_at_the_path_is_not_followed(self):
        if ARGS.windows:
            self.skipTest("the Linux build opens the file without following links")
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "elsewhere.log")
            with open(target, "wb") as f:
                f.write(b"kept\n")
            link = os.path.join(folder, "trace.log")
            os.symlink(target, link)
            code, out, err, _ = run("driver", "2", debug="error", debug_file=link)
            self.assertEqual((code, out), (ZT_OPEN_DRIVER_FAILED, b""))
            text = lines(err)
            self.assertRegex(text[0], line("warning", re.escape(
                f'cannot open ZTDEV_DEBUG_FILE "{link}": Too many levels of symbolic links; the '
                'trace goes to standard error')))
            self.assertEqual(len(self.failure_lines(text)), 2)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"kept\n")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--set", required=True)
    parser.add_argument("--library-dir", default="")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("emulator", nargs="*")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
