#!/usr/bin/env python3
"""ztdevinfo against the simulated card kit: text and JSON output on a known configuration,
command-line handling, and the exit status when the library cannot be loaded.

check_ztdevinfo.py --exe PROGRAM --sim KIT_DIR --version X.Y.Z [--windows] [-- EMULATOR...]
With --windows, PROGRAM is a Windows program run through EMULATOR and folders given to it
are Windows paths (Z: drive).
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

# The platform's reason for a module that is missing, or is no module at all (a regular
# expression), as the library's trace words it.
MISSING_LINUX = "{name}: cannot open shared object file: No such file or directory"
NOT_A_MODULE_LINUX = "{path}: invalid ELF header"
MISSING_WINDOWS = r"error 126: .+ -- the module or one of its dependencies was not found"
NOT_A_MODULE_WINDOWS = (r"error 193: .+ -- not a valid module for this process, e\.g\. a 32-bit "
                        r"driver in a 64-bit application")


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


def run(*arguments, exe=None, cards="2,3,0,0,0", fail=None, module_dir=None):
    env = dict(os.environ)
    env["ZTSIM_CARDS"] = cards
    env.pop("ZTSIM_FAIL", None)
    env.pop("ZTSIM_STATIC_SIZE", None)
    if fail is not None:
        env["ZTSIM_FAIL"] = fail
    command = list(ARGS.emulator) + [exe or ARGS.exe]
    command += ["--module-dir", host_path(module_dir or ARGS.sim)] + list(arguments)
    result = subprocess.run(command, env=env, capture_output=True, timeout=120)
    out = result.stdout.decode().replace("\r\n", "\n")
    err = result.stderr.decode().replace("\r\n", "\n")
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
        self.assertEqual(report["memoryService"],
                         {"module": SERVICE, "path": loaded_path(ARGS.sim, SERVICE),
                          "reason": None})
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

    def test_where_each_module_was_found_and_why_one_does_not_load(self):
        # The folder of a new user's report: one driver is a text file, another is absent.
        with tempfile.TemporaryDirectory() as kit:
            copy_kit(kit, leave_out=("MQ505d32.dll",))
            with open(os.path.join(kit, "ZT2Ad32.dll"), "w") as f:
                f.write("This text file only carries the name of a driver module; it is no module.\n")
            code, out, err = run(module_dir=kit)
            self.assertEqual(code, 0, err)
            code, json_out, err = run("--json", module_dir=kit)
            self.assertEqual(code, 0, err)
            text_path = loaded_path(kit, "ZT2Ad32.dll")
            if ARGS.windows:
                missing, not_a_module = MISSING_WINDOWS, NOT_A_MODULE_WINDOWS
            else:
                missing = re.escape(MISSING_LINUX.format(name="MQ505d32.dll"))
                not_a_module = re.escape(NOT_A_MODULE_LINUX.format(path=text_path))
            modules = out.split("\nModules\n")[1].split("\n\n")[0].splitlines()
            self.assertEqual(modules[0].split(), ["Module", "File"])
            rows = {line.split()[0]: line.split(None, 1)[1] for line in modules[1:]}
            for name in ("ZT1Ad32.dll", "ZT2Bd32.dll", "MQ5Box.dll", SERVICE):
                self.assertEqual(rows[name], loaded_path(kit, name))
            self.assertRegex(rows["ZT2Ad32.dll"], "^does not load: " + not_a_module + "$")
            self.assertRegex(rows["MQ505d32.dll"], "^does not load: " + missing + "$")

            report = json.loads(json_out)
            by_module = {t["module"]: t for t in report["cardTypes"]}
            self.assertIsNone(by_module["ZT2Ad32.dll"]["path"])
            self.assertRegex(by_module["ZT2Ad32.dll"]["reason"], "^" + not_a_module + "$")
            self.assertIsNone(by_module["MQ505d32.dll"]["path"])
            self.assertRegex(by_module["MQ505d32.dll"]["reason"], "^" + missing + "$")
            self.assertEqual((by_module["ZT1Ad32.dll"]["path"], by_module["ZT1Ad32.dll"]["reason"]),
                             (loaded_path(kit, "ZT1Ad32.dll"), None))


class CommandLine(unittest.TestCase):
    def test_help_and_version(self):
        code, out, _ = run("--help")
        self.assertEqual(code, 0)
        self.assertIn("Usage: ztdevinfo", out)
        self.assertIn("--func NAME", out)
        code, out, _ = run("--version")
        self.assertEqual((code, out), (0, f"ztdevinfo {ARGS.version}\n"))

    def test_wrong_arguments(self):
        for arguments in (["--bogus"], ["--func"], ["--library"]):
            with self.subTest(arguments=arguments):
                code, out, err = run(*arguments)
                self.assertEqual(code, 1)
                self.assertEqual(out, "")
                self.assertIn("Usage: ztdevinfo", err)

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
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("emulator", nargs="*")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
