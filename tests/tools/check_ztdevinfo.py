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


def host_path(path):
    return "Z:" + path if ARGS.windows else path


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
        self.assertEqual(out, EXPECTED_TEXT.format(version=ARGS.version, library=library))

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
            for name in os.listdir(ARGS.sim):
                source = os.path.join(ARGS.sim, name)
                if os.path.isfile(source) and name != "MQ5Box.dll":
                    shutil.copy(source, kit)
            code, out, err = run("--json", module_dir=kit, cards="1,0,0,0,4",
                                 fail="RvxGetStaticMem")
        self.assertEqual(code, 0, err)
        report = json.loads(out)
        mq5box = report["cardTypes"][4]
        self.assertEqual((mq5box["cards"], mq5box["driverOpens"], mq5box["open"]["statusName"]),
                         (0, False, "ZT_OPEN_DRIVER_FAILED"))
        self.assertEqual(report["totalCards"], 1)
        self.assertEqual(report["staticMemory"]["statusName"], "ZT_ALLOCATE_DEVICE_MEMORY_ERROR")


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
