#!/usr/bin/env python3
"""The library's retraced module search against the real loader. A seeded generator makes
search configurations: LD_LIBRARY_PATH folders (long names, relative entries, more folders
than the explanation lists), each holding under the module's file name nothing, a module, a
module of another ELF class, a text file, a folder, a link to nowhere, a link to itself, a
module cut short, a module whose library is missing, or a file the user cannot read (as root,
the probe runs as another user for that). For each, the probe prints the retraced search and
then lets the real loader load the name with LD_DEBUG=libs; the places the loader says it
tried, the file it stopped at, and its verdict (loaded, its error, or the signal that killed
it) must be what the retraced search and the explanation say. Every disagreement is a failure.

check_loader_agreement.py --probe PROBE --modules DIR [--other-class FILE] [--seed N]
                          [--configurations N]

The loader also tries subfolders named for the processor's capabilities (glibc-hwcaps/...);
the generator makes none, so those tries are left out of the comparison.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile

from loader_debug import loader_tries

NAME = "ZTagree.dll"

NOTHING, MODULE, OTHER_CLASS, TEXT, FOLDER, DANGLING, CUT_SHORT, NEEDS_ABSENT, SHORT_ELF, \
    UNREADABLE, NO_FOLDER, FILE_AS_FOLDER, LINK_LOOP = range(13)
CONTENT_WEIGHTS = [(NOTHING, 8), (MODULE, 2), (OTHER_CLASS, 2), (TEXT, 1), (FOLDER, 1),
                   (DANGLING, 2), (CUT_SHORT, 1), (NEEDS_ABSENT, 1), (SHORT_ELF, 1),
                   (UNREADABLE, 1), (NO_FOLDER, 2), (FILE_AS_FOLDER, 1), (LINK_LOOP, 1)]


def make_content(folder, content, args):
    path = os.path.join(folder, NAME)
    if content == NO_FOLDER:
        shutil.rmtree(folder)
    elif content == FILE_AS_FOLDER:  # the entry runs through a regular file (ENOTDIR)
        shutil.rmtree(folder)
        with open(folder, "w") as f:
            f.write("a file where the folder was\n")
    elif content == MODULE:
        shutil.copy(os.path.join(args.modules, "agree.so"), path)
    elif content == OTHER_CLASS:
        shutil.copy(args.other_class, path)
    elif content == TEXT:
        with open(path, "w") as f:
            f.write("not a module, only its name\n")
    elif content == FOLDER:
        os.mkdir(path)
    elif content == DANGLING:
        os.symlink(os.path.join(folder, "gone", NAME), path)
    elif content == LINK_LOOP:  # its open fails with ELOOP, which ends that list
        os.symlink(NAME, path)
    elif content == CUT_SHORT:
        with open(os.path.join(args.modules, "agree.so"), "rb") as whole:
            start = whole.read(8000)
        with open(path, "wb") as f:
            f.write(start)
    elif content == NEEDS_ABSENT:
        shutil.copy(os.path.join(args.modules, "dependent.so"), path)
    elif content == SHORT_ELF:
        with open(path, "wb") as f:
            f.write(b"\x7fELF\x02\x01\x01\x00\x00\x00")
    elif content == UNREADABLE:
        shutil.copy(os.path.join(args.modules, "agree.so"), path)
        os.chmod(path, 0)


def folder_name(rng, index):
    """A folder's relative path: short, or long (373 to 382 bytes, in components)."""
    if rng.random() < 0.15:
        length = rng.randint(373, 382)
        parts, left = [], length
        while left > 0:
            take = min(left, rng.randint(60, 200))
            parts.append(("f%d" % index + "x" * take)[:take])
            left -= take + 1
        return "/".join(parts)
    return "p%d" % index


def generate(rng, root, args, contents):
    """Makes one configuration under `root`; returns the LD_LIBRARY_PATH entries."""
    count = rng.choice([rng.randint(1, 6), rng.randint(1, 12), rng.randint(20, 40)])
    os.mkdir(os.path.join(root, "sub"))
    entries = []
    for index in range(count):
        relative = folder_name(rng, index)
        folder = os.path.join(root, relative)
        os.makedirs(folder)
        make_content(folder, rng.choices([c for c, _ in contents],
                                         [w for _, w in contents])[0], args)
        form = rng.random()
        if form < 0.6:
            entries.append(folder)
        elif form < 0.75:
            entries.append(relative)
        elif form < 0.85:
            entries.append("./" + relative + "/")
        else:
            entries.append("sub/../" + relative)
    return entries


def absolute(path, cwd):
    path = path if path.startswith("/") else os.path.join(cwd, path)
    return os.path.normpath(path)


def run_probe(runner, entries, cwd):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("LD_", "ZTDEV_"))}
    env["LD_LIBRARY_PATH"] = ":".join(entries)
    env["LD_DEBUG"] = "libs"
    # Under the sanitizers the loader's fatal signal stays a signal, as without them.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                 "handle_segv=0", "handle_sigbus=0"]))
    process = subprocess.run(runner + [NAME], env=env, cwd=cwd, capture_output=True,
                             timeout=20)
    return (process.returncode, process.stdout.decode("utf-8", "replace"),
            process.stderr.decode("utf-8", "replace"))


def compare(code, out, err, cwd):
    """The disagreements of one run, as words."""
    places, load, explained = [], None, None
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[0] == "place" and fields[3] != "no such folder":  # the loader skips those
            places.append((fields[1], absolute(fields[2], cwd)))
        elif fields[0] == "load":
            load = (fields[1], fields[2])
        elif fields[0] == "explained":
            explained = (fields[1], fields[2] and absolute(fields[2], cwd))
    problems = []
    tries = loader_tries(err, NAME, cwd)
    # The cache is looked up without a "trying" line: a place of the retraced search only.
    ours = [path for verdict, path in places]
    if ours != tries:
        problems.append("places: ours %s, the loader's %s" % (ours, tries))
    last = places[-1] if places else ("none", "")
    if code < 0:
        if last[0] != "damaged":
            problems.append("the loader died (signal %d) at a file the search calls %s"
                            % (-code, last[0]))
        return problems
    if last[0] == "damaged":
        problems.append("the search calls %s damaged, the loader %s" % (last[1], load))
    if load is None:
        return problems + ["no answer from the loader (status %d): %s" % (code, err[-400:])]
    if load[0] == "ok":
        if last != ("taken", absolute(load[1], cwd)):
            problems.append("the loader loaded %s, the search ends %s" % (load[1], last))
        return problems
    text = load[1]
    kind, file = explained
    head, _, message = text.partition(": ")
    if "/" in head:  # the loader names the file it refused, or the module a library lacks
        expected_file = absolute(head, cwd)
        if message.startswith(("invalid ELF header", "file too short",
                               "cannot read file data: Is a directory")):
            expected_kind = "not-a-module"
        else:
            expected_kind = "?"
        if (kind, file) != (expected_kind, expected_file):
            problems.append("loader: %r; explained %s %s" % (text, kind, file))
        if last[0] != "refused" or last[1] != expected_file:
            problems.append("loader: %r; the search ends %s" % (text, last))
    elif head.startswith("libztagree_absent.so"):
        if (kind, file) != ("missing-dependency", tries[-1] if tries else None):
            problems.append("loader: %r; explained %s %s" % (text, kind, file))
    elif head == NAME and message.startswith("wrong ELF class"):
        others = [path for verdict, path in places if verdict == "go-on"]
        if kind != "wrong-architecture" or file not in others:
            problems.append("loader: %r; explained %s %s" % (text, kind, file))
    elif head == NAME and message.startswith("cannot open shared object file"):
        if kind not in ("not-found", "not-readable"):
            problems.append("loader: %r; explained %s %s" % (text, kind, file))
    else:
        problems.append("a reason the test does not know: %r" % text)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--modules", required=True)
    parser.add_argument("--other-class", default="")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--configurations", type=int, default=300)
    args = parser.parse_args()
    contents = list(CONTENT_WEIGHTS)
    if not args.other_class or not os.path.exists(args.other_class):
        print("note: no module of another class; that content is left out")
        contents = [c for c in contents if c[0] != OTHER_CLASS]
    rng = random.Random(args.seed)
    failures = []
    kinds = {}
    # Many small folders: on a memory file system where there is one.
    shared = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    base = tempfile.mkdtemp(prefix="ztdev-agreement-", dir=shared)
    runner = [args.probe]
    probe_dir = None
    try:
        if os.geteuid() == 0 and shutil.which("setpriv"):
            # Root reads a file whatever its mode: the probe runs as an ordinary user, from a
            # copy that user can reach, among folders it can enter.
            # The copy is made outside /dev/shm, which containers often mount noexec.
            os.umask(0o022)
            os.chmod(base, 0o755)
            probe_dir = tempfile.mkdtemp(prefix="ztdev-agreement-probe-")
            os.chmod(probe_dir, 0o755)
            probe = shutil.copy(args.probe, probe_dir)
            runner = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", probe]
            print("note: run as root; the probe runs as user 65534")
        elif os.geteuid() == 0:
            print("note: run as root without setpriv, so no file is unreadable; that content "
                  "is left out")
            contents = [c for c in contents if c[0] != UNREADABLE]
        configurations = []
        for number in range(args.configurations):
            root = os.path.join(base, "c%d" % number)
            os.mkdir(root)
            configurations.append((number, root, generate(rng, root, args, contents)))
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = list(pool.map(lambda c: run_probe(runner, c[2], c[1]), configurations))
        for (number, root, entries), (code, out, err) in zip(configurations, runs):
            for problem in compare(code, out, err, root):
                failures.append("configuration %d (seed %d), LD_LIBRARY_PATH=%s: %s"
                                % (number, args.seed, ":".join(entries), problem))
            outcome = next((line.split("\t")[1] for line in out.splitlines()
                            if line.startswith("explained")), "loaded" if code == 0 else
                           "killed")
            kinds[outcome] = kinds.get(outcome, 0) + 1
    finally:
        shutil.rmtree(base, ignore_errors=True)
        if probe_dir is not None:
            shutil.rmtree(probe_dir, ignore_errors=True)
    print("outcomes:", ", ".join("%s %d" % item for item in sorted(kinds.items())))
    for failure in failures[:20]:
        print("DISAGREEMENT:", failure)
    if failures:
        print("%d disagreements" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
