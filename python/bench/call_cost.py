#!/usr/bin/env python3
"""The cost per call of the package's serialisation of the library's calls, beside the ctypes
call itself. Run against any build of the library, e.g.
    ZTDEV_LIBRARY=build/linux/lib/libztdev.so.1 PYTHONPATH=python/src \\
        python3 python/bench/call_cost.py [--calls N]
Prints one row per measurement, in nanoseconds per call (the best of five runs): the bare
ctypes call of ZTDevGetErrorString, the same call inside the package's lock, the lock taken and
given back alone, and the package's ztdev.error_string() and ztdev.card_count() as a program
calls them."""
import argparse
import ctypes
import timeit

import ztdev
from ztdev import _native


def best(statement, calls):
    return min(timeit.repeat(statement, number=calls, repeat=5)) / calls * 1e9


def main() -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--calls", type=int, default=200_000)
    calls = parser.parse_args().calls
    library = ztdev.load()
    name = library.ZTDevGetErrorString
    count_function = library.ZTDevGetCardNumber
    lock = _native.calls
    count = ctypes.c_int32()
    reference = ctypes.byref(count)

    def locked_name():
        with lock:
            name(-8)

    def lock_alone():
        with lock:
            pass

    rows = [
        ("ctypes call (ZTDevGetErrorString)", best(lambda: name(-8), calls)),
        ("the same inside the lock", best(locked_name, calls)),
        ("the lock alone (acquire, release)", best(lock_alone, calls)),
        ("ctypes call (ZTDevGetCardNumber)", best(lambda: count_function(0, reference), calls)),
        ("ztdev.error_string(-8)", best(lambda: ztdev.error_string(-8), calls)),
        ("ztdev.card_count(CardType.ZT1A)", best(lambda: ztdev.card_count(0), calls)),
    ]
    for label, nanoseconds in rows:
        print(f"{label:40s} {nanoseconds:8.1f} ns")


if __name__ == "__main__":
    main()
