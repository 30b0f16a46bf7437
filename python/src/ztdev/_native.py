"""The library itself: found, loaded once, and its 13 functions declared for ctypes."""
from __future__ import annotations

import ctypes
import os
import sys
import threading
from pathlib import Path
from typing import Dict, List, Mapping, Optional, Tuple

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


class LibraryLoadError(OSError):
    """The ztdev library could not be loaded; the message says what was tried and how to
    point the package at the library (ZTDEV_LIBRARY, ztdev.load())."""


_PROTOTYPES: Dict[str, Tuple[object, List[object]]] = {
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

# Held around every call of the library's functions: the library is not synchronised, and
# ctypes lets other threads run during each call. Re-entrant, since a driver or the memory
# service may call back into the package on the same thread. Driver functions run outside it.
calls = threading.RLock()

_library: Optional[ctypes.CDLL] = None
_library_file: Optional[str] = None  # the file it was loaded from, when known


def default_name(platform: str = sys.platform) -> str:
    """The library's usual file name on the platform."""
    return "ztdev.dll" if platform == "win32" else "libztdev.so.1"


def candidates(environ: Mapping[str, str], platform: str = sys.platform,
               package_dir: Optional[Path] = None) -> List[str]:
    """Where the library is looked for when no path is given, in order: ZTDEV_LIBRARY alone
    when it is set; else the copy bundled beside the package (a wheel's), then the usual name
    through the platform's search. Windows' ctypes does not search PATH for a bare name (only
    the program's and system folders and those added with os.add_dll_directory), so there the
    absolute directories of PATH that hold ztdev.dll follow."""
    chosen = environ.get("ZTDEV_LIBRARY")
    if chosen:
        return [chosen]
    name = default_name(platform)
    found: List[str] = []
    bundled = (package_dir or Path(__file__).resolve().parent) / name
    if bundled.is_file():
        found.append(str(bundled))
    found.append(name)
    if platform == "win32":
        for entry in environ.get("PATH", "").split(";"):
            # A relative entry would search the current folder, where anyone may plant a DLL.
            if entry and os.path.isabs(entry) and os.path.isfile(os.path.join(entry, name)):
                found.append(os.path.join(entry, name))
    return found


def _file_of(library: ctypes.CDLL) -> Optional[str]:
    """The file a loaded library came from, as the platform's loader reports it."""
    try:
        if sys.platform == "win32":
            buffer = ctypes.create_unicode_buffer(32768)
            kernel32 = ctypes.WinDLL("kernel32")
            if kernel32.GetModuleFileNameW(ctypes.c_void_p(library._handle), buffer, 32768):
                return str(buffer.value)
            return None

        class DlInfo(ctypes.Structure):
            _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                        ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]

        info = DlInfo()
        address = ctypes.cast(library.ZTDevGetErrorString, ctypes.c_void_p)
        if ctypes.CDLL(None).dladdr(address, ctypes.byref(info)) and info.dli_fname:
            return os.fsdecode(info.dli_fname)
    except (OSError, AttributeError):
        pass
    return None


def _same_file(a: str, b: Optional[str]) -> bool:
    if b is None:
        return False
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def _advice(path: Optional[str]) -> str:
    chosen = os.environ.get("ZTDEV_LIBRARY")
    if path is None and chosen:
        return ("ZTDEV_LIBRARY names a file that does not load: correct it or unset it, or call "
                "ztdev.load(path) before the first call")
    return ("set ZTDEV_LIBRARY to the library's path, or call ztdev.load(path) before the "
            "first call")


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library once: from `path`, else from ZTDEV_LIBRARY if it is set, else the copy
    bundled with the package, else by its usual name (see help(ztdev)). Later calls return the
    library already loaded; a later `path` that is not the loaded file raises RuntimeError,
    since one process uses one copy of the library. A library that cannot be loaded raises
    LibraryLoadError (an OSError)."""
    global _library, _library_file
    if _library is not None:
        if path is not None and not _same_file(path, _library_file):
            raise RuntimeError(
                f"ztdev.load({path!r}): the library is already loaded from "
                f"{_library_file or 'an unknown file'}; one process uses one copy of it "
                f"(call ztdev.load(path) before the first call, or set ZTDEV_LIBRARY)")
        return _library
    tried = [path] if path is not None else candidates(os.environ)
    reasons: List[str] = []
    for target in tried:
        try:
            library = ctypes.CDLL(target)
        except OSError as error:
            reasons.append(f"{target}: {error}")
            continue
        for name, (restype, argtypes) in _PROTOTYPES.items():
            function = getattr(library, name)
            function.restype = restype
            function.argtypes = argtypes
        _library, _library_file = library, _file_of(library)
        return library
    raise LibraryLoadError(f"cannot load the ztdev library ({'; '.join(reasons)}): {_advice(path)}")


def loaded_file() -> Optional[str]:
    """The file the library was loaded from (None before the first load, or if unknown)."""
    return _library_file
