"""A thin ctypes wrapper of the ztdev library: each call returns its outputs, and a negative
status raises ZtdevError carrying the status and its name.

The library is loaded from the path in the environment variable ZTDEV_LIBRARY if set, else by
its usual name through the system's ordinary search ("libztdev.so.1", "ztdev.dll").
"""
import ctypes
import os
import sys

ZT_CARD_TYPE_COUNT = 5


class ZtdevError(Exception):
    """A ztdev call answered a negative status."""

    def __init__(self, function, status, name):
        super().__init__(f"{function}: {name} ({status})")
        self.function = function
        self.status = status
        self.name = name


class StaticMemLockBlock(ctypes.Structure):
    _fields_ = [
        ("reserved0", ctypes.c_uint32),
        ("request", ctypes.c_uint32),
        ("lockedAddress", ctypes.c_void_p),
        ("reserved16", ctypes.c_uint64),
        ("allocated", ctypes.c_uint32),
        ("reserved28", ctypes.c_uint32),
        ("lockExtra", ctypes.c_void_p),
    ]


def _default_library():
    return "ztdev.dll" if sys.platform == "win32" else "libztdev.so.1"


class Ztdev:
    """The library's functions, with statuses turned into exceptions."""

    def __init__(self, path=None):
        self._lib = ctypes.CDLL(path or os.environ.get("ZTDEV_LIBRARY") or _default_library())
        i32, u32, u8 = ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint8
        p = ctypes.POINTER
        self._declare("ZTDevGetErrorString", ctypes.c_char_p, [i32])
        self._declare("ZTDevOpenDriver", i32, [i32])
        self._declare("ZTDevCloseDriver", i32, [i32])
        self._declare("ZTDevGetFuncAddr", i32,
                      [i32, ctypes.c_char_p, p(ctypes.c_void_p), u8, u8])
        self._declare("ZTDevGetCardNumber", i32, [i32, p(i32)])
        self._declare("ZTDevGetTypeFromIndex", i32, [i32, p(i32), p(i32)])
        self._declare("ZTDevAllocDynamicMem", i32, [ctypes.c_void_p])
        self._declare("ZTDevFreeDynamicMem", i32, [ctypes.c_void_p])
        self._declare("ZTDevGetStaticMem", i32, [p(u32), p(u32)])
        self._declare("ZTDevSetStaticMem", i32, [u32])
        self._declare("ZTDevStaticMemLock", i32, [p(StaticMemLockBlock)])
        self._declare("ZTDevStaticMemUnlock", i32, [p(StaticMemLockBlock)])
        self._declare("ZTDevFillStaticMem", i32, [u32, u32, u8])

    def _declare(self, name, restype, argtypes):
        function = getattr(self._lib, name)
        function.restype = restype
        function.argtypes = argtypes

    def _call(self, name, *args):
        status = getattr(self._lib, name)(*args)
        if status < 0:
            raise ZtdevError(name, status, self.error_string(status))
        return status

    def error_string(self, status):
        return self._lib.ZTDevGetErrorString(status).decode("ascii")

    def open_driver(self, card_type):
        self._call("ZTDevOpenDriver", card_type)

    def close_driver(self, card_type):
        self._call("ZTDevCloseDriver", card_type)

    def func_addr(self, card_type, name, use_type_name=True, type_name_first=True):
        """Address of a driver function, as an int."""
        entry = ctypes.c_void_p()
        self._call("ZTDevGetFuncAddr", card_type, name.encode("ascii"), ctypes.byref(entry),
                   int(use_type_name), int(type_name_first))
        return entry.value

    def card_number(self, card_type):
        count = ctypes.c_int32()
        self._call("ZTDevGetCardNumber", card_type, ctypes.byref(count))
        return count.value

    def type_from_index(self, card_index):
        """(card type, position within the type) of a card index."""
        card_type, position = ctypes.c_int32(), ctypes.c_int32()
        self._call("ZTDevGetTypeFromIndex", card_index, ctypes.byref(card_type),
                   ctypes.byref(position))
        return card_type.value, position.value

    def alloc_dynamic_mem(self, block):
        self._call("ZTDevAllocDynamicMem", ctypes.byref(block))

    def free_dynamic_mem(self, block):
        self._call("ZTDevFreeDynamicMem", ctypes.byref(block))

    def static_mem(self):
        """(word0, word1) of the static-memory description."""
        word0, word1 = ctypes.c_uint32(), ctypes.c_uint32()
        self._call("ZTDevGetStaticMem", ctypes.byref(word0), ctypes.byref(word1))
        return word0.value, word1.value

    def set_static_mem(self, setting):
        self._call("ZTDevSetStaticMem", setting)

    def lock_static_mem(self, request):
        """Locks static memory; returns the block, whose lockedAddress is the address."""
        block = StaticMemLockBlock(request=request)
        self._call("ZTDevStaticMemLock", ctypes.byref(block))
        return block

    def unlock_static_mem(self, block):
        self._call("ZTDevStaticMemUnlock", ctypes.byref(block))

    def fill_static_mem(self, first, second, value):
        self._call("ZTDevFillStaticMem", first, second, value & 0xFF)
