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

NOT_FOUND_126 = r"error 126: .+ -- the module or one of its dependencies was not found"
BAD_FORMAT_193 = (r"error 193: .+ -- not a valid module for this process, e\.g\. a 32-bit "
                  r"driver in a 64-bit application")

# Name, probe arguments, exit status, the trace line expected (a regular expression for the
# whole line) on Linux and on Windows; None: the case cannot be made on that platform.
FAILURE_KINDS = [
    ("driver that works", ["driver", "0"], ZT_OK,
     r'ztdev: info: load "ZT1Ad32\.dll": loaded /.+/failures/ZT1Ad32\.dll',
     # The trace escapes every backslash of a path as \\.
     r'ztdev: info: load "ZT1Ad32\.dll": loaded .:\\\\.+\\\\failures\\\\ZT1Ad32\.dll'),
    ("missing module", ["driver", "3"], ZT_OPEN_DRIVER_FAILED,
     r'ztdev: error: load "MQ505d32\.dll" failed: MQ505d32\.dll: cannot open shared object '
     r'file: No such file or directory',
     r'ztdev: error: load "MQ505d32\.dll" failed: ' + NOT_FOUND_126),
    ("file that is not a module", ["driver", "2"], ZT_OPEN_DRIVER_FAILED,
     r'ztdev: error: load "ZT2Bd32\.dll" failed: /.+/failures/ZT2Bd32\.dll: '
     r'invalid ELF header',
     r'ztdev: error: load "ZT2Bd32\.dll" failed: ' + BAD_FORMAT_193),
    ("driver whose dependency is missing", ["driver", "4"], ZT_OPEN_DRIVER_FAILED,
     r'ztdev: error: load "MQ5Box\.dll" failed: libztfix_absent\.so: cannot open shared '
     r'object file: No such file or directory',
     r'ztdev: error: load "MQ5Box\.dll" failed: ' + NOT_FOUND_126),
    ("module of the wrong architecture", ["service"], ZT_OPEN_DRIVER_FAILED,
     None,
     r'ztdev: error: load "Rvxmemsv\.dll" failed: ' + BAD_FORMAT_193),
    ("driver without its count function", ["driver", "1"], ZT_OK,
     r'ztdev: info: lookup "ZT2AGetCardNumber" in "ZT2Ad32\.dll": not found',
     r'ztdev: info: lookup "ZT2AGetCardNumber" in "ZT2Ad32\.dll": not found'),
]

TRACE_LINE = re.compile(r"ztdev: (error|info|trace|warning): [\x20-\x7e]+")


def host_path(path):
    return "Z:" + path if ARGS.windows else path


def run(*arguments, debug=None, debug_file=None):
    """Runs the probe; returns (exit status, stdout bytes, stderr bytes, process id)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZTDEV_DEBUG")}
    if ARGS.windows:
        env["ZTDEV_FIXTURE_DIR"] = host_path(ARGS.set)
    else:
        env["LD_LIBRARY_PATH"] = ARGS.set + ":" + ARGS.library_dir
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

    def test_the_error_level_shows_the_failed_loads_alone(self):
        code, out, err, _ = run("driver", "3", debug="error")
        self.assertEqual((code, out), (ZT_OPEN_DRIVER_FAILED, b""))
        text = lines(err)
        self.assertTrue(text)
        self.assertTrue(all(line.startswith("ztdev: error: load ") for line in text), text)
        # The open and the snapshot's count both meet the missing driver.
        self.assertEqual(sum('"MQ505d32.dll" failed' in line for line in text), 2)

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
        self.assertEqual(lines(err), [
            'ztdev: warning: ZTDEV_DEBUG="verbose" is not a trace level (error, info, trace, '
            'or 0 to 3); the trace stays off'])


class TraceFile(unittest.TestCase):
    MISSING_LINE = 'ztdev: error: load "MQ505d32.dll" failed: '

    def failure_lines(self, text):
        return [line for line in text if line.startswith(self.MISSING_LINE)]

    def test_percent_p_becomes_the_process_id_and_lines_are_appended(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err, pid = run("driver", "3", debug="error",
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

            fixed = folder + "/trace.log"
            for _ in range(2):
                run("driver", "3", debug="error", debug_file=host_path(fixed))
            with open(fixed, "rb") as f:
                self.assertEqual(len(self.failure_lines(lines(f.read()))), 4, "appended")

    def test_a_file_that_cannot_be_opened_is_reported_and_the_trace_goes_to_stderr(self):
        with tempfile.TemporaryDirectory() as folder:
            path = folder + "/no-such-folder/trace.log"
            code, out, err, _ = run("driver", "3", debug="error", debug_file=host_path(path))
            self.assertEqual((code, out), (ZT_OPEN_DRIVER_FAILED, b""))
            text = lines(err)
            self.assertRegex(text[0], r'^ztdev: warning: cannot open ZTDEV_DEBUG_FILE "'
                                      r'.*no-such-folder.trace\.log": .+; the trace goes to '
                                      r'standard error$')
            self.assertEqual(sum(line.startswith("ztdev: warning:") for line in text), 1)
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
            code, out, err, _ = run("driver", "3", debug="error", debug_file=link)
            self.assertEqual((code, out), (ZT_OPEN_DRIVER_FAILED, b""))
            text = lines(err)
            self.assertEqual(text[0], f'ztdev: warning: cannot open ZTDEV_DEBUG_FILE "{link}": '
                                      'Too many levels of symbolic links; the trace goes to '
                                      'standard error')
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
