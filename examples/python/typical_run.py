#!/usr/bin/env python3
"""A typical run with the ztdev package against the simulated card kit: list the cards, open
the first card's driver, call two of its functions, describe, lock, fill and unlock static
memory. The driver functions are those of the kit (sim/ztdev_sim_kit.h).

Run with the package installed (pip install build/linux/python/ztdev-*.whl) or on PYTHONPATH,
and the kit on the module search path, e.g.
    LD_LIBRARY_PATH=build/linux/sim ZTDEV_LIBRARY=build/linux/lib/libztdev.so.1 \\
        PYTHONPATH=python/src python3 examples/python/typical_run.py
"""
import ctypes
import sys

import ztdev


def main() -> int:
    cards = ztdev.cards()
    print("cards per type:", [ztdev.card_count(t) for t in ztdev.CardType])
    card = cards[0]
    print(f"card 1: type {int(card.type)}, position {card.position}")
    try:
        ztdev.type_from_index(len(cards) + 1)
    except ztdev.ZtdevError as error:
        print("past the last card:", error.name)

    with ztdev.Driver(card.type) as driver:
        get_version = driver.function("GetDriverVersion", ctypes.c_int32,
                                      [ctypes.POINTER(ctypes.c_uint32)],
                                      decoration=ztdev.Decoration.TYPE_NAME_FIRST)
        version = ctypes.c_uint32()
        ztdev.check(get_version(ctypes.byref(version)), "GetDriverVersion")
        print(f"driver version {version.value >> 16}.{version.value & 0xFFFF}")

        fill = driver.function("FillTestPattern", ctypes.c_int32,
                               [ctypes.c_int32, ctypes.c_void_p] + [ctypes.c_uint32] * 3,
                               decoration=ztdev.Decoration.TYPE_NAME_LAST)
        frame = (ctypes.c_uint8 * (64 * 48))()
        ztdev.check(fill(card.position, frame, 64, 48, 64), "FillTestPattern")
        print("test frame 64x48: pixel sum", sum(frame))

        print(f"static memory: {ztdev.static_memory().word0} bytes")
        with ztdev.StaticMemLock(4096) as lock:
            ztdev.fill_static_memory(0, 4096, 0xA5)
            address = lock.address
            assert address is not None, "a lock of 4096 bytes has an address"
            print(f"locked static memory, first byte after fill 0x{ctypes.string_at(address, 1)[0]:02X}")
    print("done")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except ztdev.ZtdevError as error:
        print(error, file=sys.stderr)
        sys.exit(1)
