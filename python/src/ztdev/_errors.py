"""Status codes and the exception that carries them."""
from __future__ import annotations

import enum
import operator
from typing import Any, Dict, Optional, SupportsIndex, Tuple, cast

from ._native import calls, load as load_library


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

    @classmethod
    def of(cls, code: int) -> Status:
        """The Status of a code; for a code that is none of the 31, a Status named UNKNOWN
        whose value is the code (equal to no member, and not one of them)."""
        if code in _STATUSES:
            return cls(code)
        unknown = int.__new__(cls, code)
        unknown._name_ = "UNKNOWN"
        unknown._value_ = code
        return unknown


_UNKNOWN_STATUS = "ZT_UNKNOWN_STATUS"


def _type_name(value: object) -> str:
    return type(value).__name__


def integer(value: object, what: str) -> int:
    """`value` as an int (an int, an IntEnum or anything with __index__, but not a bool)."""
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an int, not bool")
    try:
        return operator.index(cast(SupportsIndex, value))
    except TypeError:
        raise TypeError(f"{what} must be an int, not {_type_name(value)}") from None


def int32(value: int, what: str) -> int:
    """`value` as a signed 32-bit argument; ctypes would wrap it silently."""
    value = integer(value, what)
    if not -(1 << 31) <= value < 1 << 31:
        raise ValueError(f"{what} must be {-(1 << 31)}..{(1 << 31) - 1}, not {value}")
    return value


def error_string(status: int) -> str:
    """The status's name as the library gives it ("ZT_NO_CARD_FOUND")."""
    function = load_library().ZTDevGetErrorString
    code = int32(status, "status")
    with calls:
        name: bytes = function(code)
    return name.decode("ascii")


def status_name(status: int) -> str:
    """The status's name as the library gives it, without the library: the sign is ignored,
    and a magnitude above 30 is "ZT_UNKNOWN_STATUS"."""
    magnitude = abs(integer(status, "status"))
    if -magnitude in _STATUSES:
        return "ZT_" + Status(-magnitude).name
    return _UNKNOWN_STATUS


class ZtdevError(Exception):
    """A ztdev call (or a driver function passed to check()) answered a negative status.

    code: the status as answered; status: its Status (for a code that is none of the 31, a
    Status named UNKNOWN that equals the code and no member); name: its name as the library
    gives it; function: the function that answered it; detail: what was asked and how to learn
    more, as in the message; description: for static_memory() with
    ALLOCATE_DEVICE_MEMORY_ERROR, the words still reported, else None. Made without the
    library; pickles (for multiprocessing and concurrent.futures) with its notes and any
    attributes added to it."""

    code: int
    status: Status
    name: str
    function: str
    detail: str
    description: Any

    def __init__(self, function: str, status: int, detail: str = "",
                 description: Any = None) -> None:
        self.function = function
        self.detail = detail
        self.description = description
        self.code = integer(status, "status")
        self.status = Status.of(self.code)
        self.name = status_name(self.code)
        super().__init__(f"{function}: {self.name} ({self.code}){detail}")

    def __reduce__(self) -> Tuple[Any, ...]:
        state: Dict[str, Any] = dict(self.__dict__)
        del state["status"]  # an UNKNOWN status is made again from the code, not unpickled
        return (type(self), (self.function, self.code, self.detail, self.description), state)

    def __setstate__(self, state: Optional[Dict[str, Any]]) -> None:
        self.__dict__.update(state or {})
        self.status = Status.of(self.code)


_STATUSES = frozenset(int(s) for s in Status)


def check(status: int, function: str) -> int:
    """Returns a status that is not negative; raises ZtdevError for a negative one.
    For driver functions too: check(get_version(ctypes.byref(v)), "GetDriverVersion")."""
    if status < 0:
        raise ZtdevError(function, status)
    return status
