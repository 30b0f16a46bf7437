#!/usr/bin/env python3
"""Tables from the benchmark program's JSON output: each operation against its baseline, with
the ratio, and the growth runs. Exits 1 if any benchmark failed."""
import json
import re
import sys

NS_PER = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
LIMIT = 1.10  # an operation may cost its baseline plus ten percent


def runs(path):
    """Per benchmark name: the median of the repetitions, or the single run."""
    with open(path) as f:
        data = json.load(f)
    chosen = {}
    # Repetitions may run interleaved: report in the order of registration.
    for b in sorted(data["benchmarks"], key=lambda b: b.get("family_index", 0)):
        name = re.sub(r"/(manual_time|min_time:[0-9.]+|repeats:[0-9]+)", "", b["run_name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") != "median":
                continue
        elif name in chosen:
            continue  # repetitions without aggregates: keep the first
        chosen[name] = b
    return data["context"], chosen


def ns(b):
    return b["real_time"] * NS_PER[b["time_unit"]]


def fmt(value):
    return f"{value:,.1f}" if value < 100 else f"{value:,.0f}"


def main(path):
    context, chosen = runs(path)
    failed = [n for n, b in chosen.items() if b.get("error_occurred")]
    pairs = {}
    growth = []
    for name, b in chosen.items():
        if name.startswith("growth/"):
            growth.append((name, b))
            continue
        pair, _, side = name.rpartition(":")
        pairs.setdefault(pair, {})[side] = b

    print(f"Machine: {context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz "
          f"(Google Benchmark's context); library build: Release.\n")
    print("| Operation | State | ztdev (ns) | baseline (ns) | difference (ns) | ratio |")
    print("|---|---|---:|---:|---:|---:|")
    ratios = []
    for pair, sides in pairs.items():
        operation, _, state = pair.partition("/")
        if "ztdev" not in sides or "baseline" not in sides:
            failed.append(pair + " (one side missing)")
            continue
        lib, base = ns(sides["ztdev"]), ns(sides["baseline"])
        ratio = lib / base
        ratios.append((ratio, pair))
        mark = " **over**" if ratio > LIMIT else ""
        print(f"| ZTDev{operation} | {state or '-'} | {fmt(lib)} | {fmt(base)} | "
              f"{lib - base:+,.1f} | {ratio:.2f}{mark} |")

    if growth:
        print("\n| Growth run | Calls | ns per call | RSS after (KiB) | RSS growth in run (KiB) "
              "| service left loaded |")
        print("|---|---:|---:|---:|---:|---:|")
        for name, b in growth:
            run, _, calls = name.rpartition("/iterations:")
            print(f"| ZTDev{run[len('growth/'):]} | {int(calls):,} | {fmt(ns(b))} | "
                  f"{b.get('rss_kib', 0):,.0f} | {b.get('rss_growth_kib', 0):,.0f} | "
                  f"{'yes' if b.get('service_left_loaded') else 'no'} |")

    ratios.sort(reverse=True)
    print("\nWorst ratios: " + ", ".join(f"{p} {r:.2f}" for r, p in ratios[:5]))
    if failed:
        print("\nFailed: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build/bench/results.json"))
