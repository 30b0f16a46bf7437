"""Status codes and the exception that carries them."""
from __future__ import annotations

import enum
import operator
from typing import Any, Tuple, Union

from ._native import load as load_library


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


_UNKNOWN_STATUS = "ZT_UNKNOWN_STATUS"


def int32(value: int, what: str) -> int:
    """`value` as a signed 32-bit argument; ctypes would wrap it silently."""
    value = operator.index(value)
    if not -(1 << 31) <= value < 1 << 31:
        raise ValueError(f"{what} must be {-(1 << 31)}..{(1 << 31) - 1}, not {value}")
    return value


def error_string(status: int) -> str:
    """The status's name as the library gives it ("ZT_NO_CARD_FOUND")."""
    return str(load_library().ZTDevGetErrorString(int32(status, "status")).decode("ascii"))


def status_name(status: int) -> str:
    """The status's name as the library gives it, without the library: the sign is ignored,
    and a magnitude above 30 is "ZT_UNKNOWN_STATUS"."""
    magnitude = abs(operator.index(status))
    if -magnitude in _STATUSES:
        return "ZT_" + Status(-magnitude).name
    return _UNKNOWN_STATUS


class ZtdevError(Exception):
    """A ztdev call (or a driver function passed to check()) answered a negative status.

    status: the status, a Status when it is one of the 31 codes, else the plain int;
    name: its name as the library gives it; function: the function that answered it; detail:
    what was asked and how to learn more, as in the message; description: for static_memory()
    with ALLOCATE_DEVICE_MEMORY_ERROR, the words still reported. Made without the library,
    and pickles (for multiprocessing and concurrent.futures)."""

    def __init__(self, function: str, status: int, detail: str = "",
                 description: Any = None) -> None:
        self.function = function
        self.detail = detail
        self.description = description
        self.status: Union[Status, int] = Status(status) if status in _STATUSES else status
        self.name = status_name(status)
        super().__init__(f"{function}: {self.name} ({status}){detail}")

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.function, int(self.status), self.detail, self.description))


_STATUSES = frozenset(int(s) for s in Status)


def check(status: int, function: str) -> int:
    """Returns a status that is not negative; raises ZtdevError for a negative one.
    For driver functions too: check(get_version(ctypes.byref(v)), "GetDriverVersion")."""
    if status < 0:
        raise ZtdevError(function, status)
    return status
