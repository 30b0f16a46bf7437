"""ztdev for Python: the access library for the ZT family of video-capture cards, through ctypes.

    import ctypes
    import ztdev
    for card in ztdev.cards():
        print(card.index, card.type.name, card.position)
    with ztdev.Driver(ztdev.CardType.ZT1A) as driver:
        get_version = driver.function("GetDriverVersion", ctypes.c_int32,
                                      [ctypes.POINTER(ctypes.c_uint32)],
                                      decoration=ztdev.Decoration.TYPE_NAME_FIRST)
        with ztdev.StaticMemLock(4096) as lock:
            ...  # lock.address

The library is loaded at the first call: from the path in the environment variable
ZTDEV_LIBRARY if it is set, else the copy bundled with the package (in a wheel), else by its
usual name ("libztdev.so.1", "ztdev.dll") through the platform's search (on Windows also the
directories of PATH); ztdev.load(path) loads it from a path of your choice first. A library
that cannot be loaded raises LibraryLoadError, an OSError.

Every failed call raises ZtdevError with the status and its name. Integer arguments are
checked against their C type's range (ValueError) before the call. Like the library, nothing
here is synchronised: serialise calls from several threads yourself.
"""
from __future__ import annotations

import ctypes
import dataclasses
import enum
import operator
from typing import (TYPE_CHECKING, Any, Callable, Generic, List, NamedTuple, Optional,
                    Sequence, Type, TypeVar, Union, cast, overload)

from . import _native
from ._errors import Status, ZtdevError, int32, check, error_string, status_name
from ._native import LibraryLoadError, StaticMemLockBlock, load

if TYPE_CHECKING:
    from ctypes import _SimpleCData  # pyright: ignore[reportPrivateUsage]

__all__ = [
    "CardType", "Status", "ZtdevError", "LibraryLoadError", "Decoration", "Driver",
    "DriverFunction", "Card", "StaticMemDescription", "StaticMemLock", "StaticMemLockBlock",
    "MAX_CARDS", "card_count", "cards", "type_from_index", "static_memory",
    "set_static_memory", "fill_static_memory", "alloc_dynamic_memory", "free_dynamic_memory",
    "check", "error_string", "status_name", "load",
]

__version__ = "1.0.0"

R = TypeVar("R")


class CardType(enum.IntEnum):
    """The five card types, by their row in the library's card-type table."""

    ZT1A = 0
    ZT2A = 1
    ZT2B = 2
    MQ505 = 3
    MQ5BOX = 4

    @property
    def type_name(self) -> str:
        """The name drivers use in their function names ("ZT1A", "MQ5Box")."""
        return ("ZT1A", "ZT2A", "ZT2B", "MQ505", "MQ5Box")[self]

    @property
    def module_file(self) -> str:
        """The file name of the type's driver module ("ZT1Ad32.dll")."""
        return ("ZT1Ad32.dll", "ZT2Ad32.dll", "ZT2Bd32.dll", "MQ505d32.dll", "MQ5Box.dll")[self]


class Decoration(enum.Enum):
    """How a driver function's name is looked up: as given, or with the card type's name in
    front ("ZT1AGetDriverVersion") or behind ("FillTestPatternZT1A")."""

    NONE = (0, 0)
    TYPE_NAME_FIRST = (1, 1)
    TYPE_NAME_LAST = (1, 0)


def _lib() -> ctypes.CDLL:
    return _native.load()


def _unsigned(value: int, bits: int, what: str) -> int:
    """`value` as an unsigned argument of `bits` bits; ctypes would wrap it silently."""
    value = operator.index(value)
    if not 0 <= value < 1 << bits:
        raise ValueError(f"{what} must be 0..{(1 << bits) - 1}, not {value}")
    return value


_CARD_TYPES = frozenset(int(t) for t in CardType)


def _card_type(value: Union[CardType, int]) -> Union[CardType, int]:
    raw = int32(value, "card_type")
    return CardType(raw) if raw in _CARD_TYPES else raw


def _driver_text(card_type: Union[CardType, int]) -> str:
    if isinstance(card_type, CardType):
        return f"the {card_type.type_name} driver ({card_type.module_file})"
    return f"card type {card_type}"


# ---- Drivers ------------------------------------------------------------------------------

class Driver:
    """An opened driver module of one card type, closed once by close(), by the end of a
    `with` block, or when the object goes. Functions looked up through it keep it alive and
    refuse to run once it is closed."""

    def __init__(self, card_type: Union[CardType, int]) -> None:
        self._open = False
        self.card_type = _card_type(card_type)
        status = _lib().ZTDevOpenDriver(int(self.card_type))
        if status < 0:
            if isinstance(self.card_type, CardType):
                detail = (f": cannot open {_driver_text(self.card_type)}; run with "
                          f"ZTDEV_DEBUG=error, or run ztdevinfo, to see why")
            else:
                detail = f": card type {self.card_type} is none of the five (0..4)"
            raise ZtdevError("ZTDevOpenDriver", status, detail)
        self._open = True

    @property
    def is_open(self) -> bool:
        """Whether this driver is open."""
        return self._open

    def close(self) -> None:
        """Closes the driver; does nothing when it is closed already."""
        if self._open:
            self._open = False
            _lib().ZTDevCloseDriver(int(self.card_type))

    def __enter__(self) -> Driver:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # interpreter shutdown: the library may be gone
            pass

    def _looked_up(self, name: str, decoration: Decoration) -> str:
        type_name = self.card_type.type_name if isinstance(self.card_type, CardType) else "?"
        if decoration is Decoration.TYPE_NAME_FIRST:
            return f"{name}, looked up as {type_name}{name} (type name first)"
        if decoration is Decoration.TYPE_NAME_LAST:
            return f"{name}, looked up as {name}{type_name} (type name last)"
        return f"{name}, looked up as {name} (as given)"

    def address(self, name: str, decoration: Decoration = Decoration.NONE) -> int:
        """The address of a driver function, good only while this driver is open.
        NOT_SUPPORT_INTERFACE when the module does not export it (or the decorated name is
        longer than 99 characters); OPEN_DRIVER_FAILED when this driver is closed."""
        if "\0" in name:
            raise ValueError(f"a function name has no NUL character: {name!r}")
        if not self._open:
            raise ZtdevError("ZTDevGetFuncAddr", Status.OPEN_DRIVER_FAILED,
                             f": {self._looked_up(name, decoration)}, in a Driver that is "
                             f"not open")
        entry = ctypes.c_void_p()
        use_type_name, type_name_first = decoration.value
        status = _lib().ZTDevGetFuncAddr(int(self.card_type), name.encode("ascii"),
                                         ctypes.byref(entry), use_type_name, type_name_first)
        if status < 0:
            verb = "is not exported by" if status == Status.NOT_SUPPORT_INTERFACE else "in"
            raise ZtdevError("ZTDevGetFuncAddr", status,
                             f": {self._looked_up(name, decoration)}, {verb} "
                             f"{_driver_text(self.card_type)}")
        return entry.value or 0

    @overload
    def function(self, name: str, restype: None, argtypes: Sequence[Any] = (),
                 decoration: Decoration = Decoration.NONE) -> DriverFunction[None]: ...

    @overload
    def function(self, name: str, restype: Type[_SimpleCData[R]], argtypes: Sequence[Any] = (),
                 decoration: Decoration = Decoration.NONE) -> DriverFunction[R]: ...

    @overload
    def function(self, name: str, restype: Any, argtypes: Sequence[Any] = (),
                 decoration: Decoration = Decoration.NONE) -> DriverFunction[Any]: ...

    def function(self, name: str, restype: Any, argtypes: Sequence[Any] = (),
                 decoration: Decoration = Decoration.NONE) -> DriverFunction[Any]:
        """A driver function of that result and argument types (ctypes types). It keeps this
        driver alive, and raises ZtdevError (OPEN_DRIVER_FAILED) instead of running once this
        driver is closed."""
        prototype = ctypes.CFUNCTYPE(restype, *argtypes)
        call = cast(Callable[..., Any], prototype(self.address(name, decoration)))
        return DriverFunction(self, name, self._looked_up(name, decoration), call)


class DriverFunction(Generic[R]):
    """A function of an open driver; calls return what ctypes makes of its result type
    (an int for the integer types, None for no result)."""

    def __init__(self, driver: Driver, name: str, looked_up: str,
                 call: Callable[..., Any]) -> None:
        self._driver = driver
        self._name = name
        self._looked_up = looked_up
        self._call = call

    @property
    def driver(self) -> Driver:
        """The driver the function belongs to."""
        return self._driver

    def __call__(self, *args: Any) -> R:
        if not self._driver.is_open:
            raise ZtdevError(self._name, Status.OPEN_DRIVER_FAILED,
                             f": {self._looked_up}, of {_driver_text(self._driver.card_type)}, "
                             f"which is closed")
        return cast(R, self._call(*args))


# ---- Card inventory -----------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Card:
    """One card: its index across all types (from 1), its type and its position within the
    type (from 1)."""

    index: int
    type: CardType
    position: int


# The most cards that cards() lists; a larger total comes only from drivers that answer
# nonsense counts.
MAX_CARDS = 1 << 20


def card_count(card_type: Union[CardType, int]) -> int:
    """The number of cards of a type as its driver reports it (0 without the driver)."""
    count = ctypes.c_int32()
    check(_lib().ZTDevGetCardNumber(int32(card_type, "card_type"), ctypes.byref(count)),
          "ZTDevGetCardNumber")
    return count.value


def type_from_index(card_index: int) -> Card:
    """The card at an index across all types (NO_CARD_FOUND past the last card). Indexes 0
    and below are not refused by the library: they give type 0 and the index as position."""
    card_type, position = ctypes.c_int32(), ctypes.c_int32()
    index = int32(card_index, "card_index")
    status = _lib().ZTDevGetTypeFromIndex(index, ctypes.byref(card_type), ctypes.byref(position))
    if status < 0:
        raise ZtdevError("ZTDevGetTypeFromIndex", status, f": card index {index}")
    return Card(index, CardType(card_type.value), position.value)


def cards() -> List[Card]:
    """Every card from index 1 up, each with the type and position that type_from_index gives:
    card k is in the first type whose running total of counts reaches k, counts taken as the
    drivers report them (negative ones included), so the last card is at the largest running
    total. More than MAX_CARDS cards raise OverflowError."""
    totals: List[int] = []
    total = 0
    for card_type in CardType:
        total += card_count(card_type)
        totals.append(total)
    last = max(totals + [0])
    if last > MAX_CARDS:
        raise OverflowError(f"ztdev.cards: {last} cards, more than MAX_CARDS")
    result: List[Card] = []
    type_index = 0
    for k in range(1, last + 1):
        while k > totals[type_index]:
            type_index += 1
        before = totals[type_index - 1] if type_index > 0 else 0
        result.append(Card(k, CardType(type_index), k - before))
    return result


# ---- Memory -------------------------------------------------------------------------------

_POINTER_BITS = 8 * ctypes.sizeof(ctypes.c_void_p)


def _block_pointer(block: Any) -> Any:
    """A dynamic-memory block as the library takes it: a ctypes object by reference, an int as
    an address, None as NULL."""
    if block is None:
        return ctypes.c_void_p(None)
    if isinstance(block, int):
        return ctypes.c_void_p(_unsigned(block, _POINTER_BITS, "block address"))
    return ctypes.byref(block)


def alloc_dynamic_memory(block: Any) -> None:
    """Hands the memory service's dynamic-memory block (a ctypes object) to its allocator."""
    check(_lib().ZTDevAllocDynamicMem(_block_pointer(block)), "ZTDevAllocDynamicMem")


def free_dynamic_memory(block: Any) -> None:
    """Hands the memory service's dynamic-memory block (a ctypes object) to its free
    function."""
    check(_lib().ZTDevFreeDynamicMem(_block_pointer(block)), "ZTDevFreeDynamicMem")


class StaticMemDescription(NamedTuple):
    """The static-memory description, two words whose meaning is the memory service's."""

    word0: int
    word1: int


def static_memory() -> StaticMemDescription:
    """The static-memory description. When it is not valid (ALLOCATE_DEVICE_MEMORY_ERROR) the
    words the library still reports are in the error's `description` and its message."""
    word0, word1 = ctypes.c_uint32(), ctypes.c_uint32()
    status = _lib().ZTDevGetStaticMem(ctypes.byref(word0), ctypes.byref(word1))
    description = StaticMemDescription(word0.value, word1.value)
    if status == Status.ALLOCATE_DEVICE_MEMORY_ERROR:
        raise ZtdevError("ZTDevGetStaticMem", status,
                         f", word0 0x{description.word0:08X}, word1 0x{description.word1:08X}",
                         description)
    check(status, "ZTDevGetStaticMem")
    return description


def set_static_memory(setting: int) -> None:
    """Passes a static-memory setting (0..2**32-1) to the memory service."""
    check(_lib().ZTDevSetStaticMem(_unsigned(setting, 32, "setting")), "ZTDevSetStaticMem")


def fill_static_memory(first: int, second: int, value: int) -> None:
    """Fills static memory through the service (which must be loaded, by an open driver)."""
    check(_lib().ZTDevFillStaticMem(_unsigned(first, 32, "first"), _unsigned(second, 32, "second"),
                                    _unsigned(value, 8, "value")), "ZTDevFillStaticMem")


class StaticMemLock:
    """A static-memory lock, taken when the object is made and given back once by unlock(),
    by the end of a `with` block, or when the object goes. A request of 0 locks nothing. The
    memory service must be loaded (by an open driver)."""

    def __init__(self, request: int) -> None:
        self._owned = False
        self.block = StaticMemLockBlock(request=_unsigned(request, 32, "request"))
        check(_lib().ZTDevStaticMemLock(ctypes.byref(self.block)), "ZTDevStaticMemLock")
        self._owned = request != 0

    @property
    def address(self) -> Optional[int]:
        """The locked memory's address, None when nothing is locked."""
        address: Optional[int] = self.block.lockedAddress
        return address

    @property
    def owns_lock(self) -> bool:
        """Whether this lock has something to unlock."""
        return self._owned

    def unlock(self) -> None:
        """Unlocks now; when the service refuses, the lock is still owned. Does nothing when
        nothing is owned."""
        if self._owned:
            check(_lib().ZTDevStaticMemUnlock(ctypes.byref(self.block)), "ZTDevStaticMemUnlock")
            self._owned = False

    def __enter__(self) -> StaticMemLock:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.unlock()

    def __del__(self) -> None:
        try:
            if self._owned:
                _lib().ZTDevStaticMemUnlock(ctypes.byref(self.block))
                self._owned = False
        except Exception:  # interpreter shutdown: the library may be gone
            pass
