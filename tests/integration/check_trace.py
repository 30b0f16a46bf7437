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
import shlex
import subprocess
import sys
import shutil
import struct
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

# Printable ASCII and other characters; no control character.
TRACE_LINE = re.compile(r"ztdev: (error|info|trace|warning): \[[0-9]+\] [^\x00-\x1f\x7f-\x9f]+")
FIRST_LINE = re.compile(r"ztdev: info: \[[0-9]+\] ztdev [0-9.]+, library (.+), program (.+): "
                        r"trace at level (error|info|trace) to (.+)")


def name_kind(expected):
    """The kind word of an expected failure line."""
    return re.search(r"failed: ([a-z-]+): ", expected).group(1)


def host_path(path):
    return "Z:" + path if ARGS.windows else path


def run(*arguments, debug=None, debug_file=None, module_path=None, ansi=False, timeout=120,
        path_folders=()):
    """Runs the probe; returns (exit status, stdout bytes, stderr bytes, process id).
    PATH_FOLDERS are more folders of the search path: on Linux before the set in
    LD_LIBRARY_PATH, on Windows in PATH (through WINEPATH)."""
    env = environment(debug, debug_file, module_path, ansi, path_folders)
    command = list(ARGS.emulator) + [ARGS.probe] + list(arguments)
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise
    return process.returncode, out, err, process.pid


def environment(debug=None, debug_file=None, module_path=None, ansi=False, path_folders=()):
    """The probe's environment: the module set (or `module_path`) and the library on the
    search path, the trace settings given."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZTDEV_DEBUG")}
    if ARGS.windows:
        env["ZTDEV_FIXTURE_DIR"] = host_path(module_path or ARGS.set)
        # Wine reads the environment in the locale's character set: UTF-8, as the paths are.
        env.pop("LC_ALL", None)
        env["LANG"] = "C.UTF-8"
        if ansi:
            env["ZTDEV_FIXTURE_API"] = "ansi"
        if path_folders:
            env["WINEPATH"] = ";".join(host_path(folder) for folder in path_folders)
    else:
        env["LD_LIBRARY_PATH"] = ":".join(list(path_folders) +
                                          [module_path or ARGS.set, ARGS.library_dir])
    if debug is not None:
        env["ZTDEV_DEBUG"] = debug
    if debug_file is not None:
        env["ZTDEV_DEBUG_FILE"] = debug_file
    return env


def run_again(command, env, between):
    """Runs `command`, a probe started with "again": calls `between` once it waits, then lets
    it make its second open; returns (exit status, stdout bytes, stderr bytes)."""
    process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        if process.stdout.readline() != b"waiting\n":
            raise AssertionError("the probe did not wait: " + process.stderr.read().decode())
        between()
        out, err = process.communicate(b"\n", timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    return process.returncode, out, err


def lines(data):
    return data.decode("utf-8").splitlines()


def shown(path):
    """A path as the trace shows it: valid UTF-8 as it is, each backslash doubled."""
    return path.replace("\\", "\\\\")


def real_folder(folder):
    folder = os.path.realpath(folder)
    return "Z:" + folder.replace("/", "\\") + "\\" if ARGS.windows else folder + "/"


def half_copied(folder, name):
    """The first 8000 bytes of a real driver under the name of a module or library."""
    with open(os.path.join(ARGS.set, "ZT1Ad32.dll"), "rb") as whole:
        start = whole.read(8000)
    if os.path.exists(os.path.join(folder, name)):
        os.remove(os.path.join(folder, name))
    with open(os.path.join(folder, name), "wb") as part:
        part.write(start)


def fifo(folder, name):
    if os.path.exists(os.path.join(folder, name)):
        os.remove(os.path.join(folder, name))
    os.mkfifo(os.path.join(folder, name))


TRUNCATED = r"truncated: the file has 8000 bytes, its segments need [0-9]+; copy it again"
# Damaged files that the loader would map or wait on: the type, its module, how it is damaged,
# the damaged file (the module, or the library that the module needs, which the set's MQ5Box.dll
# finds on the search path), the cause the error line gives.
DAMAGED_MODULES = [
    ("a half-copied module", 1, "ZT2Ad32.dll", half_copied, "ZT2Ad32.dll", TRUNCATED),
    ("a FIFO named like a driver", 2, "ZT2Bd32.dll", fifo, "ZT2Bd32.dll", r"not a module: a FIFO"),
    ("a half-copied library of a driver", 4, "MQ5Box.dll", half_copied, "libztfix_absent.so",
     "it needs the library libztfix_absent.so: " + TRUNCATED),
    ("a FIFO named like a library of a driver", 4, "MQ5Box.dll", fifo, "libztfix_absent.so",
     r"it needs the library libztfix_absent.so: not a module: a FIFO"),
]


class DamagedModules(unittest.TestCase):
    def test_the_process_survives_and_the_module_counts_as_not_loading(self):
        if ARGS.windows:
            self.skipTest("the Linux loader's mapping and open")
        for name, card_type, module, damage, damaged, cause in DAMAGED_MODULES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                for each in os.listdir(ARGS.set):
                    shutil.copy(os.path.join(ARGS.set, each), folder)
                damage(folder, damaged)
                for debug in (None, "1"):
                    # Its own type does not open; another type still does, though the first
                    # call loads every driver to count the cards.
                    code, out, err, _ = run("driver", str(card_type), debug=debug,
                                            module_path=folder, timeout=20)
                    self.assertEqual((code, out), (ZT_OPEN_DRIVER_FAILED, b""), err)
                    code, _, other, _ = run("driver", "0", debug=debug, module_path=folder,
                                            timeout=20)
                    self.assertEqual(code, ZT_OK, other)
                    if debug is None:
                        self.assertEqual((err, other), (b"", b""))
                        continue
                    errors = [each for each in lines(err)
                              if re.fullmatch(line("error", f'load "{re.escape(module)}" failed: '
                                                   r"not-a-module: .+"), each)]
                    self.assertEqual(len(errors), 1, err)
                    self.assertRegex(errors[0], "failed: not-a-module: " +
                                     re.escape(os.path.join(os.path.realpath(folder), damaged)) +
                                     ": " + cause + "; ")
                    self.assertIn("(platform: not handed to the loader, which would hang or crash "
                                  "on it)", errors[0])


class DamagedLibraryMended(unittest.TestCase):
    def test_a_later_failure_for_another_cause_is_explained_by_that_cause(self):
        # The driver refused for its half-copied library, at the count and again at the open
        # (the second time "explained above"); then the library goes away, and the next open
        # fails for that: a missing library, with nothing left of the refusal before.
        if ARGS.windows:
            self.skipTest("the Linux guard")
        with tempfile.TemporaryDirectory() as folder:
            for each in os.listdir(ARGS.set):
                shutil.copy(os.path.join(ARGS.set, each), folder)
            half_copied(folder, "libztfix_absent.so")
            code, _, err = run_again(
                list(ARGS.emulator) + [ARGS.probe, "again", "4"],
                environment(debug="1", module_path=folder),
                lambda: os.remove(os.path.join(folder, "libztfix_absent.so")))
        self.assertEqual(code, ZT_OPEN_DRIVER_FAILED, err)
        failed = [each for each in lines(err) if 'load "MQ5Box.dll" failed: ' in each]
        self.assertEqual(len(failed), 3, err)
        self.assertIn("failed: not-a-module: ", failed[0])
        self.assertIn("(explained above)", failed[1])
        self.assertRegex(failed[2], r"failed: missing-dependency: .+MQ5Box\.dll: it needs the "
                                    r"library libztfix_absent\.so, which is not found")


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

    def test_a_folder_in_any_language_reads_as_written(self):
        # The module set in a folder whose name mixes CJK, accented Latin and a space, set by a
        # program that uses the wide API, in a process whose code page (Wine's 1252) cannot
        # represent the name; and, where the code page can, by one that uses the ANSI API.
        names = [("数据-Jürgen x", False)] + ([("Jürgen x", True)] if ARGS.windows else [])
        for folder_name, ansi in names:
            with tempfile.TemporaryDirectory() as top:
                folder = os.path.join(top, folder_name, "failures")
                shutil.copytree(ARGS.set, folder)
                real = shown(real_folder(folder))
                for name, arguments, status, linux_line, windows_line in FAILURE_KINDS:
                    expected = windows_line if ARGS.windows else linux_line
                    if expected is None or "has no count function" in expected:
                        continue  # its lines name no path
                    with self.subTest(name, folder=folder_name, ansi=ansi):
                        code, out, err, _ = run(*arguments, debug="info", module_path=folder,
                                                ansi=ansi)
                        self.assertEqual(code, status, err)
                        text = lines(err)
                        self.assertTrue(any(re.fullmatch(expected, each) for each in text),
                                        f"no line like {expected!r} in:\n" + "\n".join(text))
                        for each in text:
                            self.assertRegex(each, TRACE_LINE)
                        # Every path into the set is the real one, as written.
                        named = [each for each in text if "failures" in each]
                        self.assertTrue(named, text)
                        for each in named:
                            self.assertIn(real, each)
                        if "failed: " in expected:
                            module = re.search(r'load "([^"]+)"', expected.replace("\\", ""))
                            self.assertIn(f'failed: {name_kind(expected)}: {real}'
                                          f'{module.group(1)}', err.decode("utf-8"))

    def test_a_console_shows_the_folder_as_written(self):
        # On a console (under Wine: a pseudo-terminal, made here with script(1)) the lines are
        # written as wide characters: UTF-8 bytes would be read in the console's code page.
        if not ARGS.windows:
            self.skipTest("Windows consoles take wide characters; a Linux terminal the bytes")
        if shutil.which("script") is None:
            self.skipTest("needs script(1) for a pseudo-terminal")
        with tempfile.TemporaryDirectory() as top:
            folder = os.path.join(top, "数据-Jürgen x")
            shutil.copytree(ARGS.set, folder)
            env = {k: v for k, v in os.environ.items() if not k.startswith("ZTDEV_")}
            env.pop("LC_ALL", None)
            env.update(LANG="C.UTF-8", ZTDEV_DEBUG="error", ZTDEV_FIXTURE_DIR=host_path(folder))
            command = " ".join(shlex.quote(part) for part in
                               list(ARGS.emulator) + [ARGS.probe, "driver", "2"])
            result = subprocess.run(["script", "-qec", "stty cols 1000; " + command,
                                     "/dev/null"], env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=120)
            expected = shown(real_folder(folder)) + "ZT2Bd32.dll: not a module"
        screen = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", result.stdout.decode("utf-8", "replace"))
        self.assertIn(expected, screen)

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

    def test_a_forked_child_writes_its_own_process_id(self):
        if ARGS.windows:
            self.skipTest("no fork on Windows")
        code, out, err, pid = run("fork", "2", debug="error")
        self.assertEqual((code, out), (ZT_OPEN_DRIVER_FAILED, b""))
        failures = [re.match(r"ztdev: error: \[([0-9]+)\] load \"ZT2Bd32\.dll\" failed", each)
                    for each in lines(err)]
        pids = [each.group(1) for each in failures if each]
        # The snapshot's count and the open in the parent, the open in the child.
        self.assertEqual(len(pids), 3, lines(err))
        self.assertEqual(pids[:2], [str(pid)] * 2)
        self.assertNotEqual(pids[2], str(pid))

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


class ManyPlaces(unittest.TestCase):
    """A search of more places than a line lists: the place where the search stopped and the
    count of those not listed stay in the line."""

    def looked_in(self, err, module):
        """The places of MODULE's places line and the number it says are not listed."""
        found = [each for each in lines(err)
                 if re.search(f'(load "{re.escape(module)}": |"{re.escape(module)}" not '
                              r'installed \(not-found\); )looked in ', each)]
        self.assertEqual(len(found), 1, err)
        self.assertFalse(found[0].endswith("..."), "the line is cut: " + found[0])
        places = found[0].split(" looked in ", 1)[1].split("; ")
        note = re.fullmatch(r"([0-9]+) more not listed", places[-1])
        return (places[:-1], int(note.group(1))) if note else (places, 0)

    def test_places_past_those_listed_are_counted(self):
        code, _, err, _ = run("driver", "3", debug="1")
        self.assertEqual(code, ZT_OPEN_DRIVER_FAILED, err)
        alone, not_listed = self.looked_in(err, "MQ505d32.dll")
        self.assertEqual(not_listed, 0, alone)
        with tempfile.TemporaryDirectory() as top:
            folders = [os.path.join(top, f"f{i}") for i in range(40)]
            for folder in folders:
                os.mkdir(folder)
            code, _, err, _ = run("driver", "3", debug="1", path_folders=folders)
            self.assertEqual(code, ZT_OPEN_DRIVER_FAILED, err)
            places, not_listed = self.looked_in(err, "MQ505d32.dll")
            self.assertLessEqual(len(places), 32)
            self.assertEqual(len(places) + not_listed, len(alone) + 40, places)
            if ARGS.windows:
                # The set's folder comes before PATH there: the search stops at a text file
                # in the last of the 40 PATH folders, which is listed last; the places before
                # it that are not listed are counted, and none after it is searched.
                with open(os.path.join(folders[-1], "MQ505d32.dll"), "w") as text:
                    text.write("Only the name of a driver module.\n")
                code, _, err, _ = run("driver", "3", debug="1", path_folders=folders)
                self.assertEqual(code, ZT_OPEN_DRIVER_FAILED, err)
                places, not_listed = self.looked_in(err, "MQ505d32.dll")
                first_path = next(i for i, each in enumerate(alone) if "(PATH)" in each)
                self.assertEqual(len(places) + not_listed, first_path + 40, places)
                self.assertEqual(places[-1], shown(host_path(folders[-1]).replace("/", "\\") + "\\MQ505d32.dll") +
                                 " (PATH): not a module: no PE signature")
                return
            # The search stops at the text file in the set, after the 40 folders: that file is
            # listed last, the folders before it that are not are counted.
            code, _, err, _ = run("driver", "2", debug="1", path_folders=folders)
            self.assertEqual(code, ZT_OPEN_DRIVER_FAILED, err)
            places, not_listed = self.looked_in(err, "ZT2Bd32.dll")
            self.assertEqual(len(places) + not_listed, 41, places)
            self.assertEqual(places[-1], os.path.join(ARGS.set, "ZT2Bd32.dll") +
                             " (LD_LIBRARY_PATH): not a module: no ELF signature")
            self.assertTrue(all(re.fullmatch(re.escape(top) + r"/f[0-9]+/ZT2Bd32\.dll "
                                             r"\(LD_LIBRARY_PATH\): nothing", each)
                                for each in places[:-1]), places)


def cache_bytes(entries):
    """A loader cache file of the format ldconfig writes, with `entries` (key, path, flags),
    in its order (keys descending: the loader looks them up by bisection)."""
    entries = sorted(entries, key=lambda entry: entry[0].encode(), reverse=True)
    strings = 48 + 24 * len(entries)
    header = bytearray(strings)
    header[0:20] = b"glibc-ld.so.cache1.1"
    struct.pack_into("<I", header, 20, len(entries))
    text = b""
    for i, (key, value, flags) in enumerate(entries):
        struct.pack_into("<iI", header, 48 + 24 * i, flags, strings + len(text))
        text += key.encode() + b"\0"
        struct.pack_into("<I", header, 48 + 24 * i + 8, strings + len(text))
        text += value.encode() + b"\0"
    struct.pack_into("<I", header, 24, len(text))
    return bytes(header) + text


def own_cache_flags():
    """The flags that ldconfig gave the libc of this process (a 64-bit one, as the probe is)
    in the machine's cache: its ABI's mark. Other entries of the name may be x32's or 32-bit."""
    with open("/proc/self/maps") as maps:
        libc = next((line.split()[-1] for line in maps if "/libc.so.6" in line), None)
    with open("/etc/ld.so.cache", "rb") as f:
        data = f.read()
    start = data.find(b"glibc-ld.so.cache1.1")
    count = struct.unpack_from("<I", data, start + 20)[0]
    for i in range(count):
        flags, key, value = struct.unpack_from("<iII", data, start + 48 + 24 * i)
        if data[start + key:start + key + 10] != b"libc.so.6\0":
            continue
        path = data[start + value:data.index(b"\0", start + value)].decode()
        if libc is not None and os.path.realpath(path) == os.path.realpath(libc):
            return flags
    return None


# Runs the rest of the command line with the file $0 bound over the loader cache.
BIND_CACHE = 'mount --bind "$0" /etc/ld.so.cache && exec "$@"'


def cache_namespace():
    """The unshare options that give a mount namespace in which a file can be bound over
    /etc/ld.so.cache (as root, or as this user made root of a user namespace); None when
    this system allows neither."""
    with tempfile.NamedTemporaryFile() as copy:
        for options in (["--mount", "--propagation", "private"],
                        ["--user", "--map-root-user", "--mount", "--propagation", "private"]):
            try:
                tried = subprocess.run(["unshare"] + options + ["sh", "-c", BIND_CACHE,
                                                                copy.name, "true"],
                                       capture_output=True, timeout=30)
            except OSError:
                return None
            if tried.returncode == 0:
                return options
    return None


class LoaderCacheChange(unittest.TestCase):
    def test_a_module_registered_in_the_loader_cache_later_is_explained_anew(self):
        # Not installed at the first open; then the loader cache gets an entry for the name,
        # a text file in a folder outside the search path, and the loader tries that file:
        # the next failure is explained anew, though no folder searched changed.
        if ARGS.windows:
            self.skipTest("the Linux loader cache")
        options = cache_namespace()
        if options is None:
            self.skipTest("no mount namespace can be made here (unshare refused)")
        flags = own_cache_flags()
        self.assertIsNotNone(flags, "no entry for libc.so.6 in /etc/ld.so.cache")
        module = "MQ505d32.dll"  # type 3, in no folder searched
        with tempfile.TemporaryDirectory() as top:
            # One entry of another name: the loader never reads again a cache it once found
            # empty or damaged.
            cache = os.path.join(top, "ld.so.cache")
            unrelated = ("libztfix_unrelated.so", os.path.join(top, "libztfix_unrelated.so"),
                         flags)
            with open(cache, "wb") as f:
                f.write(cache_bytes([unrelated]))
            outside = os.path.join(top, "outside")
            os.mkdir(outside)
            with open(os.path.join(outside, module), "w") as f:
                f.write("Only the name of a driver module.\n")

            def register():
                # Rewritten in place: the bind mount holds the file, not its name.
                with open(cache, "r+b") as f:
                    f.write(cache_bytes([unrelated, (module, os.path.join(outside, module),
                                                     flags)]))
                    f.truncate()
            code, _, err = run_again(
                ["unshare"] + options + ["sh", "-c", BIND_CACHE, cache] + list(ARGS.emulator) +
                [ARGS.probe, "again", "3"], environment(debug="1"), register)
        self.assertEqual(code, ZT_OPEN_DRIVER_FAILED, err)
        text = lines(err)
        self.assertEqual(sum(f'"{module}" not installed (not-found)' in l for l in text), 1, err)
        failed = [l for l in text if f'load "{module}" failed: not-a-module: ' in l]
        self.assertEqual(len(failed), 1, err)
        self.assertIn(os.path.join(outside, module) + ": not a module: no ELF signature",
                      failed[0])
        # The loader's own reason names that file too: it took the same entry.
        self.assertIn("(platform: " + os.path.join(outside, module) + ": ", failed[0])
        self.assertIn("(loader cache)", next(l for l in text
                                             if f'load "{module}": looked in ' in l))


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
