"""How the package's types look to an application, for mypy --strict and pyright strict:
checked, never run."""
import ctypes
from typing import Any, Optional

from typing_extensions import assert_type

import ztdev


class Info(ctypes.Structure):
    _fields_ = [("count", ctypes.c_int32)]


def driver_functions(driver: ztdev.Driver) -> None:
    version = driver.function("GetDriverVersion", ctypes.c_int32,
                              [ctypes.POINTER(ctypes.c_uint32)], ztdev.Decoration.TYPE_NAME_FIRST)
    assert_type(version, ztdev.DriverFunction[int])
    assert_type(version(None), int)
    release = driver.function("DriverRelease", None, [ctypes.c_char_p])
    assert_type(release(None), None)
    describe = driver.function("DriverDescribe", ctypes.c_char_p)
    assert_type(describe(), Optional[bytes])
    info = driver.function("GetDriverInfo", ctypes.POINTER(Info))
    assert_type(info, "ztdev.DriverFunction[Any]")  # other result types: what ctypes makes


def records() -> None:
    card = ztdev.cards()[0]
    assert_type(card.index, int)
    assert_type(card.type, ztdev.CardType)
    assert_type(ztdev.type_from_index(1), ztdev.Card)
    assert_type(ztdev.static_memory().word0, int)
    with ztdev.StaticMemLock(16) as lock:
        assert_type(lock.address, Optional[int])
    error = ztdev.ZtdevError("f", -8)
    assert_type(error.status, "ztdev.Status | int")
    assert_type(ztdev.load(), ctypes.CDLL)
