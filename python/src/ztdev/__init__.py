"""ztdev for Python: the access library for the ZT family of video-capture cards, through ctypes.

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
ZTDEV_LIBRARY if it is set, else by its usual name through the system's ordinary search
("libztdev.so.1", "ztdev.dll"); ztdev.load(path) loads it from a path of your choice first.
Every failure raises ZtdevError with the status and its name. Like the library, nothing here is
synchronised: serialise calls from several threads yourself.
"""
from __future__ import annotations

import ctypes
import enum
from typing import Any, List, NamedTuple, Optional, Sequence, Union

from . import _native
from ._errors import Status, ZtdevError, check, error_string
from ._native import StaticMemLockBlock, load

__all__ = [
    "CardType", "Status", "ZtdevError", "Decoration", "Driver", "Card", "StaticMemDescription",
    "StaticMemLock", "StaticMemLockBlock", "MAX_CARDS", "card_count", "cards", "type_from_index",
    "static_memory", "set_static_memory", "fill_static_memory", "alloc_dynamic_memory",
    "free_dynamic_memory", "check", "error_string", "load",
]

__version__ = "1.0.0"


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
    if not 0 <= value < 1 << bits:
        raise ValueError(f"{what} must be 0..{(1 << bits) - 1}, not {value}")
    return value


_CARD_TYPES = frozenset(int(t) for t in CardType)


# ---- Drivers ------------------------------------------------------------------------------

class Driver:
    """An opened driver module of one card type, closed once by close(), by the end of a
    `with` block, or when the object goes."""

    def __init__(self, card_type: Union[CardType, int]) -> None:
        self._open = False
        self.card_type = CardType(card_type) if card_type in _CARD_TYPES else card_type
        check(_lib().ZTDevOpenDriver(int(card_type)), "ZTDevOpenDriver")
        self._open = True

    @property
    def is_open(self) -> bool:
        return self._open

    def close(self) -> None:
        """Closes the driver; does nothing when it is closed already."""
        if self._open:
            self._open = False
            _lib().ZTDevCloseDriver(int(self.card_type))

    def __enter__(self) -> "Driver":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # interpreter shutdown: the library may be gone
            pass

    def address(self, name: str, decoration: Decoration = Decoration.NONE) -> int:
        """The address of a driver function. NOT_SUPPORT_INTERFACE when the module does not
        export it (or the decorated name is longer than 99 characters); OPEN_DRIVER_FAILED when
        this driver is closed, since an address is only good while the module stays loaded."""
        if not self._open:
            raise ZtdevError("ZTDevGetFuncAddr", Status.OPEN_DRIVER_FAILED)
        entry = ctypes.c_void_p()
        use_type_name, type_name_first = decoration.value
        check(_lib().ZTDevGetFuncAddr(int(self.card_type), name.encode("ascii"),
                                      ctypes.byref(entry), use_type_name, type_name_first),
              "ZTDevGetFuncAddr")
        return entry.value or 0

    def function(self, name: str, restype: Any, argtypes: Sequence[Any] = (),
                 decoration: Decoration = Decoration.NONE) -> Any:
        """A driver function as a ctypes function of that result and argument types."""
        prototype = ctypes.CFUNCTYPE(restype, *argtypes)
        return prototype(self.address(name, decoration))


# ---- Card inventory -----------------------------------------------------------------------

class Card(NamedTuple):
    index: int       # across all types, from 1
    type: CardType
    position: int    # within the type, from 1


# The most cards that cards() lists; a larger total comes only from drivers that answer
# nonsense counts.
MAX_CARDS = 1 << 20


def card_count(card_type: Union[CardType, int]) -> int:
    """The number of cards of a type as its driver reports it (0 without the driver)."""
    count = ctypes.c_int32()
    check(_lib().ZTDevGetCardNumber(int(card_type), ctypes.byref(count)), "ZTDevGetCardNumber")
    return count.value


def type_from_index(card_index: int) -> Card:
    """The card at an index across all types (NO_CARD_FOUND past the last card). Indexes 0
    and below are not refused by the library: they give type 0 and the index as position."""
    card_type, position = ctypes.c_int32(), ctypes.c_int32()
    check(_lib().ZTDevGetTypeFromIndex(card_index, ctypes.byref(card_type),
                                       ctypes.byref(position)), "ZTDevGetTypeFromIndex")
    return Card(card_index, CardType(card_type.value), position.value)


def cards() -> List[Card]:
    """Every card from index 1 up, each with the type and position that type_from_index gives:
    card k is in the first type whose running total of counts reaches k, counts taken as the
    drivers report them (negative ones included), so the last card is at the largest running
    total. More than MAX_CARDS cards raise OverflowError."""
    totals = []
    total = 0
    for card_type in CardType:
        total += card_count(card_type)
        totals.append(total)
    last = max(totals + [0])
    if last > MAX_CARDS:
        raise OverflowError(f"ztdev.cards: {last} cards, more than MAX_CARDS")
    result = []
    type_index = 0
    for k in range(1, last + 1):
        while k > totals[type_index]:
            type_index += 1
        before = totals[type_index - 1] if type_index > 0 else 0
        result.append(Card(k, CardType(type_index), k - before))
    return result


# ---- Memory -------------------------------------------------------------------------------

def _block_pointer(block: Any) -> Any:
    """A dynamic-memory block as the library takes it: a ctypes object by reference, an int as
    an address, None as NULL."""
    if block is None or isinstance(block, int):
        return ctypes.c_void_p(block)
    return ctypes.byref(block)


def alloc_dynamic_memory(block: Any) -> None:
    """Hands the memory service's dynamic-memory block (a ctypes object) to its allocator."""
    check(_lib().ZTDevAllocDynamicMem(_block_pointer(block)), "ZTDevAllocDynamicMem")


def free_dynamic_memory(block: Any) -> None:
    check(_lib().ZTDevFreeDynamicMem(_block_pointer(block)), "ZTDevFreeDynamicMem")


class StaticMemDescription(NamedTuple):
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
        return self.block.lockedAddress

    @property
    def owns_lock(self) -> bool:
        return self._owned

    def unlock(self) -> None:
        """Unlocks now; when the service refuses, the lock is still owned. Does nothing when
        nothing is owned."""
        if self._owned:
            check(_lib().ZTDevStaticMemUnlock(ctypes.byref(self.block)), "ZTDevStaticMemUnlock")
            self._owned = False

    def __enter__(self) -> "StaticMemLock":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.unlock()

    def __del__(self) -> None:
        try:
            if self._owned:
                _lib().ZTDevStaticMemUnlock(ctypes.byref(self.block))
                self._owned = False
        except Exception:  # interpreter shutdown: the library may be gone
            pass
