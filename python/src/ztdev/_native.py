"""The library itself: found, loaded once, and its 13 functions declared for ctypes."""
from __future__ import annotations

import ctypes
import os
import sys
from typing import Optional

i32, u32, u8 = ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint8


class StaticMemLockBlock(ctypes.Structure):
    """The record a static-memory lock exchanges with the memory service (40 bytes)."""

    _fields_ = [
        ("reserved0", ctypes.c_uint32),
        ("request", ctypes.c_uint32),
        ("lockedAddress", ctypes.c_void_p),
        ("reserved16", ctypes.c_uint64),
        ("allocated", ctypes.c_uint32),
        ("reserved28", ctypes.c_uint32),
        ("lockExtra", ctypes.c_void_p),
    ]


_PROTOTYPES = {
    "ZTDevGetErrorString": (ctypes.c_char_p, [i32]),
    "ZTDevOpenDriver": (i32, [i32]),
    "ZTDevCloseDriver": (i32, [i32]),
    "ZTDevGetFuncAddr": (i32, [i32, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p), u8, u8]),
    "ZTDevGetCardNumber": (i32, [i32, ctypes.POINTER(i32)]),
    "ZTDevGetTypeFromIndex": (i32, [i32, ctypes.POINTER(i32), ctypes.POINTER(i32)]),
    "ZTDevAllocDynamicMem": (i32, [ctypes.c_void_p]),
    "ZTDevFreeDynamicMem": (i32, [ctypes.c_void_p]),
    "ZTDevGetStaticMem": (i32, [ctypes.POINTER(u32), ctypes.POINTER(u32)]),
    "ZTDevSetStaticMem": (i32, [u32]),
    "ZTDevStaticMemLock": (i32, [ctypes.POINTER(StaticMemLockBlock)]),
    "ZTDevStaticMemUnlock": (i32, [ctypes.POINTER(StaticMemLockBlock)]),
    "ZTDevFillStaticMem": (i32, [u32, u32, u8]),
}

_library: Optional[ctypes.CDLL] = None


def default_name() -> str:
    """The library's usual name, found through the system's ordinary search."""
    return "ztdev.dll" if sys.platform == "win32" else "libztdev.so.1"


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library once: from `path`, else from the environment variable ZTDEV_LIBRARY,
    else by its usual name. Later calls return the library already loaded."""
    global _library
    if _library is None:
        library = ctypes.CDLL(path or os.environ.get("ZTDEV_LIBRARY") or default_name())
        for name, (restype, argtypes) in _PROTOTYPES.items():
            function = getattr(library, name)
            function.restype = restype
            function.argtypes = argtypes
        _library = library
    return _library
