#!/usr/bin/env python3
"""The guard of a module's libraries against the real loader. Each case lays out a module and
copies of the library it needs (sound, cut short, or a FIFO) in folders that the loader does
or does not reach for it: beside the module (DT_RUNPATH $ORIGIN), in the module's DT_RPATH
folder, in LD_LIBRARY_PATH, for a library of a library, with the name already loaded. The
probe prints the guard's answer, then lets the real loader load the module anyway with
LD_DEBUG=libs. Where the guard lets the module load, the loader must survive; where it refuses
naming a file, the loader must die or hang on that very file (the last it tried). Each case
also says which of the two it is, so that a guard that refuses nothing fails too.

check_guard_agreement.py --probe PROBE --objects DIR
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from loader_debug import DEBUG_LINE

DEP = "libztguard_dep.so"
MID = "libztguard_mid.so"

# Case: name, module, the files laid out (path under the top folder -> what is there), the
# LD_LIBRARY_PATH folders, the libraries loaded before the guard looks, the file the guard
# refuses for (None: it lets the module load).
CASES = [
    ("cut short beside a module with RUNPATH $ORIGIN", "runpath.dll",
     {"mod/" + DEP: "cut"}, [], (), "mod/" + DEP),
    ("cut short beside a module with RUNPATH ${ORIGIN}", "braced_runpath.dll",
     {"mod/" + DEP: "cut"}, [], (), "mod/" + DEP),
    ("a FIFO beside a module with RUNPATH $ORIGIN", "runpath.dll",
     {"mod/" + DEP: "fifo"}, [], (), "mod/" + DEP),
    ("LD_LIBRARY_PATH comes before the module's RUNPATH", "runpath.dll",
     {"mod/" + DEP: "sound", "ld/" + DEP: "cut"}, ["ld"], (), "ld/" + DEP),
    ("cut short where the loader does not look", "runpath.dll",
     {"mod/" + DEP: "sound", "elsewhere/" + DEP: "cut"}, [], (), None),
    ("the module's DT_RPATH finds a sound copy before LD_LIBRARY_PATH", "rpath.dll",
     {"mod/first/" + DEP: "sound", "ld/" + DEP: "cut"}, ["ld"], (), None),
    ("the module's DT_RPATH finds a cut-short copy first", "rpath.dll",
     {"mod/first/" + DEP: "cut", "ld/" + DEP: "sound"}, ["ld"], (), "mod/first/" + DEP),
    ("the name is loaded already", "runpath.dll",
     {"mod/" + DEP: "cut", "sound/" + DEP: "sound"}, [], ("sound/" + DEP,), None),
    ("a module without run paths, the library in LD_LIBRARY_PATH", "plain.dll",
     {"ld/" + DEP: "cut"}, ["ld"], (), "ld/" + DEP),
    ("no copy anywhere: the loader fails cleanly", "plain.dll", {}, [], (), None),
    # A library of a library: the module's RUNPATH is not the middle library's.
    ("a library's library in LD_LIBRARY_PATH", "middle_runpath.dll",
     {"mod/" + MID: "mid", "mod/" + DEP: "sound", "ld/" + DEP: "cut"}, ["ld"], (),
     "ld/" + DEP),
    # ... but the module's DT_RPATH is searched for it, before LD_LIBRARY_PATH.
    ("a library's library in the module's DT_RPATH folder", "middle_rpath.dll",
     {"mod/first/" + MID: "mid", "mod/first/" + DEP: "cut", "ld/" + DEP: "sound"}, ["ld"],
     (), "mod/first/" + DEP),
    ("a library's library sound in the module's DT_RPATH folder", "middle_rpath.dll",
     {"mod/first/" + MID: "mid", "mod/first/" + DEP: "sound", "ld/" + DEP: "cut"}, ["ld"],
     (), None),
    ("the middle library loaded already", "middle_runpath.dll",
     {"mod/" + MID: "mid", "ld/" + DEP: "cut", "sound/" + DEP: "sound",
      "sound/" + MID: "mid"}, ["ld"], ("sound/" + DEP, "sound/" + MID), None),
    # A library of the middle one's name that needs nothing is loaded: the loader takes it
    # for the module and never looks for the other's library.
    ("another library of the middle one's name loaded already", "middle_runpath.dll",
     {"mod/" + MID: "mid", "ld/" + DEP: "cut", "alone/" + MID: "mid alone"}, ["ld"],
     ("alone/" + MID,), None),
]



def lay_out(top, files):
    for relative, content in files.items():
        path = os.path.join(top, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if content == "fifo":
            os.mkfifo(path)
        elif content == "cut":
            with open(os.path.join(ARGS.objects, DEP), "rb") as whole:
                start = whole.read(8000)
            with open(path, "wb") as part:
                part.write(start)
        else:
            source = {"mid": MID, "mid alone": os.path.join("alone", MID)}.get(content, DEP)
            shutil.copy(os.path.join(ARGS.objects, source), path)


def run_probe(top, module, folders, preload, probe=None):
    env = dict(os.environ, LD_DEBUG="libs")
    # Under the sanitizers the loader's fatal signal stays a signal, as without them.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                 "handle_segv=0", "handle_sigbus=0"]))
    env["LD_LIBRARY_PATH"] = ":".join(os.path.join(top, f) for f in folders)
    if not folders:
        env.pop("LD_LIBRARY_PATH")
    command = [probe or ARGS.probe]
    for each in preload:
        command += ["--preload", os.path.join(top, each)]
    command += ["--load", os.path.join(top, "mod", module)]
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    try:
        out, err = process.communicate(timeout=5)
        ended = "signal" if process.returncode < 0 else "exit"
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        ended = "hang"
    tried = []
    for line in err.splitlines():
        match = DEBUG_LINE.match(line)
        if match and match.group(1).strip().startswith("trying file="):
            tried.append(match.group(1).strip()[len("trying file="):])
    return out, err, ended, tried


class GuardAgainstLoader(unittest.TestCase):
    def test_each_case(self):
        for name, module, files, folders, preload, refused in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                top = os.path.realpath(top)
                os.makedirs(os.path.join(top, "mod"))
                shutil.copy(os.path.join(ARGS.objects, module), os.path.join(top, "mod", module))
                lay_out(top, files)
                out, err, ended, tried = run_probe(top, module, folders, preload)
                records = [line.split("\t") for line in out.splitlines()]
                guard = next((r for r in records if r[0] == "guard"), None)
                self.assertIsNotNone(guard, out + err)
                if guard[1] == "safe":
                    # The loader survives what the guard let through.
                    self.assertEqual(ended, "exit", f"the loader died on {tried[-1:]}:\n{err}")
                    self.assertTrue(any(r[0] == "load" for r in records), out)
                else:
                    # The loader dies or hangs on the very file the guard named.
                    self.assertIn(ended, ("signal", "hang"), out + err)
                    self.assertTrue(tried, err)
                    self.assertEqual(guard[2], tried[-1], err)
                    # A library's library is named with the library that needs it.
                    needer = next((f for f, c in files.items() if c == "mid"), None)
                    self.assertTrue(guard[3].startswith(
                        f"its library {os.path.join(top, needer)} needs the library {DEP}: "
                        if needer else f"it needs the library {DEP}: "), guard[3])
                self.assertEqual(guard[2] if guard[1] == "refused" else None,
                                 os.path.join(top, refused) if refused else None, out)

    def test_explained_without_the_guards_look(self):
        # A copy of this code that did not look before the load (a tool's) is told of the
        # damaged library too, not of a module that the loader merely refused.
        with tempfile.TemporaryDirectory() as top:
            top = os.path.realpath(top)
            os.makedirs(os.path.join(top, "mod"))
            shutil.copy(os.path.join(ARGS.objects, "runpath.dll"), os.path.join(top, "mod"))
            lay_out(top, {"mod/" + DEP: "cut"})
            out = subprocess.run([ARGS.probe, "--explain-only",
                                  os.path.join(top, "mod", "runpath.dll")],
                                 capture_output=True, text=True, timeout=60).stdout
            record = out.rstrip("\n").split("\t")
            self.assertEqual(record[:2], ["explained", os.path.join(top, "mod", DEP)], out)
            self.assertTrue(record[2].startswith(f"it needs the library {DEP}: "), out)



class ProgramRpath(unittest.TestCase):
    def test_the_programs_rpath_folder(self):
        # The loader searches the DT_RPATH folder of the program for a module without run
        # paths, and not for one with DT_RUNPATH (which takes the sound copy beside it).
        cut = os.path.join(ARGS.rpath_folder, DEP)
        for module, refused in (("plain.dll", True), ("runpath.dll", False)):
            with self.subTest(module), tempfile.TemporaryDirectory() as top:
                top = os.path.realpath(top)
                os.makedirs(os.path.join(top, "mod"))
                shutil.copy(os.path.join(ARGS.objects, module), os.path.join(top, "mod", module))
                lay_out(top, {"mod/" + DEP: "sound", cut: "cut"})
                try:
                    out, err, ended, tried = run_probe(top, module, [], (), ARGS.rpath_probe)
                finally:
                    os.remove(cut)
                guard = next((r for r in (l.split("\t") for l in out.splitlines())
                              if r[0] == "guard"), None)
                self.assertIsNotNone(guard, out + err)
                if refused:
                    self.assertEqual(guard[1:3], ["refused", cut], out)
                    self.assertIn(ended, ("signal", "hang"), out + err)
                    self.assertEqual(tried[-1:], [cut], err)
                else:
                    self.assertEqual(guard[1], "safe", out)
                    self.assertEqual(ended, "exit", err)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--objects", required=True)
    parser.add_argument("--rpath-probe", required=True, help="the probe linked with DT_RPATH")
    parser.add_argument("--rpath-folder", required=True, help="the folder of its DT_RPATH")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
