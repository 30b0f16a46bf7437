#!/usr/bin/env python3
"""ztdevinfo against the simulated card kit: text and JSON output on a known configuration,
command-line handling, and the exit status when the library cannot be loaded.

check_ztdevinfo.py --exe PROGRAM --sim KIT_DIR --version X.Y.Z --fixtures SETS_DIR [--windows]
                   [-- EMULATOR...]
With --windows, PROGRAM is a Windows program run through EMULATOR and folders given to it
are Windows paths (Z: drive). SETS_DIR holds the fixture module sets, from which the broken
module folders take their broken modules.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None

EXPECTED_TEXT = """\
ztdevinfo {version}
Library: {library}

Card types
  Type  Name    Module        Cards  Driver
  0     ZT1A    ZT1Ad32.dll   2      opens
  1     ZT2A    ZT2Ad32.dll   3      opens
  2     ZT2B    ZT2Bd32.dll   0      opens
  3     MQ505   MQ505d32.dll  0      opens
  4     MQ5Box  MQ5Box.dll    0      opens

Modules
  Module        File
  ZT1Ad32.dll   {ZT1Ad32}
  ZT2Ad32.dll   {ZT2Ad32}
  ZT2Bd32.dll   {ZT2Bd32}
  MQ505d32.dll  {MQ505d32}
  MQ5Box.dll    {MQ5Box}
  Rvxmemsv.dll  {Rvxmemsv}

Cards: 5
  Index  Type  Name  Position
  1      0     ZT1A  1
  2      0     ZT1A  2
  3      1     ZT2A  1
  4      1     ZT2A  2
  5      1     ZT2A  3

Static memory: ZT_OK
  word0  4194304  0x00400000
  word1  0        0x00000000
"""


DRIVERS = ["ZT1Ad32.dll", "ZT2Ad32.dll", "ZT2Bd32.dll", "MQ505d32.dll", "MQ5Box.dll"]
SERVICE = "Rvxmemsv.dll"

def host_path(path):
    return "Z:" + path if ARGS.windows else path


def loaded_path(folder, name):
    """The full path that the platform reports for module `name` loaded from `folder`."""
    folder = os.path.realpath(folder)
    if ARGS.windows:
        return "Z:" + folder.replace("/", "\\") + "\\" + name
    return folder + "/" + name


def copy_kit(kit, leave_out=()):
    for name in os.listdir(ARGS.sim):
        source = os.path.join(ARGS.sim, name)
        if os.path.isfile(source) and name not in leave_out:
            shutil.copy(source, kit)


def run(*arguments, exe=None, cards="2,3,0,0,0", fail=None, module_dir=None, debug=None,
        env_extra=None, user=()):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZTDEV_DEBUG")}
    if debug is not None:
        env["ZTDEV_DEBUG"] = debug
    env.update(env_extra or {})
    env["ZTSIM_CARDS"] = cards
    env.pop("ZTSIM_FAIL", None)
    env.pop("ZTSIM_STATIC_SIZE", None)
    if fail is not None:
        env["ZTSIM_FAIL"] = fail
    command = list(user) + list(ARGS.emulator) + [exe or ARGS.exe]
    command += ["--module-dir", host_path(module_dir or ARGS.sim)] + list(arguments)
    if ARGS.windows:
        # Wine reads its command line in the locale's character set: UTF-8, as the paths are.
        env.pop("LC_ALL", None)
        env["LANG"] = "C.UTF-8"
    result = subprocess.run(command, env=env, capture_output=True, timeout=120)
    out = result.stdout.decode("utf-8").replace("\r\n", "\n")
    err = result.stderr.decode("utf-8").replace("\r\n", "\n")
    return result.returncode, out, err


class Output(unittest.TestCase):
    def test_text_on_a_known_configuration(self):
        code, out, err = run()
        self.assertEqual(code, 0, err)
        library = out.splitlines()[1].removeprefix("Library: ")
        self.assertTrue(library.replace("\\", "/").endswith(("libztdev.so.1.0.0", "ztdev.dll")),
                        library)
        paths = {name.removesuffix(".dll"): loaded_path(ARGS.sim, name)
                 for name in DRIVERS + [SERVICE]}
        self.assertEqual(out, EXPECTED_TEXT.format(version=ARGS.version, library=library,
                                                   **paths))

    def test_json_on_a_known_configuration(self):
        code, out, err = run("--json", "--func", "GetDriverVersion")
        self.assertEqual(code, 0, err)
        report = json.loads(out)
        self.assertEqual(report["version"], ARGS.version)
        self.assertEqual([t["cards"] for t in report["cardTypes"]], [2, 3, 0, 0, 0])
        self.assertEqual([t["module"] for t in report["cardTypes"]],
                         ["ZT1Ad32.dll", "ZT2Ad32.dll", "ZT2Bd32.dll", "MQ505d32.dll",
                          "MQ5Box.dll"])
        self.assertTrue(all(t["driverOpens"] and t["open"]["statusName"] == "ZT_OK"
                            for t in report["cardTypes"]))
        self.assertEqual([(t["path"], t["reason"]) for t in report["cardTypes"]],
                         [(loaded_path(ARGS.sim, name), None) for name in DRIVERS])
        service = report["memoryService"]
        self.assertEqual((service["module"], service["path"], service["reason"],
                          service["kind"]), (SERVICE, loaded_path(ARGS.sim, SERVICE), None, None))
        self.assertFalse(report["failures"])
        self.assertEqual(report["totalCards"], 5)
        self.assertEqual([(c["index"], c["type"], c["position"]) for c in report["cards"]],
                         [(1, 0, 1), (2, 0, 2), (3, 1, 1), (4, 1, 2), (5, 1, 3)])
        self.assertEqual(report["staticMemory"],
                         {"word0": 4194304, "word1": 0, "status": 0, "statusName": "ZT_OK"})
        lookups = {(l["type"], l["lookedUp"]): l for l in report["lookups"]}
        self.assertEqual(len(lookups), 15)
        found = sorted(name for (_, name), l in lookups.items() if l["found"])
        self.assertEqual(found, sorted(t + "GetDriverVersion"
                                       for t in ("ZT1A", "ZT2A", "ZT2B", "MQ505", "MQ5Box")))
        self.assertEqual(lookups[(1, "GetDriverVersionZT2A")]["statusName"],
                         "ZT_NOT_SUPPORT_INTERFACE")

    def test_json_escapes_the_function_name(self):
        code, out, err = run("--json", "--func", 'Odd"\\Name')
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out)["function"], 'Odd"\\Name')

    def test_missing_driver_and_failing_service(self):
        with tempfile.TemporaryDirectory() as kit:
            copy_kit(kit, leave_out=("MQ5Box.dll",))
            code, out, err = run("--json", module_dir=kit, cards="1,0,0,0,4",
                                 fail="RvxGetStaticMem")
        self.assertEqual(code, 0, err)
        report = json.loads(out)
        mq5box = report["cardTypes"][4]
        self.assertEqual((mq5box["cards"], mq5box["driverOpens"], mq5box["open"]["statusName"]),
                         (0, False, "ZT_OPEN_DRIVER_FAILED"))
        self.assertEqual(report["totalCards"], 1)
        self.assertEqual(report["staticMemory"]["statusName"], "ZT_ALLOCATE_DEVICE_MEMORY_ERROR")

    def test_call_lines_show_what_a_failed_call_wrote(self):
        # A function found nowhere (-5) writes a null entry; a refused static-memory description
        # (-1) writes zero words: the call line shows both outputs as written.
        code, _, err = run("--func", "FoundNowhere", debug="trace", fail="RvxGetStaticMem")
        self.assertEqual(code, 0, err)
        self.assertRegex(err, r"ztdev: trace: \[\d+\] ZTDevGetFuncAddr\(0, 0x[0-9a-fA-F]+, "
                              r"0x[0-9a-fA-F]+ -> NULL, 1, 1\) = -5 ZT_NOT_SUPPORT_INTERFACE\n")
        self.assertRegex(err, r"ztdev: trace: \[\d+\] ZTDevGetStaticMem\(0x[0-9a-fA-F]+ -> "
                              r"0x00000000, 0x[0-9a-fA-F]+ -> 0x00000000\) = -1 "
                              r"ZT_ALLOCATE_DEVICE_MEMORY_ERROR\n")

    def test_the_trace_reaches_a_debugger_on_windows(self):
        # A GUI application has no console: its trace reaches a debugger through
        # OutputDebugString, also while the lines go to a file. Wine shows a string given to
        # OutputDebugStringA on its debugstr channel, one given to OutputDebugStringW (raised
        # to a debugger first) on its seh channel, both as "OutputDebugStringA".
        if not ARGS.windows:
            self.skipTest("OutputDebugString is Windows'")
        with tempfile.TemporaryDirectory() as empty:
            code, _, err = run(module_dir=empty, debug="error",
                               env_extra={"ZTDEV_DEBUG_FILE": "NUL",
                                          "ZTDEV_WINEDEBUG": "-all,+debugstr,warn+seh"})
        self.assertEqual(code, 0, err)
        shown = [l for l in err.splitlines() if ':OutputDebugStringA "ztdev: ' in l]
        self.assertTrue(any("ztdev: info: [" in l and "trace at level error" in l
                            for l in shown), err)
        self.assertTrue(any('\\"MQ5Box.dll\\" not installed' in l for l in shown), err)

    def test_an_empty_trace_file_setting_means_standard_error(self):
        code, _, err = run(debug="error", env_extra={"ZTDEV_DEBUG_FILE": ""})
        self.assertEqual(code, 0, err)
        self.assertNotIn("ZTDEV_DEBUG_FILE", err)
        self.assertRegex(err, r"ztdev: info: \[\d+\] .*: trace at level error to standard "
                              r"error\n")

    def test_folder_names_cannot_reach_the_reader_raw(self):
        # A folder name with a byte outside UTF-8, terminal escape sequences (C0 and C1) and a
        # unit separator: JSON that a strict reader takes, from which the bytes come back, and
        # text that shows them escaped; valid UTF-8 stays as it is.
        if ARGS.windows:
            self.skipTest("such names are made with Linux file names")
        name = b"kit \xc3\xa9 \xff \x1b[31m \xc2\x9b \x1f"
        with tempfile.TemporaryDirectory() as parent:
            kit = os.path.join(os.fsencode(parent), name)
            os.mkdir(kit)
            copy_kit(os.fsdecode(kit))
            command = [ARGS.exe, "--module-dir", kit]
            json_run = subprocess.run(command + ["--json"], capture_output=True, timeout=120)
            text_run = subprocess.run(command, capture_output=True, timeout=120)
        report = json.loads(json_run.stdout.decode("utf-8", "strict"))
        self.assertEqual(report["moduleDir"].encode("utf-8", "surrogateescape"),
                         os.path.realpath(kit))
        self.assertEqual(os.fsencode(report["cardTypes"][0]["path"]),
                         os.path.realpath(kit) + b"/ZT1Ad32.dll")
        text = text_run.stdout
        for raw in (b"\xff", b"\x1b", b"\xc2\x9b", b"\x1f"):
            self.assertNotIn(raw, text)
        self.assertIn(b"kit \xc3\xa9 " + rb"\xff \x1b[31m \xc2\x9b \x1f" + b"/ZT1Ad32.dll", text)

    def test_each_failure_is_reported_once(self):
        # The folder of a new user's report: one driver is a text file, another is absent.
        with tempfile.TemporaryDirectory() as kit:
            copy_kit(kit, leave_out=("MQ505d32.dll",))
            with open(os.path.join(kit, "ZT2Ad32.dll"), "w") as f:
                f.write("This text file only carries the name of a driver module.\n")
            code, out, err = run(module_dir=kit)
        self.assertEqual(code, 3, err)
        types = section(out, "Card types")
        self.assertTrue(types["ZT2Ad32.dll"].endswith("does not open"), out)
        self.assertTrue(types["MQ505d32.dll"].endswith("not installed"))
        modules = section(out, "Modules")
        self.assertEqual(modules["ZT2Ad32.dll"], "not-a-module: " + loaded_path(kit, "ZT2Ad32.dll"))
        self.assertEqual(modules["MQ505d32.dll"], "not installed")
        self.assertEqual(out.count("no ELF signature" if not ARGS.windows else "no PE signature"),
                         1, out)
        # What to do about the text file, and about the absent driver.
        self.assertEqual(out.count("what to do:"), 2, out)
        absent = next(line for line in out.splitlines() if line.startswith("  MQ505d32.dll: "))
        self.assertIn(loaded_path(kit, "MQ505d32.dll") + " (" +
                      ("LD_LIBRARY_PATH" if not ARGS.windows else "SetDllDirectory folder") + ")",
                      absent)


def section(out, title):
    """The rows of a table of the text output, by their module column."""
    body = out.split("\n" + title + "\n")[1].split("\n\n")[0].splitlines()
    rows = {}
    for row in body[1:]:
        cells = row.split()
        module = next(c for c in cells if c.endswith(".dll"))
        rows[module] = row.split(module, 1)[1].strip()
    return rows


def program_copy(folder):
    """This program and its library copied into `folder` (Windows: the library beside it)."""
    exe = shutil.copy(ARGS.exe, folder)
    shutil.copy(os.path.join(os.path.dirname(ARGS.exe), "ztdev.dll"), folder)
    return exe


# The cases that run ztdevinfo as the unprivileged user nobody, who may not be able to enter
# the checkout (a clone in a home folder of mode 0700): the program and its library are copied
# into a folder that nobody can enter, in the layout the program finds its library in.
AS_NOBODY = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")


def why_nobody_cannot_run():
    """Why the cases as nobody cannot be made here, or None when they can."""
    if ARGS.windows:
        return "the Windows build has no such case"
    if os.geteuid() != 0:
        return "needs root to run the case as the unprivileged user nobody"
    if shutil.which("setpriv") is None:
        return "needs setpriv (Debian: util-linux) to run the case as nobody"
    if subprocess.run(AS_NOBODY + ("test", "-x", tempfile.gettempdir())).returncode != 0:
        return f"nobody cannot enter the temporary folder {tempfile.gettempdir()}"
    return None


def note_other_user_case(outcome):
    """Leaves what became of the cases as nobody for the test command's check."""
    if ARGS.other_user_report:
        with open(ARGS.other_user_report, "w") as f:
            f.write(outcome + "\n")


def program_tree_for_nobody(folder):
    """ztdevinfo and its library copied to `folder`/bin and `folder`/lib, readable by all."""
    programs = os.path.dirname(os.path.abspath(ARGS.exe))
    os.mkdir(os.path.join(folder, "bin"))
    os.mkdir(os.path.join(folder, "lib"))
    exe = shutil.copy(ARGS.exe, os.path.join(folder, "bin"))
    library = os.path.realpath(os.path.join(programs, "..", "lib", "libztdev.so.1"))
    shutil.copy(library, os.path.join(folder, "lib", "libztdev.so.1"))
    for path in (folder, os.path.join(folder, "bin"), os.path.join(folder, "lib")):
        os.chmod(path, 0o755)
    return exe


def fixture(set_name, file_name):
    return os.path.join(ARGS.fixtures, set_name, file_name)


# The broken module folders: a copy of the kit with one module broken. Each case: its name,
# the platforms it can be made on, the module, how it is made (a function of the kit folder
# and the program folder), the kind expected, a word of the reason, ztdevinfo's exit status.
def leave_out(module):
    return lambda kit, program: os.remove(os.path.join(kit, module))


def directory(module):
    def make(kit, program):
        os.remove(os.path.join(kit, module))
        os.mkdir(os.path.join(kit, module))
    return make


def text_file(module, folder="kit", text="Only the name of a driver module; no module.\n"):
    def make(kit, program):
        with open(os.path.join(kit if folder == "kit" else program, module), "w") as f:
            f.write(text)
    return make


def copied(source, module):
    def make(kit, program):
        shutil.copy(source(), os.path.join(kit, module))
    return make


def copied_with(source, module, library):
    def make(kit, program):
        shutil.copy(source(), os.path.join(kit, module))
        shutil.copy(library(), kit)
    return make


def unreadable(module):
    def make(kit, program):
        os.chmod(os.path.join(kit, module), 0)
    return make


def half_copied(module, size=8000):
    """The first `size` bytes of the kit's module: what a copy cut short leaves."""
    def make(kit, program):
        path = os.path.join(kit, module)
        with open(path, "rb") as whole:
            start = whole.read(size)
        with open(path, "wb") as part:
            part.write(start)
    return make


def fifo(module):
    def make(kit, program):
        os.remove(os.path.join(kit, module))
        os.mkfifo(os.path.join(kit, module))
    return make


def dangling_link(module):
    def make(kit, program):
        os.remove(os.path.join(kit, module))
        os.symlink(os.path.join(kit, "gone", module), os.path.join(kit, module))
    return make


def short_elf(module):
    def make(kit, program):
        with open(os.path.join(kit, module), "wb") as f:
            f.write(b"\x7fELF\x02\x01\x01\x00\x00\x00")
    return make


BOTH, LINUX, WINDOWS = ("linux", "windows"), ("linux",), ("windows",)
BROKEN_FOLDERS = [
    ("missing everywhere", BOTH, "MQ5Box.dll", leave_out("MQ5Box.dll"), "not-found",
     "not installed", 0),
    ("not readable by the user", LINUX, "MQ5Box.dll", unreadable("MQ5Box.dll"), "not-readable",
     "Permission denied", 3),
    ("a directory", BOTH, "ZT2Bd32.dll", directory("ZT2Bd32.dll"), "not-a-module",
     "remove or rename the folder", 3),
    ("a text file", BOTH, "ZT2Bd32.dll", text_file("ZT2Bd32.dll"), "not-a-module", "signature",
     3),
    # Shorter than any header, but what it lacks first is the signature.
    ("four bytes of text", BOTH, "ZT2Bd32.dll", text_file("ZT2Bd32.dll", text="abcd"),
     "not-a-module", "signature", 3),
    ("a 32-bit module", LINUX, "MQ505d32.dll",
     copied(lambda: fixture("broken", "wrong-architecture.so"), "MQ505d32.dll"),
     "wrong-architecture", "32-bit x86 module; this process is 64-bit x86-64", 3),
    ("a 32-bit module", WINDOWS, "MQ505d32.dll",
     copied(lambda: fixture("failures", "Rvxmemsv.dll"), "MQ505d32.dll"),
     "wrong-architecture", "32-bit x86 module; this process is 64-bit x86-64", 3),
    ("a module needing a missing library", BOTH, "MQ5Box.dll",
     copied(lambda: fixture("failures", "MQ5Box.dll"), "MQ5Box.dll"), "missing-dependency",
     "libztfix_absent", 3),
    ("a module whose own library needs a missing one", LINUX, "MQ5Box.dll",
     copied_with(lambda: fixture("broken", "indirect-MQ5Box.dll"), "MQ5Box.dll",
                 lambda: fixture("broken", "libztfix_middle.so")),
     "missing-dependency", "libztfix_middle.so needs the library libztfix_absent.so", 3),
    ("a module whose own library needs a missing one", WINDOWS, "MQ5Box.dll",
     copied_with(lambda: fixture("broken", "indirect-MQ5Box.dll"), "MQ5Box.dll",
                 lambda: fixture("broken", "libztfix_middle.dll")),
     "missing-dependency", "libztfix_absent.dll", 3),
    ("a module whose start-up refuses", WINDOWS, "MQ5Box.dll",
     copied(lambda: fixture("broken", "init-refused.dll"), "MQ5Box.dll"), "init-failed",
     "start-up refused", 3),
    ("a missing function in a dependency", LINUX, "ZT2Ad32.dll",
     copied(lambda: fixture("posix-loader", "ZT2Ad32.dll"), "ZT2Ad32.dll"), "missing-function",
     "ZtfixDefinedNowhere", 3),
    # The next step names the library that lacks the function, not the module.
    ("a missing function in a library of the module", LINUX, "ZT2Ad32.dll",
     copied_with(lambda: fixture("broken", "unbound-ZT2Ad32.dll"), "ZT2Ad32.dll",
                 lambda: fixture("broken", "libztfix_unbound.so")), "missing-function",
     "libztfix_unbound.so and of the library it takes ZtfixDefinedNowhere from", 3),
    ("a driver without its count function", BOTH, "ZT2Ad32.dll",
     copied(lambda: fixture("failures", "ZT2Ad32.dll"), "ZT2Ad32.dll"), "missing-function",
     "ZT2AGetCardNumber", 3),
    ("a module cut short", LINUX, "ZT2Bd32.dll", half_copied("ZT2Bd32.dll"), "not-a-module",
     "truncated: the file has 8000 bytes, its segments need", 3),
    ("a FIFO", LINUX, "ZT2Bd32.dll", fifo("ZT2Bd32.dll"), "not-a-module", "a FIFO", 3),
    ("the first 10 bytes of a module", LINUX, "ZT2Bd32.dll", short_elf("ZT2Bd32.dll"),
     "not-a-module", "the file has 10 bytes, too few for a module's header", 3),
    ("an empty file, as a failed copy leaves", LINUX, "ZT2Bd32.dll",
     text_file("ZT2Bd32.dll", text=""), "not-a-module", "the file is empty", 3),
    ("a module's ELF header alone", LINUX, "ZT2Bd32.dll", half_copied("ZT2Bd32.dll", 64),
     "not-a-module", "its program headers lie past the end of the file", 3),
    ("a link to nowhere", LINUX, "MQ5Box.dll", dangling_link("MQ5Box.dll"), "not-found",
     "a symbolic link to ", 0),
    ("a shadowing module in the program's folder", WINDOWS, "ZT1Ad32.dll",
     text_file("ZT1Ad32.dll", folder="program"), "not-a-module", "shadows", 3),
]


# A folder name that mixes CJK, accented Latin and a space; Wine's code page (1252) cannot
# represent it.
FOLDER_IN_ANY_LANGUAGE = "数据-Jürgen x"


class BrokenModuleFolders(unittest.TestCase):
    kit_name = None  # the kit in a folder of this name inside the temporary one

    def make_folders(self, make):
        # The unprivileged user must reach the other modules: the folders made here are opened
        # to it, never the temporary folder that holds them.
        kit = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, kit)
        os.chmod(kit, 0o755)
        if self.kit_name is not None:
            kit = os.path.join(kit, self.kit_name)
            os.mkdir(kit)
            os.chmod(kit, 0o755)
        program = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, program)
        copy_kit(kit)
        # The fixture modules import the test recorder: beside them, so that the only thing
        # missing is what the case leaves out.
        programs = os.path.dirname(ARGS.exe)
        shutil.copy(os.path.join(programs, "libztfix_recorder.dll") if ARGS.windows
                    else os.path.join(programs, "..", "lib", "libztfix_recorder.so"), kit)
        make(kit, program)
        return kit, program

    def run_case(self, make, arguments=(), **options):
        kit, program = self.make_folders(make)
        exe, user = self.program_for(make, program)
        result = run(*arguments, exe=exe, module_dir=kit, user=user, **options)
        return kit, program, result

    @staticmethod
    def program_for(make, program):
        """The program to run for the case and the user to run it as."""
        if make.__qualname__.startswith("unreadable"):
            return program_tree_for_nobody(program), AS_NOBODY
        return (program_copy(program) if ARGS.windows else None), ()

    def test_each_case_gives_kind_file_and_next_step(self):
        platform = "windows" if ARGS.windows else "linux"
        for name, platforms, module, make, kind, word, status in BROKEN_FOLDERS:
            if platform not in platforms:
                continue
            with self.subTest(name):
                as_nobody = make.__qualname__.startswith("unreadable")
                if as_nobody and why_nobody_cannot_run():
                    note_other_user_case("skipped: " + why_nobody_cannot_run())
                    self.skipTest(why_nobody_cannot_run())
                kit, program, (code, out, err) = self.run_case(make, ("--json",), debug="error")
                self.assertEqual(code, status, out + err)
                report = json.loads(out)
                row = next(t for t in report["cardTypes"] if t["module"] == module)
                self.assertEqual(row["kind"], kind)
                trace = err.splitlines()
                count_function = row["missingCountFunction"] is not None
                if count_function:
                    # Loads, but lacks its count function: kind, file and next step as in text.
                    self.assertEqual(row["missingCountFunction"], word)
                    self.assertEqual(row["file"], loaded_path(kit, module))
                    self.assertIn(word, row["cause"])
                    self.assertTrue(row["nextStep"])
                    self.assertEqual(row["cards"], 0)
                    self.assertTrue(any(line.startswith("ztdev: warning:") and word in line
                                        for line in trace), err)
                elif kind == "not-found":
                    self.assertTrue(row["places"])
                    if word == "not installed":
                        self.assertIsNone(row["file"])
                        self.assertTrue(all(p["content"] == "nothing" for p in row["places"]))
                    else:  # named, with what is wrong with it
                        self.assertEqual(row["file"], loaded_path(kit, module))
                        self.assertIn(word, row["cause"])
                        self.assertIn(word, row["places"][0]["detail"])
                    warnings = [l for l in trace if f'"{module}" not installed' in l]
                    self.assertEqual(len(warnings), 1, err)
                    self.assertTrue(warnings[0].startswith("ztdev: warning:"), warnings)
                    self.assertFalse(any(l.startswith("ztdev: error:") and module in l
                                         for l in trace), err)
                else:
                    folder = program if "shadows" in word else kit
                    self.assertEqual(row["file"], loaded_path(folder, module))
                    self.assertIn(word, row["cause"] + " " + row["nextStep"])
                    self.assertTrue(row["nextStep"])
                    self.assertTrue(row["reason"])
                    self.assertNotIn("%1", row["reason"])
                    errors = [l for l in trace if l.startswith("ztdev: error:")
                              and f'load "{module}" failed: {kind}: ' in l]
                    self.assertEqual(len(errors), 1, err)
                    self.assertIn(row["file"].replace("\\", "\\\\"), errors[0])
                if kind != "not-found":
                    # The paths of the modules that load are the real ones.
                    self.assertEqual(report["memoryService"]["path"], loaded_path(kit, SERVICE))
                    loaded = [t for t in report["cardTypes"] if t["driverOpens"]]
                    self.assertTrue(loaded)
                    for t in loaded:
                        self.assertEqual(t["path"], loaded_path(kit, t["module"]))
                # The text says the same, once.
                exe = os.path.join(program, "bin", os.path.basename(ARGS.exe)) if as_nobody \
                    else program_copy(program) if ARGS.windows else None
                code, text, err = run(exe=exe, module_dir=kit, user=AS_NOBODY if as_nobody else ())
                self.assertEqual(code, status, text + err)
                if as_nobody:
                    note_other_user_case("ran")
                modules = section(text, "Modules")
                if kind == "not-found":
                    self.assertEqual(modules[module], "not installed")
                elif not count_function:
                    self.assertTrue(modules[module].startswith(kind + ": "), modules[module])
                    self.assertEqual(text.count(f"  {module}: {kind}: "), 1, text)
                else:
                    self.assertIn("no count function", section(text, "Card types")[module])
                if kind not in (None, "not-found") and not count_function and "shadows" not in word:
                    self.assertIn(f"  {module}: {kind}: {loaded_path(kit, module)}", text)
                # One next step, a missing module's too.
                self.assertEqual(text.count("what to do:"), 1, text)

    def test_a_long_module_folder_is_searched_whole(self):
        if ARGS.windows:
            self.skipTest("Linux paths")
        # 373 to 382 bytes: the paths of its places are longer than 384 bytes.
        for length in (373, 382):
            with self.subTest(length=length), tempfile.TemporaryDirectory() as top:
                kit = os.path.realpath(top)
                while len(kit) < length:
                    kit = os.path.join(kit, "k" * min(200, length - len(kit) - 1))
                os.makedirs(kit)
                os.chmod(top, 0o755)
                # Without the kit's shared library no module loads, and each is explained.
                copy_kit(kit, leave_out=("libztsimcore.so",))
                code, out, err = run("--json", module_dir=kit)
                self.assertEqual(code, 3, out + err)
                report = json.loads(out)
                for row in report["cardTypes"] + [report["memoryService"]]:
                    self.assertEqual((row["kind"], row["file"]),
                                     ("missing-dependency", loaded_path(kit, row["module"])))
                    self.assertEqual(row["places"][0]["path"], row["file"])

    def test_each_case_in_a_folder_in_any_language(self):
        self.kit_name = FOLDER_IN_ANY_LANGUAGE
        self.test_each_case_gives_kind_file_and_next_step()

    def test_the_places_searched_one_by_one(self):
        kit, program, (code, out, err) = self.run_case(leave_out("MQ5Box.dll"), ("--json",))
        self.assertEqual(code, 0, err)
        places = next(t for t in json.loads(out)["cardTypes"]
                      if t["module"] == "MQ5Box.dll")["places"]
        origins = [p["origin"] for p in places]
        if ARGS.windows:
            self.assertEqual(origins[:5], ["program folder", "SetDllDirectory folder",
                                           "system folder", "16-bit system folder",
                                           "Windows folder"])
            self.assertEqual(places[0]["path"], loaded_path(program, "MQ5Box.dll"))
            self.assertEqual(places[1]["path"], loaded_path(kit, "MQ5Box.dll"))
            # A folder set with SetDllDirectory takes the current folder out of the search.
            self.assertNotIn("current folder", origins)
            self.assertTrue(all(o == "PATH" for o in origins[5:]), origins)
        else:
            self.assertEqual((places[0]["path"], places[0]["origin"]),
                             (loaded_path(kit, "MQ5Box.dll"), "LD_LIBRARY_PATH"))
            defaults = [p["path"] for p in places if p["origin"] == "default folder"]
            self.assertIn("/usr/lib/MQ5Box.dll", defaults)
            self.assertEqual(origins[-len(defaults):], ["default folder"] * len(defaults))
        self.assertTrue(all(p["content"] == "nothing" for p in places), places)

    def test_a_module_found_in_the_current_folder_is_marked(self):
        # Linux reaches the current folder through an empty entry of LD_LIBRARY_PATH; Windows
        # searches it when no DLL folder is set (no --module-dir) and it is not the program's.
        with tempfile.TemporaryDirectory() as kit, tempfile.TemporaryDirectory() as program:
            copy_kit(kit)
            env = dict(os.environ, ZTSIM_CARDS="2,3,0,0,0")
            if ARGS.windows:
                command = list(ARGS.emulator) + [program_copy(program)]
            else:
                command = [os.path.abspath(ARGS.exe)]
                env["LD_LIBRARY_PATH"] = ":" + kit
            result = subprocess.run(command, env=env, cwd=kit, capture_output=True, timeout=120)
        out = result.stdout.decode().replace("\r\n", "\n")
        self.assertTrue(section(out, "Modules")["ZT1Ad32.dll"].endswith(
            "(from the current folder)"), out)

    def test_a_module_from_another_folder_is_not_marked(self):
        # Linux: the entry ".." names the parent, not the current folder. Windows: the current
        # folder is the program's own, which the search takes first anyway.
        with tempfile.TemporaryDirectory() as kit:
            copy_kit(kit)
            env = dict(os.environ, ZTSIM_CARDS="2,3,0,0,0", ZTDEV_DEBUG="error")
            if ARGS.windows:
                command, cwd = list(ARGS.emulator) + [program_copy(kit)], kit
            else:
                cwd = os.path.join(kit, "sub")
                os.mkdir(cwd)
                command = [os.path.abspath(ARGS.exe)]
                env["LD_LIBRARY_PATH"] = ".."
            result = subprocess.run(command, env=env, cwd=cwd, capture_output=True, timeout=120)
            out = result.stdout.decode().replace("\r\n", "\n")
            self.assertEqual(section(out, "Modules")["ZT1Ad32.dll"],
                             loaded_path(kit, "ZT1Ad32.dll"), out)
        self.assertNotIn(b"current folder", result.stderr)

    def test_places_beyond_the_list_are_counted(self):
        # Forty more folders in front of the search: the places listed stay at most 32, and
        # those not listed are counted, in --json and in the text.
        def searched(extra):
            env = {}
            if extra:
                # In front of what the test's own environment has there.
                folders = [host_path(f) for f in extra]
                variable, separator = (("WINEPATH", ";") if ARGS.windows
                                       else ("LD_LIBRARY_PATH", ":"))
                if os.environ.get(variable):
                    folders.append(os.environ[variable])
                env[variable] = separator.join(folders)
            kit, program, (code, out, err) = self.run_case(leave_out("MQ5Box.dll"), ("--json",),
                                                           env_extra=env)
            self.assertEqual(code, 0, err)
            entry = next(t for t in json.loads(out)["cardTypes"] if t["module"] == "MQ5Box.dll")
            if not extra:
                return entry, ""
            _, _, (code, text, err) = self.run_case(leave_out("MQ5Box.dll"), env_extra=env)
            self.assertEqual(code, 0, err)
            return entry, text

        with tempfile.TemporaryDirectory() as root:
            extra = [os.path.join(root, f"f{i:02d}") for i in range(40)]
            for folder in extra:
                os.mkdir(folder)
            before, _ = searched([])
            after, text = searched(extra)
        total = len(before["places"]) + before["placesNotListed"] + len(extra)
        self.assertLessEqual(len(after["places"]), 32)
        self.assertGreater(after["placesNotListed"], 0)
        self.assertEqual(len(after["places"]) + after["placesNotListed"], total)
        line = next(l for l in text.splitlines() if l.startswith("  MQ5Box.dll: "))
        self.assertTrue(line.endswith(f", and {after['placesNotListed']} more not listed"), line)

    def test_an_absolute_entry_for_the_current_folder_is_not_marked(self):
        # Loaded by its full path from LD_LIBRARY_PATH: the program chose that folder, whatever
        # the current folder is.
        if ARGS.windows:
            self.skipTest("LD_LIBRARY_PATH is Linux'")
        with tempfile.TemporaryDirectory() as kit:
            copy_kit(kit)
            env = dict(os.environ, ZTSIM_CARDS="2,3,0,0,0", ZTDEV_DEBUG="error",
                       LD_LIBRARY_PATH=kit)
            result = subprocess.run([os.path.abspath(ARGS.exe)], env=env, cwd=kit,
                                    capture_output=True, timeout=120)
            out = result.stdout.decode()
            self.assertEqual(section(out, "Modules")["ZT1Ad32.dll"],
                             loaded_path(kit, "ZT1Ad32.dll"), out)
        self.assertNotIn(b"current folder", result.stderr)

    def test_nothing_installed_points_at_the_kit(self):
        with tempfile.TemporaryDirectory() as empty:
            code, out, err = run(module_dir=empty)
        self.assertEqual(code, 0, err)
        self.assertIn("No driver or memory service module is installed", out)
        # Said once for all the modules, not once more for each.
        self.assertNotIn("\nNot installed\n", out)
        # The command names this program by its path: in a build tree it is not on PATH.
        program, kit = os.path.realpath(ARGS.exe), os.path.realpath(ARGS.sim)
        if ARGS.windows:
            program, kit = (host_path(p).replace("/", "\\") for p in (program, kit))
        self.assertIn(f"\n  {program} --module-dir {kit}\n", out)

    def test_empty_library_path_adds_no_current_folder(self):
        # LD_LIBRARY_PATH= (set, empty) in front of which --module-dir goes: an entry after the
        # folder that is empty would make the loader search the current folder.
        if ARGS.windows:
            self.skipTest("LD_LIBRARY_PATH is the Linux loader's")
        with tempfile.TemporaryDirectory() as current, tempfile.TemporaryDirectory() as empty:
            copy_kit(current)
            result = subprocess.run([os.path.abspath(ARGS.exe), "--module-dir", empty],
                                    env=dict(os.environ, LD_LIBRARY_PATH=""), cwd=current,
                                    capture_output=True, timeout=120)
        out = result.stdout.decode()
        self.assertEqual(set(section(out, "Modules").values()), {"not installed"}, out)

    def test_locate_leaves_no_module_loaded(self):
        if ARGS.windows:
            self.skipTest("counted with the Linux loader's own debug output")
        code, _, err = run(env_extra={"LD_DEBUG": "files"})
        self.assertEqual(code, 0)
        for name in DRIVERS + [SERVICE]:
            with self.subTest(name):
                loads = len(re.findall(rf"file={re.escape(name)} \[0\];  generating link map", err))
                unloads = len(re.findall(rf"file=\S*/{re.escape(name)} \[0\];  destroying link "
                                         r"map", err))
                self.assertGreater(loads, 0)
                self.assertEqual(loads, unloads, "a module is left loaded")


def half_copied_as(source, name, size=8000):
    """The first `size` bytes of `source` (a kit file) under `name` in the kit."""
    def make(kit):
        with open(os.path.join(ARGS.sim, source), "rb") as whole:
            start = whole.read(size)
        if os.path.exists(os.path.join(kit, name)):
            os.remove(os.path.join(kit, name))
        with open(os.path.join(kit, name), "wb") as part:
            part.write(start)
    return make


def fifo_as(name):
    def make(kit):
        os.remove(os.path.join(kit, name))
        os.mkfifo(os.path.join(kit, name))
    return make


def with_middle_library(kit):
    """MQ5Box.dll whose own library needs libztfix_absent.so, cut short in the kit."""
    shutil.copy(fixture("broken", "indirect-MQ5Box.dll"), os.path.join(kit, "MQ5Box.dll"))
    shutil.copy(fixture("broken", "libztfix_middle.so"), kit)
    half_copied_as("libztsimcore.so", "libztfix_absent.so")(kit)


CORE = "libztsimcore.so"
TRUNCATED = "truncated: the file has 8000 bytes, its segments need "
# A library that the kit's modules need, damaged: the modules it stops, the damaged file, the
# start of their cause.
DAMAGED_LIBRARIES = [
    ("the kit's shared library half-copied", half_copied_as(CORE, CORE),
     ["ZT1Ad32.dll", "ZT2Ad32.dll", "ZT2Bd32.dll", "MQ505d32.dll", "MQ5Box.dll", SERVICE], CORE,
     "it needs the library libztsimcore.so: " + TRUNCATED),
    ("the kit's shared library replaced by a FIFO", fifo_as(CORE),
     ["ZT1Ad32.dll", "ZT2Ad32.dll", "ZT2Bd32.dll", "MQ505d32.dll", "MQ5Box.dll", SERVICE], CORE,
     "it needs the library libztsimcore.so: not a module: a FIFO"),
    ("a library of a module's library half-copied", with_middle_library, ["MQ5Box.dll"],
     "libztfix_absent.so", "its library {kit}/libztfix_middle.so needs the library "
     "libztfix_absent.so: " + TRUNCATED),
]


class DamagedLibraries(unittest.TestCase):
    def test_a_damaged_library_stops_the_modules_that_need_it(self):
        if ARGS.windows:
            self.skipTest("the Linux loader's mapping and open")
        for name, make, stopped, damaged, cause in DAMAGED_LIBRARIES:
            with self.subTest(name), tempfile.TemporaryDirectory() as kit:
                copy_kit(kit)
                shutil.copy(os.path.join(os.path.dirname(ARGS.exe), "..", "lib",
                                         "libztfix_recorder.so"), kit)
                make(kit)
                real = os.path.realpath(kit)
                code, out, err = run("--json", module_dir=kit, debug="error")
                self.assertIn(code, (0, 3), out + err)  # alive, whatever it found
                report = json.loads(out)
                for row in report["cardTypes"] + [report["memoryService"]]:
                    if row["module"] not in stopped:
                        self.assertIsNone(row["kind"], row)
                        continue
                    self.assertEqual((row["kind"], row["file"]),
                                     ("not-a-module", loaded_path(kit, damaged)), row)
                    self.assertTrue(row["cause"].startswith(cause.format(kit=real)), row)
                    self.assertIn("not handed to the loader", row["reason"])
                    if row is not report["memoryService"]:
                        self.assertEqual(row["cards"], 0)
                    errors = [l for l in err.splitlines() if l.startswith("ztdev: error:") and
                              f'load "{row["module"]}" failed: not-a-module: '
                              f'{loaded_path(kit, damaged)}: ' in l]
                    self.assertEqual(len(errors), 1, err)
                # Nothing at all is written with the trace off.
                code, _, err = run(module_dir=kit)
                self.assertIn(code, (0, 3))
                self.assertEqual(err, "")


class CommandLine(unittest.TestCase):
    def test_help_and_version(self):
        code, out, _ = run("--help")
        self.assertEqual(code, 0)
        self.assertIn("Usage: ztdevinfo", out)
        self.assertIn("--func NAME", out)
        # Where --module-dir stands in this platform's search, and this build's kit.
        self.assertIn("SetDllDirectory" if ARGS.windows else "LD_LIBRARY_PATH", out)
        self.assertIn("program's own folder (a module there shadows DIR)" if ARGS.windows
                      else "before its DT_RUNPATH", " ".join(out.split()))
        kit = os.path.realpath(ARGS.sim)
        self.assertIn("(e.g. the simulated card kit, " +
                      ("Z:" + kit.replace("/", "\\") if ARGS.windows else kit) + ")", out)
        self.assertIn("3 when a module is present but does not load", " ".join(out.split()))
        code, out, _ = run("--version")
        self.assertEqual((code, out), (0, f"ztdevinfo {ARGS.version}\n"))

    def test_wrong_arguments(self):
        for arguments in (["--bogus"], ["--func"], ["--library"]):
            with self.subTest(arguments=arguments):
                code, out, err = run(*arguments)
                self.assertEqual(code, 1)
                self.assertEqual(out, "")
                self.assertIn("Usage: ztdevinfo", err)

    def test_module_dir_that_is_not_a_folder(self):
        with tempfile.NamedTemporaryFile() as file:
            code, out, err = run(module_dir=file.name)
        self.assertEqual((code, out), (1, ""), err)
        self.assertIn("ztdevinfo: module folder ", err)
        self.assertIn(": not a folder", err)

    def test_json_for_every_outcome(self):
        # Under --json the fatal outcomes too are one JSON document, with the exit status.
        with tempfile.NamedTemporaryFile() as file:
            cases = [(["--bogus"], 1, "unknown argument --bogus"),
                     (["--func"], 1, "--func needs a function name"),
                     (["--library", host_path("/nonexistent/libztdev.so.1")], 2,
                      "cannot load the ztdev library"),
                     (["--module-dir", host_path(file.name)], 1, "module folder")]
            for arguments, status, words in cases:
                with self.subTest(arguments=arguments):
                    code, out, err = run("--json", *arguments)
                    self.assertEqual(code, status, out + err)
                    report = json.loads(out)
                    self.assertEqual(report["exitStatus"], status)
                    self.assertIn(words, report["error"])
                    self.assertIn(words, err)
        # An option's value is not an option: a --module-dir named "--json" asks for text.
        code, out, err = run("--module-dir", "--json")
        self.assertEqual((code, out), (1, ""), err)
        self.assertIn("module folder --json", err)
        code, out, _ = run("--json", "--version")
        self.assertEqual((code, json.loads(out)), (0, {"tool": "ztdevinfo",
                                                       "version": ARGS.version}))
        code, out, _ = run("--help", "--json")
        self.assertEqual(code, 0)
        self.assertIn("Usage: ztdevinfo", json.loads(out)["usage"])

    def test_missing_library(self):
        with tempfile.TemporaryDirectory() as alone:
            exe = shutil.copy(ARGS.exe, alone)
            code, out, err = run(exe=exe)
        self.assertEqual(code, 2, out + err)
        self.assertIn("ztdevinfo: cannot load the ztdev library", err)
        self.assertEqual(out, "")
        code, _, err = run("--library", host_path("/nonexistent/libztdev.so.1"))
        self.assertEqual(code, 2)
        self.assertIn("nonexistent", err)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--other-user-report",
                        help="file that says whether the cases as another user ran")
    parser.add_argument("emulator", nargs="*")
    ARGS, rest = parser.parse_known_args()
    if ARGS.other_user_report and os.path.exists(ARGS.other_user_report):
        os.remove(ARGS.other_user_report)  # a run that never reaches the cases leaves none
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
