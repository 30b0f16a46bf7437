#!/usr/bin/env python3
"""A typical run against ztdev and the simulated card kit, in Python with ctypes only.

Run with the kit on the module search path, e.g.
    LD_LIBRARY_PATH=build/linux/sim ZTDEV_LIBRARY=build/linux/lib/libztdev.so.1 \\
        python3 examples/python/typical_run.py
"""
import ctypes

from ztdev import ZT_CARD_TYPE_COUNT, Ztdev, ZtdevError

# The simulated drivers' functions (sim/ztsim.h).
GetDriverVersion = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.POINTER(ctypes.c_uint32))
FillTestPattern = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p,
                                   ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32)


def main():
    zt = Ztdev()
    counts = [zt.card_number(t) for t in range(ZT_CARD_TYPE_COUNT)]
    print("cards per type:", counts)
    card_type, position = zt.type_from_index(1)
    print(f"card 1: type {card_type}, position {position}")

    # A card index past the last card is an error, raised with its status name.
    try:
        zt.type_from_index(sum(counts) + 1)
    except ZtdevError as error:
        print("past the last card:", error.name)

    zt.open_driver(card_type)
    try:
        version = ctypes.c_uint32()
        get_version = GetDriverVersion(zt.func_addr(card_type, "GetDriverVersion"))
        if get_version(ctypes.byref(version)) != 0:
            raise RuntimeError("GetDriverVersion failed")
        print(f"driver version {version.value >> 16}.{version.value & 0xFFFF}")

        frame = (ctypes.c_uint8 * (64 * 48))()
        fill = FillTestPattern(zt.func_addr(card_type, "FillTestPattern", type_name_first=False))
        if fill(position, frame, 64, 48, 64) != 0:
            raise RuntimeError("FillTestPattern failed")
        print("test frame 64x48: pixel sum", sum(frame))

        word0, _ = zt.static_mem()
        print(f"static memory: {word0} bytes")
        block = zt.lock_static_mem(4096)
        zt.fill_static_mem(0, 4096, 0xA5)
        first = ctypes.cast(block.lockedAddress, ctypes.POINTER(ctypes.c_uint8))[0]
        print(f"locked static memory, first byte after fill 0x{first:02X}")
        zt.unlock_static_mem(block)
    finally:
        zt.close_driver(card_type)
    print("done")


if __name__ == "__main__":
    main()
