"""Status codes and the exception that carries them."""
from __future__ import annotations

import enum
from typing import Any, Union

from . import _native


class Status(enum.IntEnum):
    """The status codes of ztdev.h, named after their macros without ZT_."""

    OK = 0
    ALLOCATE_DEVICE_MEMORY_ERROR = -1
    LOCK_DEVICE_MEMORY_ERROR = -2
    ACCESS_DEVICE_MEMORY_DENIED = -3
    PARAMETER_INVALID = -4
    NOT_SUPPORT_INTERFACE = -5
    OPEN_DRIVER_FAILED = -6
    CARD_HANDLE_INVALID = -7
    NO_CARD_FOUND = -8
    HW_MAP_MEMORY_ERROR = -9
    NOT_ENOUGH_SYSTEM_MEMORY = -10
    HW_INIT_ERROR = -11
    PARAMETER_OUT_OF_BOUND = -12
    HW_INIT_I2C_ERROR = -13
    HW_INIT_AD_ERROR = -14
    HW_BOARD_TYPE_ERROR = -15
    SNAP_SHOT_TIME_OUT = -16
    INIT_DDRAW_ERROR = -17
    IN_WORK = -18
    NOT_START_CAPTURE = -19
    NOT_START_CAPTURE_EX = -20
    NOT_START_SNAP = -21
    NOT_START_SNAP_EX = -22
    NOT_OPEN_SNAP_EX = -23
    VIDEO_FORMAT_INVALID = -24
    NOT_SUPPORT_CARD_TYPE = -25
    FILE_CREATE_ERROR = -26
    FILE_INVALID = -27
    VGA_BASE_INVALID = -28
    VIDEO_WINDOW_INVALID = -29
    INTERNAL_ERROR = -30


def error_string(status: int) -> str:
    """The status's name as the library gives it ("ZT_NO_CARD_FOUND")."""
    return _native.load().ZTDevGetErrorString(status).decode("ascii")


class ZtdevError(Exception):
    """A ztdev call (or a driver function passed to check()) answered a negative status.

    status: the status, a Status when it is one of the 31 codes, else the plain int;
    name: its name from the library; function: the function that answered it; description:
    for static_memory() with ALLOCATE_DEVICE_MEMORY_ERROR, the words still reported."""

    def __init__(self, function: str, status: int, detail: str = "",
                 description: Any = None) -> None:
        self.function = function
        self.description = description
        self.status: Union[Status, int] = Status(status) if status in _STATUSES else status
        self.name = error_string(status)
        super().__init__(f"{function}: {self.name} ({status}){detail}")


_STATUSES = frozenset(int(s) for s in Status)


def check(status: int, function: str) -> int:
    """Returns a status that is not negative; raises ZtdevError for a negative one.
    For driver functions too: check(get_version(ctypes.byref(v)), "GetDriverVersion")."""
    if status < 0:
        raise ZtdevError(function, status)
    return status
