#!/usr/bin/env python3
"""The explanation of a failed load against Wine's own loader: seeded search configurations
(a SetDllDirectoryW folder, AddDllDirectory folders with the default folders on, PATH folders,
the program's folder, the current folder), each place holding nothing, a good driver, a text
file, a folder, a truncated copy, a driver whose DLL is missing or a 32-bit module under the
driver's name; and a module of another 64-bit machine, which Wine refuses without searching on. Each configuration is run once by a Windows program with WINEDEBUG=+module and
the trace at level error; the file and the kind that the trace names must be the ones Wine's
loader reports, and the places it lists the folders the loader searched, in its order.

Where Wine and Windows differ, this pins Wine: Wine passes over a 32-bit module in a 64-bit
process and searches on (Windows is reported to do so too, not checked here).

check_search.py --probe PROGRAM --complete DIR --failures DIR [--seed N] [--configurations N]
                -- EMULATOR...
"""
import argparse
import concurrent.futures
import ntpath
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
MODULE = "ZT1Ad32.dll"  # the driver of type 0
RECORDER = "libztfix_recorder.dll"  # the DLL that the fixture drivers import
UNREACHABLE = "\\\\ztdev-no-such-server\\share"  # a network folder of no server
STACK_PAINTED = 28 * 1024  # the probe's measured part of its 32 KiB thread stack
CONTENTS = ["nothing", "good", "text", "folder", "truncated", "missing-dependency", "32-bit"]


def host_path(path):
    return "Z:" + path.replace("/", "\\")


def same(a, b):
    def norm(p):
        p = p.replace("/", "\\")
        return p.rstrip("\\").lower() if len(p) > 3 else p.lower()
    return norm(a) == norm(b)


def put(folder, content):
    """Places `content` under the driver's name in `folder`."""
    target = os.path.join(folder, MODULE)
    good = os.path.join(ARGS.complete, MODULE)
    if content == "good":
        shutil.copy(good, target)
    elif content == "text":
        with open(target, "w") as f:
            f.write("Only the name of a driver module.\n")
    elif content == "folder":
        os.mkdir(target)
    elif content == "truncated":
        with open(good, "rb") as f, open(target, "wb") as out:
            out.write(f.read(8000))
    elif content == "missing-dependency":
        shutil.copy(os.path.join(ARGS.failures, "MQ5Box.dll"), target)
    elif content == "32-bit":
        shutil.copy(os.path.join(ARGS.failures, "Rvxmemsv.dll"), target)
    elif content == "good, its DLL cut short":  # the driver and a copy of its DLL cut short
        shutil.copy(good, target)
        with open(os.path.join(ARGS.recorder), "rb") as f, \
                open(os.path.join(folder, RECORDER), "wb") as out:
            out.write(f.read(8000))
    elif content == "good, its DLL a folder":  # the driver and a folder of its DLL's name
        shutil.copy(good, target)
        os.mkdir(os.path.join(folder, RECORDER))
    elif content == "its DLL":  # the DLL that the driver imports, whole, and no driver
        shutil.copy(ARGS.recorder, folder)
    elif content == "arm64":  # the good driver marked for another 64-bit machine
        with open(good, "rb") as f:
            image = bytearray(f.read())
        header = int.from_bytes(image[0x3c:0x40], "little")
        image[header + 4:header + 6] = (0xaa64).to_bytes(2, "little")
        with open(target, "wb") as out:
            out.write(image)


def configuration(rng):
    """A search set-up: which mechanisms are used and what each place holds."""
    def pick():
        return rng.choice(CONTENTS[:1] * 3 + CONTENTS[1:])
    setup = {
        "program": "nothing" if rng.random() < 0.8 else pick(),
        "dll-dir": pick() if rng.random() < 0.5 else None,
        "add-dirs": [pick() for _ in range(rng.choice([0, 0, 1, 2]))],
        "cwd": pick(),
        "path": [pick() for _ in range(rng.choice([0, 1, 2]))],
        # PATH entries written relative to the current folder, as some installers leave them.
        "relative-path": rng.random() < 0.3,
    }
    return setup


def run_configuration(setup, top):
    """Makes the folders, runs the probe; returns (exit status, stderr text, cwd, stack use)."""
    os.mkdir(top)
    program = os.path.join(top, "program")
    os.mkdir(program)
    exe = shutil.copy(ARGS.probe, program)
    bin_dir = os.path.dirname(ARGS.probe)
    shutil.copy(os.path.join(bin_dir, "ztdev.dll"), program)
    if setup.get("recorder-in-program", True):
        shutil.copy(ARGS.recorder, program)
    put(program, setup["program"])

    def folder(name, content):
        path = os.path.join(top, name)
        os.mkdir(path)
        put(path, content)
        return host_path(path)

    arguments = []
    if setup["dll-dir"] is not None:
        arguments += ["--dll-dir", folder("dll", setup["dll-dir"])]
    for i, content in enumerate(setup["add-dirs"]):
        arguments += ["--add-dir", folder(f"added{i}", content)]
    cwd = folder("current", setup["cwd"])
    arguments += ["--cwd", cwd]
    path = [folder(f"path{i}", content) for i, content in enumerate(setup["path"])]
    if setup.get("relative-path"):
        path = [f"..\\path{i}" for i in range(len(path))]
    if setup.get("unreachable-path"):
        path = [UNREACHABLE] + path
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZTDEV_", "WINE"))}
    env.update(ZTDEV_WINEDEBUG="+module", ZTDEV_DEBUG="error", LANG="C.UTF-8")
    env.pop("LC_ALL", None)
    if path:
        env["WINEPATH"] = ";".join(path)
    result = subprocess.run(ARGS.emulator + [exe] + arguments + ["0"], env=env,
                            capture_output=True, timeout=120)
    used = re.search(rb"stack used: ([0-9]+)", result.stdout)
    return (result.returncode, result.stderr.decode("utf-8", "replace"), cwd,
            int(used.group(1)) if used else None)


LOOKING = re.compile(r'load_dll looking for L"([^"]+)" in L"([^"]*)"')
FAILED = re.compile(r'load_dll Failed to load module L"([^"]+)"; status=([0-9a-f]+)')
MAPPED = re.compile(r'mapping PE file L"\\\\\?\?\\\\([^"]+)"')
SO_LIB = re.compile(r'trying L"\\\\\?\?\\\\([^"]+)" as so lib')
OTHER_ARCH = re.compile(r'open_dll_file L"\\\\\?\?\\\\([^"]+)" is for arch')
LOADED = re.compile(r'load_dll Loaded module L"\\\\\?\?\\\\([^"]+)"')
CUT_SHORT = re.compile(r'Could not map L"\\\\\?\?\\\\([^"]+)" section .*file probably truncated')


def unescape(text):
    """A Wine debug string's backslashes, undoubled."""
    return text.replace("\\\\", "\\")


def loader_verdict(err, cwd):
    """What Wine's loader did with the first load of the driver: (kind, file, folders)."""
    lines = err.splitlines()
    start = next(i for i, line in enumerate(lines)
                 if (m := LOOKING.search(line)) and m.group(1) == MODULE)
    folders = [unescape(f) for f in LOOKING.search(lines[start]).group(2).split(";") if f]
    # Wine cuts a long debug string: its last folder may not be whole.
    # A relative entry is searched from the current folder.
    folders = [ntpath.normpath(ntpath.join(cwd, f)) for f in folders[:-1]]
    other = None
    mapped = None
    missing = None
    for line in lines[start + 1:]:
        if (m := OTHER_ARCH.search(line)) and other is None and mapped is None:
            other = unescape(m.group(1))
        if (m := SO_LIB.search(line)) and mapped is None:
            return "not-a-module", unescape(m.group(1)), folders
        if (m := MAPPED.search(line)) and mapped is None:
            mapped = unescape(m.group(1))
        if (m := LOADED.search(line)) and same(unescape(m.group(1)), mapped or ""):
            return "loaded", mapped, folders
        if m := FAILED.search(line):
            name, status = m.group(1), m.group(2)
            if name != MODULE:
                missing = name
                continue
            if status == "c00000ba":  # a directory: the first place that holds one
                found = next(os.path.join(f, MODULE) for f in folders
                             if os.path.isdir(linux_path(os.path.join(f, MODULE))))
                return "not-a-module", found.replace("/", "\\"), folders
            if mapped is not None:
                return ("missing-dependency" if missing else "not-a-module"), mapped, folders
            if status == "c000007b" and other is None:
                # Wine refuses a module of a machine it does not run without a word of which:
                # the first such file in its folders.
                found = next((os.path.join(f, MODULE) for f in folders
                              if machine(linux_path(os.path.join(f, MODULE))) == 0xaa64), None)
                if found is not None:
                    return "wrong-architecture", found.replace("/", "\\"), folders
            if other is not None:
                return "wrong-architecture", other, folders
            return "not-found", None, folders
    raise AssertionError("no end of the driver's load in Wine's output")


def machine(path):
    """The machine field of the PE file at `path`, None for any other file."""
    try:
        with open(path, "rb") as f:
            image = f.read(4096)
    except OSError:
        return None
    header = int.from_bytes(image[0x3c:0x40], "little") if image[:2] == b"MZ" else 0
    if not header or image[header:header + 4] != b"PE\0\0":
        return None
    return int.from_bytes(image[header + 4:header + 6], "little")


def linux_path(windows):
    """A Z: path of this machine as a Linux path; other drives are not looked at."""
    if windows[:2].upper() != "Z:":
        return "/nonexistent"
    return windows[2:].replace("\\", "/")


TRACE_FAILED = re.compile(r'ztdev: error: \[[0-9]+\] load "' + re.escape(MODULE) +
                          r'" failed: ([a-z-]+): (.+?): ')
TRACE_MISSING = re.compile(r'ztdev: warning: \[[0-9]+\] "' + re.escape(MODULE) +
                           r'" not installed \(not-found\); looked in (.+)')
TRACE_LOOKED = re.compile(r'ztdev: error: \[[0-9]+\] load "' + re.escape(MODULE) +
                          r'": looked in (.+)')


def explanation(err):
    """What the library's trace says: (kind, file, folders of the places listed)."""
    kind, file, places = "loaded", None, None
    for line in err.splitlines():
        if m := TRACE_FAILED.match(line):
            kind, file = m.group(1), unescape(m.group(2))
        elif m := TRACE_MISSING.match(line):
            kind, places = "not-found", m.group(1)
        elif m := TRACE_LOOKED.match(line):
            places = m.group(1)
    folders = None
    if places is not None:
        folders = [unescape(p.split(" (", 1)[0]).rsplit("\\", 1)[0]
                   for p in places.split("; ") if " (" in p]
    return kind, file, folders


class SearchAgainstTheLoader(unittest.TestCase):
    def test_each_configuration_is_explained_as_the_loader_did_it(self):
        rng = random.Random(ARGS.seed)
        setups = [configuration(rng) for _ in range(ARGS.configurations)]
        with tempfile.TemporaryDirectory() as top:
            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                results = list(pool.map(
                    lambda item: run_configuration(item[1], os.path.join(top, str(item[0]))),
                    enumerate(setups)))
            kinds = set()
            for number, (setup, (code, err, cwd, used)) in enumerate(zip(setups, results)):
                with self.subTest(configuration=number, seed=ARGS.seed, setup=setup):
                    self.assertIn(code, (0, 6), err[-2000:])
                    # The open, a failure explained included, fits a 32 KiB stack.
                    self.assertIsNotNone(used)
                    self.assertLess(used, STACK_PAINTED, "the open used the whole stack measured")
                    want_kind, want_file, loader_folders = loader_verdict(err, cwd)
                    kind, file, folders = explanation(err)
                    kinds.add(want_kind)
                    self.assertEqual(code == 0, want_kind == "loaded")
                    self.assertEqual(kind, want_kind)
                    if want_file is not None and kind != "loaded":
                        self.assertTrue(same(file, want_file), (file, want_file))
                    if folders is not None and want_kind in ("not-a-module",
                                                             "missing-dependency"):
                        # The places up to the file where the loader stopped, that one last.
                        self.assertTrue(same(folders[-1], ntpath.dirname(want_file)),
                                        (folders, want_file))
                    elif folders is not None:
                        # Wine's debug output shows the first part of its search path.
                        self.assertGreaterEqual(len(folders), len(loader_folders),
                                                (folders, loader_folders))
                    if folders is not None:
                        # Shown absolute, as the loader resolves them.
                        self.assertTrue(all(re.match(r"[A-Za-z]:\\", f) for f in folders),
                                        folders)
                        for ours, theirs in zip(folders, loader_folders):
                            self.assertTrue(same(ours, theirs), (folders, loader_folders))
        # The seeded set reaches every verdict.
        self.assertEqual(kinds, {"loaded", "not-found", "not-a-module", "wrong-architecture",
                                 "missing-dependency"}, kinds)

    def test_a_module_of_another_64_bit_machine_is_explained_as_wrong_architecture(self):
        setup = {"program": "nothing", "dll-dir": None, "add-dirs": [], "cwd": "arm64",
                 "path": []}
        with tempfile.TemporaryDirectory() as top:
            code, err, cwd, _ = run_configuration(setup, os.path.join(top, "case"))
            want_kind, want_file, _ = loader_verdict(err, cwd)  # reads the files
        kind, file, _ = explanation(err)
        self.assertEqual((code, want_kind, kind), (6, "wrong-architecture", "wrong-architecture"),
                         err[-2000:])
        self.assertTrue(same(file, want_file), (file, want_file))
        self.assertIn("64-bit ARM64 module; this process is 64-bit x86-64", err)

    def test_a_network_folder_that_cannot_be_reached_holds_nothing(self):
        # A PATH entry on a server that does not exist: the loader searches on past it.
        setup = {"program": "nothing", "dll-dir": None, "add-dirs": [], "cwd": "nothing",
                 "path": ["nothing"], "unreachable-path": True}
        with tempfile.TemporaryDirectory() as top:
            code, err, cwd, _ = run_configuration(setup, os.path.join(top, "case"))
        kind, file, folders = explanation(err)
        self.assertEqual((code, kind), (6, "not-found"), err[-2000:])
        self.assertTrue(any(f.lower() == UNREACHABLE.lower() for f in folders), folders)

    def test_the_recommended_setting_explains_the_missing_dependency(self):
        # SetDefaultDllDirectories + AddDllDirectory(kit), the kit's driver lacking its DLL,
        # and a stray text file of its name in the current folder, which the loader does not
        # search then; and the same kit set with SetDllDirectoryW.
        for setup in ({"program": "nothing", "dll-dir": None, "add-dirs": ["missing-dependency"],
                       "cwd": "text", "path": ["text"]},
                      {"program": "nothing", "dll-dir": "missing-dependency", "add-dirs": [],
                       "cwd": "text", "path": []}):
            with self.subTest(setup=setup), tempfile.TemporaryDirectory() as top:
                code, err, cwd, _ = run_configuration(setup, os.path.join(top, "case"))
                kind, file, folders = explanation(err)
                self.assertEqual((code, kind), (6, "missing-dependency"), err[-2000:])
                self.assertIn("\\added0\\" if setup["add-dirs"] else "\\dll\\", file)
                self.assertFalse(any(same(f, cwd) for f in folders), folders)
                self.assertIn("libztfix_absent.dll", err)


class DamagedDependency(unittest.TestCase):
    def test_a_dll_cut_short_is_named_where_the_loader_stopped_at_it(self):
        # The driver's DLL cut short beside it, in the SetDllDirectory folder; in one case a
        # whole copy further on, in a PATH folder. Wine stops at the first and fails the
        # import ("file probably truncated"); the explanation names that file, not a DLL
        # "not found" or a refusal without a cause.
        for path in ([], ["its DLL"]):
            setup = {"program": "nothing", "dll-dir": "good, its DLL cut short", "add-dirs": [],
                     "cwd": "nothing", "path": path, "recorder-in-program": False}
            with self.subTest(path=path), tempfile.TemporaryDirectory() as top:
                code, err, cwd, _ = run_configuration(setup, os.path.join(top, "case"))
                refused = [unescape(m.group(1)) for m in CUT_SHORT.finditer(err)]
                self.assertTrue(refused, err[-3000:])
                self.assertTrue(refused[0].lower().endswith("\\dll\\" + RECORDER.lower()),
                                refused)
                kind, file, _ = explanation(err)
                self.assertEqual((code, kind), (6, "not-a-module"), err[-2000:])
                self.assertTrue(same(file, refused[0]), (file, refused[0]))
                line = next(l for l in err.splitlines() if TRACE_FAILED.match(l))
                self.assertRegex(line, r"\\\\ZT1Ad32\.dll needs libztfix_recorder\.dll: "
                                       r"truncated: the file has 8000 bytes, its sections need "
                                       r"[0-9]+; copy it again; replace .+libztfix_recorder\.dll "
                                       r"by the real")

    def test_a_folder_of_the_dlls_name_is_named_where_the_loader_stopped_at_it(self):
        # A folder of the DLL's name beside the driver, a whole copy in a PATH folder: Wine
        # stops at the folder (STATUS_FILE_IS_A_DIRECTORY) and fails the import.
        setup = {"program": "nothing", "dll-dir": "good, its DLL a folder", "add-dirs": [],
                 "cwd": "nothing", "path": ["its DLL"], "recorder-in-program": False}
        with tempfile.TemporaryDirectory() as top:
            code, err, cwd, _ = run_configuration(setup, os.path.join(top, "case"))
        self.assertIn("failed (error c00000ba)", err)
        kind, file, _ = explanation(err)
        self.assertEqual(kind, "not-a-module", err[-2000:])
        self.assertTrue(file.lower().endswith("\\dll\\" + RECORDER.lower()), file)
        line = next(l for l in err.splitlines() if TRACE_FAILED.match(l))
        self.assertRegex(line, r"\\ZT1Ad32\.dll needs libztfix_recorder\.dll: a directory, "
                               r"not a module; replace ")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--complete", required=True)
    parser.add_argument("--failures", required=True)
    parser.add_argument("--recorder", required=True, help="the DLL the fixture drivers import")
    parser.add_argument("--seed", type=int,
                        default=int(os.environ.get("ZTDEV_SEARCH_SEED", "1")))
    parser.add_argument("--configurations", type=int, default=120)
    parser.add_argument("emulator", nargs="+")
    ARGS, rest = parser.parse_known_args()
    ARGS.prefix = ARGS.emulator[-1]
    # The prefix made by the wrapper (as every test program's), and a server kept for a few
    # seconds between the runs, so that each run does not start one.
    subprocess.run(ARGS.emulator + [ARGS.probe], capture_output=True, timeout=300)
    subprocess.run(["wineserver", "-p5"], env=dict(os.environ, WINEPREFIX=ARGS.prefix),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    print(f"seed {ARGS.seed}, {ARGS.configurations} configurations", file=sys.stderr)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
