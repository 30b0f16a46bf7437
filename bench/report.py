#!/usr/bin/env python3
"""Tables from the benchmark program's JSON output: each operation against its baseline, with
the ratio and its confidence interval over the repetitions, and the growth runs. Exits 1 if any
benchmark failed.

The arguments are the JSON files, one per pair (and one for the growth runs). Within a file
each repetition round runs both sides once (in random order), so repetition i of an operation
and repetition i of its baseline ran within a second of each other; their quotient is one
per-repetition ratio. A row shows the median of these ratios and its 95 % confidence interval,
and is marked against its goal only when the whole interval lies on one side: "over" when even
its lower end exceeds the goal, "noisy" when the interval crosses it.

Rows that make no platform call (stored answers, argument checks, the status names) cost a few
nanoseconds, mostly the call into a shared library on both sides; a ratio of such small times
moves with a cycle or two. They are judged by their difference instead: the median of the
per-repetition differences, with its interval, against a goal of 2 ns.

With --objects the files are the objects benchmark's, one per number of unrelated objects
loaded (scripts/bench --objects): a table of each pair's ratio by number of objects, the
library's own work per object after a change, and the growth exponent from 100 to 1000."""
import json
import math
import os
import re
import statistics
import sys

NS_PER = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
LIMIT = 1.10  # an operation may cost its baseline plus ten percent
# Rows with a goal of their own: the find of a module that is not loaded must be at least ten
# times faster than the loader's find by name.
GOALS = {"Find/not-loaded": 0.10}
FIND_PREFIX = "Find/"
# The C++ interface against the C calls it makes: it may cost at most two percent more.
CPP_PREFIX = "Cpp-"
CPP_LIMIT = 1.02
# Rows without a platform call (no module call, no allocation): judged by their difference in
# nanoseconds.
NO_PLATFORM_CALL = {
    "GetCardNumber/after-snapshot", "GetCardNumber/before-snapshot-with-cell",
    "GetStaticMem/after-snapshot", "GetStaticMem/before-snapshot-with-cell",
    "StaticMemLock/empty-request", "GetErrorString", "Cpp-card_count/after-snapshot",
}
DIFFERENCE_LIMIT = 2.0


def base_name(b):
    return re.sub(r"/(manual_time|min_time:[0-9.]+|repeats:[0-9]+)", "", b["run_name"])


def ns(b):
    return b["real_time"] * NS_PER[b["time_unit"]]


def runs(paths):
    """Per benchmark name, in the order of the files and of registration within each: its
    repetitions' times (ns) by repetition index, and whether any failed."""
    chosen = {}
    context = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context = context or data["context"]
        add_runs(data, chosen)
    return context, chosen


def add_runs(data, chosen):
    for b in sorted(data["benchmarks"], key=lambda b: b.get("family_index", 0)):
        if b.get("run_type") == "aggregate":
            continue
        entry = chosen.setdefault(base_name(b), {"times": {}, "failed": False, "run": b})
        if b.get("error_occurred"):
            entry["failed"] = True
            continue
        entry["times"][b.get("repetition_index", 0)] = ns(b)


def median_interval(values):
    """A 95 % confidence interval for the median, from order statistics alone: the k-th
    smallest and k-th largest value, with k the largest rank for which a binomial (n, 1/2)
    count falls below k with probability at most 2.5 %. It narrows as repetitions are added."""
    ordered = sorted(values)
    n = len(ordered)
    k = 0
    below = 0.0
    while below + math.comb(n, k) / 2 ** n <= 0.025:
        below += math.comb(n, k) / 2 ** n
        k += 1
    if k == 0:
        return ordered[0], ordered[-1]
    return ordered[k - 1], ordered[n - k]


def fmt(value):
    return f"{value:,.1f}" if value < 100 else f"{value:,.0f}"


def judge(low, high, goal):
    if high <= goal:
        return ""
    if low > goal:
        return " **over**"
    return " *noisy*"


def interval_text(result, form, unit=""):
    """The ratio or difference cell and the interval cell of a pooled() result."""
    if result[0] == "pooled":
        _, median, low, high = result
        return form(median), f"{form(low)}{' to ' if unit else '-'}{form(high)}{unit}"
    return "*unstable*", " vs ".join(f"{form(m)} ({form(low)}{' to ' if unit else '-'}"
                                     f"{form(high)}{unit})" for m, low, high in result[1])


def result_mark(result, goal):
    if result[0] == "pooled":
        return judge(result[2], result[3], goal)
    return unstable_mark(result[1], goal)


def pair_table(rows, title, prefix="ZTDev"):
    """Rows judged by their ratio, or, for rows without a platform call, by their difference
    (the interval column then holds the difference's, in ns). A row measured in runs whose
    intervals do not overlap shows each run's, marked unstable."""
    print(title)
    print("| Operation | State | ztdev (ns) | baseline (ns) | difference (ns) | ratio | 95 % interval |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for pair, lib, base, ratio, goal, difference in rows:
        operation, _, state = pair.partition("/")
        if difference is not None:
            cell, interval = interval_text(difference, lambda v: f"{v:+,.1f}", " ns")
            ratio_cell = f"{ratio[1]:.2f}" if ratio[0] == "pooled" else "-"
            print(f"| {prefix}{operation} | {state or '-'} | {fmt(lib)} | {fmt(base)} | "
                  f"{cell}{result_mark(difference, DIFFERENCE_LIMIT)} | {ratio_cell} | "
                  f"{interval} |")
            continue
        cell, interval = interval_text(ratio, lambda v: f"{v:.2f}")
        print(f"| {prefix}{operation} | {state or '-'} | {fmt(lib)} | {fmt(base)} | "
              f"{lib - base:+,.1f} | {cell}{result_mark(ratio, goal)} | {interval} |")


def paired(lib_side, base_side):
    """The per-repetition ratios and differences of two sides, repetition by repetition."""
    rounds = sorted(set(lib_side["times"]) & set(base_side["times"]))
    ratios = [lib_side["times"][i] / base_side["times"][i] for i in rounds]
    differences = [lib_side["times"][i] - base_side["times"][i] for i in rounds]
    return ratios, differences


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return f.read().split()[0]
    except OSError:
        return "?"


def measured_on(context):
    """Where and on what the tables were measured: the commit (scripts/bench sets
    ZTDEV_BENCH_COMMIT, with "+changes" when the measured sources differ from it), the machine,
    the CPU the program was pinned to, and the load average when the run began and ended."""
    glibc = os.confstr("CS_GNU_LIBC_VERSION") if hasattr(os, "confstr") else "?"
    print(f"Measured on commit {os.environ.get('ZTDEV_BENCH_COMMIT', 'unknown')}, "
          f"{context.get('date', '')[:16].replace('T', ' ')}; "
          f"{context.get('num_cpus')} CPUs ({cpu_model()}), {glibc}, "
          f"{os.environ.get('ZTDEV_BENCH_PINNED', 'not pinned')}; load average "
          f"{os.environ.get('ZTDEV_BENCH_LOAD', '?')} at the start, {load_average()} at the "
          "end; Release build.\n")


def overlapping(intervals):
    """True when every two of the intervals share a point."""
    return max(low for low, _ in intervals) <= min(high for _, high in intervals)


def pooled(runs_values):
    """One or more runs' per-repetition values: ("pooled", median, low, high) over all of them
    when the runs' intervals overlap, otherwise ("unstable", [(median, low, high) per run])."""
    intervals = [median_interval(r) for r in runs_values]
    if len(runs_values) == 1 or overlapping(intervals):
        values = [x for r in runs_values for x in r]
        return ("pooled", statistics.median(values), *median_interval(values))
    return ("unstable", [(statistics.median(r), low, high)
                         for r, (low, high) in zip(runs_values, intervals)])


def unstable_mark(parts, goal):
    """Over when every run's interval lies above the goal, noisy when any reaches above it."""
    if goal is None:
        return ""
    if all(low > goal for _, low, _ in parts):
        return " **over**"
    if any(high > goal for _, _, high in parts):
        return " *noisy*"
    return ""


def pooled_cell(runs_ratios, goal):
    """One cell from one or more runs' per-repetition ratios: the pooled median and interval
    when the runs' intervals overlap, otherwise each run's, marked unstable."""
    result = pooled(runs_ratios)
    if result[0] == "pooled":
        _, median, low, high = result
        mark = judge(low, high, goal) if goal is not None else ""
        return f"{median:.2f}{mark} ({low:.2f}-{high:.2f})"
    parts = result[1]
    return ("*unstable*" + unstable_mark(parts, goal) + ": " +
            " vs ".join(f"{m:.2f} ({low:.2f}-{high:.2f})" for m, low, high in parts))


def objects_report(paths):
    """The objects benchmark: one file per number of unrelated objects loaded and run; files
    of the same number of objects are runs of the same measurement."""
    by_count = {}
    for path in paths:
        _, chosen = runs([path])
        pairs = {}
        objects = 0
        for name, entry in chosen.items():
            pair, _, side = re.sub(r"/iterations:[0-9]+", "", name).rpartition(":")
            pair = pair.removeprefix("Objects/")
            pairs.setdefault(pair, {})[side] = entry
            objects = max(objects, int(entry["run"].get("objects", 0)))
        by_count.setdefault(objects, []).append(pairs)
    counts = sorted(by_count)
    failed = [p for c in counts for pairs in by_count[c] for p, sides in pairs.items()
              if any(e["failed"] or not e["times"] for e in sides.values()) or len(sides) != 2]
    if failed:
        print("Failed: " + ", ".join(sorted(set(failed))))
        return 1
    measured_on(runs([paths[0]])[0])
    runs_per_count = min(len(by_count[c]) for c in counts)
    names = list(by_count[counts[0]][0])
    print("Each pair against the raw loader calls in the same process, by the number of objects "
          "loaded (the kit's included): median of the per-repetition ratios and its 95 % "
          f"confidence interval, over {runs_per_count} run(s) of one process each, pooled where "
          "the runs' intervals overlap and shown run by run as *unstable* where they do not; "
          "goal in the last column.\n")
    print("| ztdev ÷ raw call | " + " | ".join(f"{c} objects" for c in counts) + " | goal |")
    print("|---|" + "---:|" * (len(counts) + 1))
    for name in names:
        if name.startswith("WalkOwnWork/"):
            continue
        goal = objects_goal(name)
        cells = [pooled_cell([paired(p[name]["ztdev"], p[name]["baseline"])[0]
                              for p in by_count[c]], goal) for c in counts]
        goal_text = f"{goal:.2f}" if goal is not None else "-"
        print(f"| {name} | " + " | ".join(cells) + f" | {goal_text} |")

    print("\nThe library's own work after a change, per loaded object: the not-loaded find minus "
          "an empty dl_iterate_phdr callback walk, both right after an unrelated load and "
          "unload, divided by the number of objects (median and 95 % interval of the "
          "per-repetition differences, all runs pooled).\n")
    print("| | " + " | ".join(f"{c} objects" for c in counts) + " |")
    print("|---|" + "---:|" * len(counts))
    own = []
    walk = []
    for objects in counts:
        differences = []
        base = []
        for pairs in by_count[objects]:
            sides = pairs["WalkOwnWork/after-change"]
            differences += paired(sides["ztdev"], sides["baseline"])[1]
            base += sides["baseline"]["times"].values()
        low, high = median_interval(differences)
        own.append(f"{statistics.median(differences) / objects:.1f} "
                   f"({low / objects:.1f}-{high / objects:.1f})")
        walk.append(f"{statistics.median(base) / objects:.1f}")
    print("| own work per object (ns) | " + " | ".join(own) + " |")
    print("| empty callback walk per object (ns) | " + " | ".join(walk) + " |")

    if len(counts) >= 2:
        first, last = counts[-2], counts[-1]
        print(f"\nGrowth exponent from {first} to {last} objects (time ~ objects^k, "
              "medians of all runs): library side, then raw calls.\n")
        print("| Pair | k ztdev | k raw |")
        print("|---|---:|---:|")
        scale = math.log(last / first)
        for name in names:
            def median_of(count, side):
                return statistics.median(
                    [t for p in by_count[count] for t in p[name][side]["times"].values()])

            def exponent(side):
                return math.log(median_of(last, side) / median_of(first, side)) / scale
            print(f"| {name} | {exponent('ztdev'):.2f} | {exponent('baseline'):.2f} |")
    return 0


# Goals by pair, in both regimes.
OBJECT_GOALS = {
    "GetFuncAddr/": 3.00,
    "OpenClose/unheld/": 1.10,
    "OpenClose/app-holds/": 1.50,
    "FindNotLoaded/steady": 0.10,
    "FindNotLoaded/after-change": 0.50,
}


def objects_goal(name):
    for prefix, goal in OBJECT_GOALS.items():
        if name.startswith(prefix):
            return goal
    return None


def run_of(path):
    """The run a main-table file belongs to: NN-runR.json is run R, any other file run 1."""
    found = re.search(r"-run([0-9]+)\.json$", path)
    return int(found.group(1)) if found else 1


def main(paths):
    by_run = {}
    for path in paths:
        by_run.setdefault(run_of(path), []).append(path)
    context = {}
    chosen_runs = []
    for run in sorted(by_run):
        run_context, chosen = runs(by_run[run])
        context = context or run_context
        chosen_runs.append(chosen)
    failed = []
    pairs = {}  # pair -> side -> [entry of each run]
    growth = []
    for chosen in chosen_runs:
        failed += [n for n, e in chosen.items() if e["failed"] and n not in failed]
        for name, entry in chosen.items():
            if name.startswith("growth/"):
                growth.append((name, entry))
                continue
            pair, _, side = name.rpartition(":")
            pairs.setdefault(pair, {}).setdefault(side, []).append(entry)

    measured_on(context)
    rows = []
    for pair, sides in pairs.items():
        measured = [(lib, base) for lib, base in zip(sides.get("ztdev", []),
                                                    sides.get("baseline", []))
                    if lib["times"] and base["times"]]
        if not measured or len(measured) != len(chosen_runs):
            if pair not in failed:
                failed.append(pair + " (a side missing or failed)")
            continue
        each = [paired(lib, base) for lib, base in measured]
        ratio = pooled([ratios for ratios, _ in each])
        difference = None
        if pair in NO_PLATFORM_CALL:
            difference = pooled([differences for _, differences in each])
        rows.append((pair,
                     statistics.median([t for lib, _ in measured for t in lib["times"].values()]),
                     statistics.median([t for _, b in measured for t in b["times"].values()]),
                     ratio,
                     GOALS.get(pair, CPP_LIMIT if pair.startswith(CPP_PREFIX) else LIMIT),
                     difference))

    repetitions = max((len(e["times"]) for chosen in chosen_runs for n, e in chosen.items()
                       if not n.startswith("growth/")), default=0)
    runs_note = (f" over {len(chosen_runs)} runs of one process per pair, pooled where the "
                 "runs' intervals overlap and shown run by run as *unstable* where they do not"
                 if len(chosen_runs) > 1 else "")
    operations = [r for r in rows if not r[0].startswith((FIND_PREFIX, CPP_PREFIX))]
    finds = [r for r in rows if r[0].startswith(FIND_PREFIX)]
    wrappers = [r for r in rows if r[0].startswith(CPP_PREFIX)]
    pair_table(operations, f"Each operation against its baseline: medians of {repetitions} "
                           f"repetitions{runs_note}; ratio = median of the per-repetition ratios, with its "
                           "95 % confidence interval; goal 1.10. Rows without a platform call "
                           "are judged by their difference instead (median of the "
                           "per-repetition differences and its interval; goal 2 ns).\n")
    if finds:
        pair_table([(p.replace(FIND_PREFIX, "GetFuncAddr/", 1), *r) for p, *r in finds],
                   "\nThe find against the loader's find by name (RTLD_NOLOAD): goal for "
                   "not-loaded 0.10 (ten times faster).\n")
    if wrappers:
        pair_table([(p[len(CPP_PREFIX):], *r) for p, *r in wrappers],
                   "\nThe C++ interface (ztdev.hpp) against the C calls it makes: goal 1.02.\n",
                   prefix="ztdev::")

    if growth:
        print("\n| Growth run | Calls | ns per call | RSS after (KiB) | RSS growth in run (KiB) "
              "| service left loaded |")
        print("|---|---:|---:|---:|---:|---:|")
        for name, entry in growth:
            b = entry["run"]
            run, _, calls = name.rpartition("/iterations:")
            print(f"| ZTDev{run[len('growth/'):]} | {int(calls):,} | {fmt(ns(b))} | "
                  f"{b.get('rss_kib', 0):,.0f} | {b.get('rss_growth_kib', 0):,.0f} | "
                  f"{'yes' if b.get('service_left_loaded') else 'no'} |")

    def highest(result):
        return result[1] if result[0] == "pooled" else max(m for m, _, _ in result[1])
    worst = sorted(((highest(r[3]) / r[4], r[0], highest(r[3])) for r in rows if r[5] is None),
                   reverse=True)[:5]
    print("\nClosest to or past their goal: " +
          ", ".join(f"{p} {ratio:.2f}" for _, p, ratio in worst))
    if failed:
        print("\nFailed: " + ", ".join(failed))
        return 1
    return 0


def failures_report(off_path, on_path):
    """The failures benchmark: each failed load against the loader's own failed dlopen, in a
    process with the trace off and in one with it on; the quotient of the two runs' ratios is
    the trace's cost on that path (its interval from the ends of the two intervals)."""
    context, _ = runs([off_path])
    measured_on(context)
    sides = {}
    for trace, path in (("off", off_path), ("on", on_path)):
        _, chosen = runs([path])
        for name, entry in chosen.items():
            pair, _, side = name.rpartition(":")
            sides.setdefault(pair.removeprefix("Failures/"), {}).setdefault(trace, {})[side] = entry
    failed = [p for p, by in sides.items() for s in by.values() for e in s.values()
              if e["failed"] or not e["times"]]
    if failed:
        print("Failed: " + ", ".join(sorted(set(failed))))
        return 1
    print("A failed load repeated (ZTDevOpenDriver, -6), against the loader's own failed dlopen "
          "of the same name in the same process, with the trace off and with ZTDEV_DEBUG=1 "
          "(to /dev/null): medians and the 95 % intervals of the per-repetition ratios; goal "
          "for trace on ÷ trace off 1.20.\n")
    print("| Failure | dlopen (ns) | trace off (ns) | ÷ dlopen | trace on (ns) | ÷ dlopen | "
          "on ÷ off |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for pair, by in sides.items():
        cells = []
        bounds = []
        for trace in ("off", "on"):
            ratios, _ = paired(by[trace]["ztdev"], by[trace]["baseline"])
            low, high = median_interval(ratios)
            bounds.append((statistics.median(ratios), low, high))
            cells.append((statistics.median(by[trace]["ztdev"]["times"].values()),
                          f"{statistics.median(ratios):.2f} ({low:.2f}-{high:.2f})"))
        base = statistics.median(by["off"]["baseline"]["times"].values())
        (off, off_low, off_high), (on, on_low, on_high) = bounds
        low, high = on_low / off_high, on_high / off_low
        print(f"| {pair} | {fmt(base)} | {fmt(cells[0][0])} | {cells[0][1]} | "
              f"{fmt(cells[1][0])} | {cells[1][1]} | {on / off:.2f}{judge(low, high, 1.20)} "
              f"({low:.2f}-{high:.2f}) |")
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--failures"]:
        sys.exit(failures_report(*sys.argv[2:4]))
    if sys.argv[1:2] == ["--objects"]:
        sys.exit(objects_report(sys.argv[2:]))
    sys.exit(main(sys.argv[1:]))
