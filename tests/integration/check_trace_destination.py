#!/usr/bin/env python3
"""Where the trace goes, and what it leaves alone: which ZTDEV_DEBUG_FILE destinations are
taken and which refused (with one warning, the trace then on standard error), that no
destination can block, stop or kill the process or leave a glued line, that the file is not
inherited and is closed when the library unloads, that a set-group-ID process takes no setting,
that the error code the application reads is the same at every level, and that a module taken
from the current folder is named in a warning.

check_trace_destination.py --probe PROGRAM --library LIB --kit DIR --sparse DIR
                           [--library-dir DIR] [--windows] [-- EMULATOR...]
With --windows, PROGRAM is a Windows program run through EMULATOR and paths given to it are
Windows paths (Z: drive). This script itself always runs as a Linux program.
"""
import argparse
import os
import re
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None

CALL_LINE = re.compile(r'ztdev: trace: \[[0-9]+\] ZTDevGetErrorString\(-6\) = "ZT_OPEN_DRIVER_FAILED"')
ANY_LINE = re.compile(r"ztdev: [\x20-\x7e]+")


def host_path(path):
    """`path` as the probe sees it."""
    return "Z:" + path.replace("/", "\\") if ARGS.windows else path


def same_file_name(probe_path, path):
    """Whether a path printed by the probe names the file at `path`."""
    if ARGS.windows:
        return probe_path.replace("\\", "/").lower() == ("z:" + path).lower()
    return os.path.realpath(probe_path) == os.path.realpath(path)


def environment(debug=None, debug_file=None, library_path=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZTDEV_")}
    if ARGS.windows:
        env["ZTDEV_FIXTURE_DIR"] = host_path(ARGS.sparse)
    else:
        env["LD_LIBRARY_PATH"] = (library_path if library_path is not None
                                  else ARGS.sparse + ":" + ARGS.library_dir)
    if debug is not None:
        env["ZTDEV_DEBUG"] = debug
    if debug_file is not None:
        env["ZTDEV_DEBUG_FILE"] = debug_file
    return env


def run(*arguments, debug="trace", debug_file=None, stderr=subprocess.PIPE, cwd=None,
        library_path=None, probe=None, timeout=60):
    """Runs the probe to its end; returns (status, stdout text, stderr text). A probe that
    hangs fails the test by the timeout."""
    command = (list(ARGS.emulator) + [probe or ARGS.probe, ARGS.library] +
               [str(a) for a in arguments])
    process = subprocess.run(command, env=environment(debug, debug_file, library_path),
                             stdout=subprocess.PIPE, stderr=stderr, cwd=cwd, timeout=timeout)
    err = process.stderr.decode("ascii", "replace") if process.stderr is not None else ""
    return process.returncode, process.stdout.decode("ascii", "replace"), err


def text_lines(text):
    return text.replace("\r\n", "\n").splitlines()


def warnings_in(text):
    return [line for line in text_lines(text) if re.match(r"ztdev:.* warning: ", line)]


def call_lines(text):
    return [line for line in text_lines(text) if CALL_LINE.fullmatch(line)]


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ztdev-destination-")
        os.chmod(self.dir, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def assertWholeLines(self, text):
        """Every line is one trace line: none cut, none glued to another."""
        for line in text_lines(text):
            self.assertRegex(line, ANY_LINE)
            self.assertEqual(line.count("ztdev:"), 1, line)

    def assertCutOnceThenWhole(self, lines, after):
        """One call line cut short, the `after` lines written later whole, each on a line of
        its own; returns the cut line."""
        whole = call_lines("\n".join(lines))
        cut = [line for line in lines if line not in whole and whole[0].startswith(line)]
        self.assertEqual(len(cut), 1, lines)
        self.assertEqual(lines[-after:], whole[-after:], "the lines after the cut one start whole")
        self.assertWholeLines("\n".join(line for line in lines if line != cut[0]))
        return cut[0]

    def assertRefused(self, debug_file, reason, calls=3, timeout=60):
        """The probe ran to its end, said once why it refused the file, and traced to standard
        error."""
        status, out, err = run("calls", calls, debug_file=debug_file, timeout=timeout)
        self.assertEqual((status, out.split()), (0, ["done"]), err)
        warnings = warnings_in(err)
        self.assertEqual(len(warnings), 1, err)
        self.assertRegex(warnings[0], r'cannot open ZTDEV_DEBUG_FILE ".+": ' + reason +
                         r"; the trace goes to standard error")
        self.assertEqual(len(call_lines(err)), calls, err)
        self.assertWholeLines(err)


class TakenDestinations(Case):
    def test_a_new_file_is_created_private_and_an_own_file_appended_to(self):
        target = self.path("trace.log")
        old_mask = os.umask(0o022)
        try:
            status, out, err = run("calls", 2, debug_file=host_path(target))
        finally:
            os.umask(old_mask)
        self.assertEqual((status, out.split(), err), (0, ["done"], ""))
        if not ARGS.windows:
            self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)
        with open(target, "ab") as existing:
            existing.write(b"ztdev: earlier line\n")
        status, out, err = run("calls", 3, debug_file=host_path(target))
        self.assertEqual((status, err), (0, ""))
        with open(target, newline="") as traced:
            text = traced.read()
        self.assertWholeLines(text)
        self.assertEqual(len(call_lines(text)), 5)
        self.assertIn("ztdev: earlier line\n", text)

    def test_the_null_device_takes_the_trace(self):
        status, out, err = run("calls", 3, debug_file="NUL" if ARGS.windows else "/dev/null")
        self.assertEqual((status, out.split(), err), (0, ["done"], ""))

    def test_a_terminal_takes_the_trace(self):
        if ARGS.windows:
            self.skipTest("Linux terminals")
        master, slave = os.openpty()
        try:
            status, out, err = run("calls", 3, debug_file=os.ttyname(slave), timeout=20)
            # The terminal hands what the writer wrote to the reader's side a little later,
            # in pieces: read until the lines are there or a quiet deadline passes.
            received = b""
            deadline = time.monotonic() + 10
            while len(call_lines(received.decode("ascii", "replace"))) < 3:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([master], [], [], left)[0]:
                    break
                received += os.read(master, 65536)
            written = received.decode("ascii", "replace")
        finally:
            os.close(master)
            os.close(slave)
        self.assertEqual((status, out.split(), err), (0, ["done"], ""))
        self.assertEqual(len(call_lines(written)), 3, written)

    def test_a_terminal_whose_output_is_stopped_loses_no_line(self):
        # A terminal stopped with XOFF (Ctrl-S) holds its writer until it is started again; a
        # trace file left non-blocking would lose the lines that did not fit in between.
        if ARGS.windows:
            self.skipTest("Linux terminal")
        import termios
        master, slave = os.openpty()
        received = bytearray()

        def read_all():
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:  # the terminal's last writer closed it
                    return
                if not data:
                    return
                received.extend(data)

        reader = threading.Thread(target=read_all)
        try:
            termios.tcflow(slave, termios.TCOOFF)
            command = list(ARGS.emulator) + [ARGS.probe, ARGS.library, "calls", "2000"]
            process = subprocess.Popen(
                command, env=environment("trace", os.ttyname(slave)), stdout=subprocess.PIPE,
                stderr=subprocess.PIPE)
            time.sleep(0.5)
            termios.tcflow(slave, termios.TCOON)
            reader.start()
            out, err = process.communicate(timeout=60)
        finally:
            os.close(slave)
            if reader.is_alive():
                reader.join(timeout=60)
            os.close(master)
        self.assertEqual((process.returncode, out.split()), (0, [b"done"]), err)
        self.assertEqual(len(call_lines(received.decode("ascii", "replace"))), 2000)

    def test_level_zero_opens_and_creates_nothing(self):
        target = self.path("never.log")
        status, out, err = run("calls", 3, debug="0", debug_file=host_path(target))
        self.assertEqual((status, out.split(), err), (0, ["done"], ""))
        self.assertFalse(os.path.exists(target))


class RefusedDestinations(Case):
    def test_a_fifo_without_a_reader_does_not_block(self):
        if ARGS.windows:
            self.skipTest("no FIFOs on Windows")
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        self.assertRefused(fifo, "No such device or address")

    def test_a_fifo_with_a_reader_gets_nothing(self):
        if ARGS.windows:
            self.skipTest("no FIFOs on Windows")
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            self.assertRefused(fifo, "not a regular file or a character device")
            self.assertEqual(os.read(reader, 4096), b"")  # no writer left, nothing written
        finally:
            os.close(reader)

    def test_other_character_devices_are_refused_without_waiting(self):
        if ARGS.windows:
            self.skipTest("Linux devices")
        # The master side of a new pseudo-terminal takes writes until its buffer is full and
        # then waits for a reader that never comes; the others are no place for a trace.
        for device in ["/dev/ptmx", "/dev/full", "/dev/zero"]:
            if not os.path.exists(device):
                continue
            with self.subTest(device):
                self.assertRefused(device, "a character device that is neither the null "
                                   "device nor a terminal", calls=400, timeout=20)

    def test_a_named_pipe_is_not_a_trace_file(self):
        if not ARGS.windows:
            self.skipTest("Windows named pipes")
        name = r"\\.\pipe\ztdev-destination-%d" % os.getpid()
        status, out, err = run("pipe", name, 3, debug_file=name)
        self.assertEqual((status, out.split()), (0, ["done"]), err)
        warnings = warnings_in(err)
        self.assertEqual(len(warnings), 1, err)
        self.assertRegex(warnings[0], r"cannot open ZTDEV_DEBUG_FILE .+: not a file on disk")
        self.assertEqual(len(call_lines(err)), 3)

    def test_files_the_process_must_not_write_through(self):
        own = self.path("own.log")
        with open(own, "w") as f:
            f.write("kept\n")
        linked = self.path("linked.log")
        os.link(own, linked)
        cases = [("a hard link", linked, "it has other hard links")]
        if not ARGS.windows:
            folder = self.path("folder")
            os.mkdir(folder)
            symlink = self.path("symlink.log")
            os.symlink(self.path("elsewhere.log"), symlink)
            cases += [("a folder", folder, "Is a directory"),
                      ("a symbolic link", symlink, "Too many levels of symbolic links")]
            if os.geteuid() == 0:
                foreign = self.path("foreign.log")
                with open(foreign, "w") as f:
                    f.write("kept\n")
                os.chmod(foreign, 0o666)
                os.chown(foreign, 65534, 65534)
                cases.append(("a file of another user", foreign, "owned by another user"))
        for name, target, reason in cases:
            with self.subTest(name):
                self.assertRefused(host_path(target), reason)
        for kept in [own, linked] + [c[1] for c in cases if c[0] == "a file of another user"]:
            with open(kept) as f:
                self.assertEqual(f.read(), "kept\n", kept)
        self.assertFalse(os.path.exists(self.path("elsewhere.log")))


class Writes(Case):
    def test_standard_error_whose_reader_left_does_not_stop_the_process(self):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            status, out, _ = run("calls", 20, stderr=writer)
        finally:
            os.close(writer)
        self.assertEqual((status, out.split()), (0, ["done"]))

    def test_a_full_standard_error_that_never_waits_loses_lines_not_time(self):
        if ARGS.windows:
            self.skipTest("non-blocking pipes of Linux")
        reader, writer = os.pipe()
        os.set_blocking(writer, False)  # shared with the probe: its writes fail with EAGAIN
        try:
            while True:
                os.write(writer, b"x" * 4096)
        except BlockingIOError:
            pass
        try:
            status, out, _ = run("calls", 20, stderr=writer)
        finally:
            os.close(writer)
            os.close(reader)
        self.assertEqual((status, out.split()), (0, ["done"]))

    def test_a_line_cut_by_a_full_file_system_is_ended_before_the_next(self):
        if ARGS.windows or os.geteuid() != 0 or not shutil.which("mount"):
            self.skipTest("needs Linux and root to mount a small file system")
        disk = self.path("disk")
        os.mkdir(disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", disk],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        try:
            # All but one page taken: the trace fills it, a line is cut, later ones fail; then
            # the filler goes and the trace has room again.
            filler = os.path.join(disk, "filler")
            with open(filler, "wb") as f:
                f.write(b"f" * 12288)
            target = os.path.join(disk, "trace.log")
            status, out, err = run("freeing", filler, 100, 5, debug_file=target)
            self.assertEqual((status, out.split(), err), (0, ["done"], ""))
            with open(target) as f:
                lines = f.read().splitlines()
        finally:
            subprocess.run(["umount", disk])
        self.assertCutOnceThenWhole(lines, 5)

    def test_a_line_cut_by_the_size_limit_is_ended_before_the_next(self):
        if ARGS.windows:
            self.skipTest("file size limit of Linux")
        target = self.path("limited.log")
        status, out, err = run("limited", 20, 5, 4, debug_file=target)
        self.assertEqual((status, out.split(), err), (0, ["done"], ""))
        with open(target) as f:
            lines = f.read().splitlines()
        cut = self.assertCutOnceThenWhole(lines, 4)
        self.assertEqual(len(cut), 20)

    def test_writes_interrupted_by_a_signal_are_made_once(self):
        if ARGS.windows:
            self.skipTest("signals of Linux")
        calls = 4000  # well over what the pipe holds, so that writes block
        command = list(ARGS.emulator) + [ARGS.probe, ARGS.library, "interrupted", str(calls)]
        process = subprocess.Popen(command, env=environment("trace"), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        time.sleep(0.5)  # the pipe fills; the probe's writes block and are interrupted
        chunks = []
        reading = threading.Thread(target=lambda: chunks.append(process.stderr.read()))
        reading.start()
        out = process.stdout.read()
        reading.join(timeout=60)
        process.wait(timeout=60)
        err = chunks[0].decode("ascii") if chunks else ""
        self.assertEqual((process.returncode, out.split()), (0, [b"done"]))
        self.assertEqual(len(call_lines(err)), calls)
        self.assertWholeLines(err)

    def test_the_file_is_not_inherited_by_a_program_run_in_the_process(self):
        if ARGS.windows:
            self.skipTest("exec of Linux")
        target = self.path("inherited.log")
        status, out, err = run("exec", debug_file=target)
        self.assertEqual((status, err), (0, ""))
        self.assertIn(" -> ", out)  # ls ran and listed the descriptors it was given
        self.assertNotIn(target, out)

    def test_the_file_is_closed_when_the_library_unloads(self):
        target = self.path("unload.log")
        status, out, err = run("unload", debug_file=host_path(target))
        self.assertEqual((status, out.split(), err), (0, ["open", "closed"], ""))


class Settings(Case):
    def test_a_set_group_id_process_takes_no_setting(self):
        if ARGS.windows or os.geteuid() != 0:
            self.skipTest("needs Linux and root to make a set-group-ID copy of the probe")
        probe = self.path("probe")
        shutil.copy(ARGS.probe, probe)
        target = self.path("secure.log")
        # The same copy without the bit traces: the check below has teeth.
        status, out, err = run("calls", 1, debug_file=target, probe=probe)
        self.assertEqual((status, len(call_lines(open(target).read()))), (0, 1), err)
        os.unlink(target)
        os.chown(probe, 0, 65534)  # the group nogroup, which this process is not in
        os.chmod(probe, 0o2755)
        status, out, err = run("calls", 1, debug_file=target, probe=probe)
        self.assertEqual((status, out.split(), err), (0, ["done"], ""))
        self.assertFalse(os.path.exists(target))

    def test_the_error_code_is_the_same_at_every_level(self):
        full = "NUL" if ARGS.windows else "/dev/full"
        _, untraced, _ = run("errors", debug=None)
        self.assertIn("open-missing -6", untraced)
        for level in ["1", "2", "3"]:
            for destination in [None, host_path(self.path("errors.log")), full]:
                with self.subTest(level=level, destination=destination):
                    status, out, _ = run("errors", debug=level, debug_file=destination)
                    self.assertEqual(status, 0)
                    self.assertEqual(out, untraced)


class CurrentFolder(Case):
    """A module planted in the current folder, and the search settings that keep it out."""

    def setUp(self):
        super().setUp()
        self.plant = self.path("plant")
        os.mkdir(self.plant)
        for module in ("ZT1Ad32.dll", "Rvxmemsv.dll"):
            shutil.copy(os.path.join(ARGS.kit, module), self.plant)

    def load(self, mode, library_path=None, kit=True):
        arguments = ["load", mode] + ([host_path(ARGS.kit)] if ARGS.windows and kit else [])
        status, out, err = run(*arguments, debug="error", cwd=self.plant,
                               library_path=library_path)
        self.assertEqual(status, 0, err)
        values = dict(line.split(" ", 1) for line in text_lines(out) if " " in line)
        # Both modules were found (the service's own answer does not matter here).
        self.assertEqual(values["open"], "0", out)
        self.assertNotEqual(values["service"], "-6", out)
        # Modules the kit lacks and the service's refusals have warnings of their own.
        return values["driver"], [line for line in warnings_in(err)
                                if "loaded from the current folder" in line]

    def assertPlanted(self, driver, warnings):
        self.assertTrue(same_file_name(driver, os.path.join(self.plant, "ZT1Ad32.dll")), driver)
        # One warning for each module, however often it is loaded (the snapshot, the open,
        # the service call).
        self.assertEqual(len(warnings), 2, warnings)
        named = set()
        for line in warnings:
            found = re.search(r'load "([^"]+)": loaded from the current folder, (.+?);', line)
            self.assertIsNotNone(found, line)
            named.add(found.group(1))
            shown = found.group(2).replace("\\\\", "\\")  # the trace escapes backslashes
            self.assertTrue(same_file_name(shown,
                                           os.path.join(self.plant, found.group(1))), line)
        self.assertEqual(named, {"ZT1Ad32.dll", "Rvxmemsv.dll"}, warnings)

    def assertKit(self, driver, warnings):
        self.assertTrue(same_file_name(driver, os.path.join(ARGS.kit, "ZT1Ad32.dll")), driver)
        self.assertEqual(warnings, [])

    def test_the_search_settings(self):
        if ARGS.windows:
            self.assertPlanted(*self.load("plain"))  # the kit on PATH
            self.assertPlanted(*self.load("plain", kit=False))  # no real module anywhere
            self.assertKit(*self.load("dll-directory"))
            self.assertKit(*self.load("default-dirs"))
        else:
            rest = ARGS.kit + ":" + ARGS.library_dir
            # An empty or "." entry, before the kit or with no kit at all.
            # A relative entry is resolved first: "sub/.." is the current folder, "sub" not.
            os.mkdir(os.path.join(self.plant, "sub"))
            for entries in (":" + rest, ".:" + rest, "./:" + rest, ":" + ARGS.library_dir,
                            "sub/..:" + rest):
                with self.subTest(LD_LIBRARY_PATH=entries):
                    self.assertPlanted(*self.load("plain", library_path=entries))
            self.assertKit(*self.load("plain", library_path=rest))
            self.assertKit(*self.load("plain", library_path="sub:" + rest))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--kit", required=True)
    parser.add_argument("--sparse", required=True)
    parser.add_argument("--library-dir", default="")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("emulator", nargs="*")
    ARGS, rest = parser.parse_known_args()
    for name in ("probe", "library", "kit", "sparse", "library_dir"):
        value = getattr(ARGS, name)
        if value:
            setattr(ARGS, name, os.path.abspath(value))
    if ARGS.windows:
        ARGS.library = host_path(ARGS.library)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
