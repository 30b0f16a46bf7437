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


def fill_test_pattern(position: int, frame: "ctypes.Array[ctypes.c_uint8]", width: int,
                      height: int, stride: int, /) -> int:
    raise NotImplementedError  # a signature only, never called


def declared_functions(driver: ztdev.Driver) -> None:
    assert_type(driver.card_type.type_name, str)
    fill = driver.declared_function(fill_test_pattern, "FillTestPattern", ctypes.c_int32,
                                    [ctypes.c_int32, ctypes.c_void_p] + [ctypes.c_uint32] * 3,
                                    ztdev.Decoration.TYPE_NAME_LAST)
    frame = (ctypes.c_uint8 * 16)()
    assert_type(fill(1, frame, 4, 4, 4), int)
    # Each checker must flag these calls: an ignore that is not needed is an error to both.
    fill(1, frame, 4, 4)  # type: ignore[call-arg]  # pyright: ignore[reportCallIssue]
    fill(1, "frame", 4, 4, 4)  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    with driver.lock_static_memory(16) as lock:
        assert_type(lock.block, ztdev.StaticMemLockBlock)


def records() -> None:
    card = ztdev.cards()[0]
    assert_type(card.index, int)
    assert_type(card.type, ztdev.CardType)
    assert_type(ztdev.type_from_index(1), ztdev.Card)
    assert_type(ztdev.static_memory().word0, int)
    with ztdev.StaticMemLock(16) as lock:
        assert_type(lock.address, Optional[int])
    error = ztdev.ZtdevError("f", -8)
    assert_type(error.status, ztdev.Status)
    name: str = error.status.name
    assert_type(error.code, int)
    assert name
    assert_type(ztdev.load(), ctypes.CDLL)
