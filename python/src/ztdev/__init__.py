"""ztdev for Python: the access library for the ZT family of video-capture cards, through ctypes.

    import ctypes
    import ztdev
    for card in ztdev.cards():
        print(card.index, card.type.name, card.position)
    with ztdev.Driver(ztdev.CardType.ZT1A) as driver:
        get_version = driver.function("GetDriverVersion", ctypes.c_int32,
                                      [ctypes.POINTER(ctypes.c_uint32)],
                                      decoration=ztdev.Decoration.TYPE_NAME_FIRST)
        with driver.lock_static_memory(4096) as lock:
            ...  # lock.address

The library is loaded at the first call: from the path in the environment variable
ZTDEV_LIBRARY if it is set, else the copy bundled with the package (in a wheel), else by its
usual name ("libztdev.so.1", "ztdev.dll") through the platform's search (on Windows also the
directories of PATH); ztdev.load(path) loads it from a path of your choice first. A library
that cannot be loaded raises LibraryLoadError, an OSError.

Every failed call raises ZtdevError with the status and its name. Integer arguments, driver
functions' included, are checked against their C type's range (ValueError) before the call.
The package serialises its own calls of the library, so any number of threads may use it;
what a driver function does when called from several threads at once is the driver's
business.
"""
from __future__ import annotations

import ctypes
import dataclasses
from collections import abc
import enum
import warnings
import weakref
from typing import (TYPE_CHECKING, Any, Callable, Generic, List, NamedTuple, NoReturn,
                    Optional, Sequence, Tuple, Type, TypeVar, Union, cast, overload)

from . import _native
from ._errors import Status, ZtdevError, check, error_string, int32, integer, status_name
from ._native import LibraryLoadError, StaticMemLockBlock, load

if TYPE_CHECKING:
    from ctypes import _SimpleCData  # pyright: ignore[reportPrivateUsage]

    from typing_extensions import ParamSpec
else:
    def ParamSpec(name: str) -> Any:  # only the checkers need a real one
        return TypeVar(name)

__all__ = [
    "CardType", "Status", "ZtdevError", "LibraryLoadError", "Decoration", "Driver",
    "DriverFunction", "DeclaredFunction", "Card", "StaticMemDescription", "StaticMemLock",
    "StaticMemLockBlock", "MAX_CARDS", "card_count", "cards", "type_from_index",
    "static_memory", "set_static_memory", "fill_static_memory", "alloc_dynamic_memory",
    "free_dynamic_memory", "check", "error_string", "status_name", "load",
]

__version__ = "1.0.0"

R = TypeVar("R")
P = ParamSpec("P")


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


def _call(function: str, *args: Any) -> int:
    """One call of the library's function, serialised with every other call of the package."""
    entry = getattr(_lib(), function)
    with _native.calls:
        status: int = entry(*args)
    return status


def _unsigned(value: int, bits: int, what: str) -> int:
    """`value` as an unsigned argument of `bits` bits; ctypes would wrap it silently."""
    value = integer(value, what)
    if not 0 <= value < 1 << bits:
        raise ValueError(f"{what} must be 0..{(1 << bits) - 1}, not {value}")
    return value


def _card_type(value: Union[CardType, int]) -> int:
    if isinstance(value, bool):
        raise TypeError("card_type must be a ztdev.CardType or an int, not bool")
    try:
        return int32(value, "card_type")
    except TypeError:
        raise TypeError(f"card_type must be a ztdev.CardType or an int, not "
                        f"{type(value).__name__}") from None


_CARD_TYPES = frozenset(int(t) for t in CardType)


def _driver_text(card_type: int) -> str:
    if card_type in _CARD_TYPES:
        known = CardType(card_type)
        return f"the {known.type_name} driver ({known.module_file})"
    return f"card type {card_type}"


def _type_detail(card_type: int, status: int) -> str:
    if status == Status.PARAMETER_OUT_OF_BOUND:
        return f": card type {card_type} is none of the five (0..4)"
    return ""


def _expect(value: object, kind: Union[type, Tuple[type, ...]], what: str, expected: str) -> None:
    """The package's own words for an argument of the wrong type."""
    if not isinstance(value, kind):
        raise TypeError(f"{what} must be {expected}, not {type(value).__name__}")


def _refuse_copy(what: str, instead: str) -> NoReturn:
    raise TypeError(f"a ztdev.{what} cannot be copied or pickled: {instead}")


# ---- Drivers ------------------------------------------------------------------------------

# The open Drivers, for a StaticMemLock taken without one.
_open_drivers: weakref.WeakSet[Driver] = weakref.WeakSet()


class Driver:
    """An opened driver module of one card type, closed once by close(), by the end of a
    `with` block, or when the object goes. Functions looked up through it keep it alive and
    refuse to run once it is closed. Not copyable and not picklable: it owns one open."""

    def __init__(self, card_type: Union[CardType, int]) -> None:
        self._open = False
        raw = _card_type(card_type)
        status = _call("ZTDevOpenDriver", raw)
        if status < 0:
            if raw in _CARD_TYPES:
                detail = (f": cannot open {_driver_text(raw)}; run with "
                          f"ZTDEV_DEBUG=error, or run ztdevinfo, to see why")
            else:
                detail = _type_detail(raw, status) or f": card type {raw}"
            raise ZtdevError("ZTDevOpenDriver", status, detail)
        self._card_type = CardType(raw)
        self._open = True
        with _native.calls:  # the registry, like the library, is shared by every thread
            _open_drivers.add(self)

    @property
    def card_type(self) -> CardType:
        """The card type whose driver this is."""
        return self._card_type

    @property
    def is_open(self) -> bool:
        """Whether this driver is open."""
        return self._open

    def close(self) -> None:
        """Closes the driver; does nothing when it is closed already (also when two threads
        close it at once)."""
        with _native.calls:
            if self._open:
                self._open = False
                _open_drivers.discard(self)
                _call("ZTDevCloseDriver", int(self._card_type))

    def __enter__(self) -> Driver:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # interpreter shutdown: the library may be gone
            pass

    def __copy__(self) -> NoReturn:
        _refuse_copy("Driver", "it owns one open of its driver; share the object itself, or "
                               "open another ztdev.Driver of its card_type where one is needed")

    def __deepcopy__(self, memo: object) -> NoReturn:
        self.__copy__()

    def __reduce_ex__(self, protocol: object) -> NoReturn:
        self.__copy__()

    def lock_static_memory(self, request: int) -> StaticMemLock:
        """A static-memory lock that keeps this driver's module, and with it the memory
        service, loaded until it is unlocked, however the program drops or closes this
        Driver."""
        return StaticMemLock(request, self)

    def _looked_up(self, name: str, decoration: Decoration) -> str:
        type_name = self._card_type.type_name
        if decoration is Decoration.TYPE_NAME_FIRST:
            return f"{name}, looked up as {type_name}{name} (type name first)"
        if decoration is Decoration.TYPE_NAME_LAST:
            return f"{name}, looked up as {name}{type_name} (type name last)"
        return f"{name}, looked up as {name} (as given)"

    def address(self, name: str, decoration: Decoration = Decoration.NONE) -> int:
        """The address of a driver function, good only while this driver is open.
        NOT_SUPPORT_INTERFACE when the module does not export it (or the decorated name is
        longer than 99 characters); OPEN_DRIVER_FAILED when this driver is closed."""
        encoded = _function_name(name)
        _expect(decoration, Decoration, "decoration", "a ztdev.Decoration")
        if not self._open:
            raise ZtdevError("ZTDevGetFuncAddr", Status.OPEN_DRIVER_FAILED,
                             f": {self._looked_up(name, decoration)}, in a Driver that is "
                             f"not open")
        entry = ctypes.c_void_p()
        use_type_name, type_name_first = decoration.value
        status = _call("ZTDevGetFuncAddr", int(self._card_type), encoded, ctypes.byref(entry),
                       use_type_name, type_name_first)
        if status < 0:
            verb = "is not exported by" if status == Status.NOT_SUPPORT_INTERFACE else "in"
            raise ZtdevError("ZTDevGetFuncAddr", status,
                             f": {self._looked_up(name, decoration)}, {verb} "
                             f"{_driver_text(self._card_type)}")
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
        driver is closed. declared_function() gives one whose parameters the type checkers
        see."""
        return DriverFunction(*self._prepared(name, restype, argtypes, decoration))

    def declared_function(self, signature: Callable[P, R], name: str, restype: Any,
                          argtypes: Sequence[Any] = (),
                          decoration: Decoration = Decoration.NONE) -> DeclaredFunction[P, R]:
        """As function(), with the parameters and result that `signature` declares, so that
        type checkers check each call; `signature` is a function that is never called:

            def fill_test_pattern(position: int, frame: Any, width: int, height: int,
                                  stride: int, /) -> int:
                raise NotImplementedError  # a signature only
            fill = driver.declared_function(fill_test_pattern, "FillTestPattern",
                                            ctypes.c_int32, [ctypes.c_int32, ...])
        """
        if not callable(signature):
            raise TypeError(f"signature must be a function, not {type(signature).__name__}")
        return DeclaredFunction(*self._prepared(name, restype, argtypes, decoration))

    def _prepared(self, name: str, restype: Any, argtypes: Sequence[Any],
                  decoration: Decoration) -> Tuple[Driver, str, str, Callable[..., Any],
                                                    Tuple[Optional[Tuple[int, int]], ...]]:
        _expect(argtypes, abc.Sequence, "argtypes", "a sequence of ctypes types")
        if isinstance(cast(object, argtypes), (str, bytes)):
            raise TypeError("argtypes must be a sequence of ctypes types, not a string")
        address = self.address(name, decoration)
        try:
            prototype = ctypes.CFUNCTYPE(restype, *argtypes)
        except TypeError as error:
            raise TypeError(f"{name}: restype and argtypes must be ctypes types ({error})") \
                from None
        call = cast(Callable[..., Any], prototype(address))
        ranges = tuple(_integer_range(argtype) for argtype in argtypes)
        return self, name, self._looked_up(name, decoration), call, ranges


def _function_name(name: object) -> bytes:
    if not isinstance(name, str):
        raise TypeError(f"a function name is a str, not {type(name).__name__}")
    if "\0" in name:
        raise ValueError(f"a function name has no NUL character: {name!r}")
    try:
        return name.encode("ascii")
    except UnicodeEncodeError:
        raise ValueError(f"a function name is ASCII: {name!r}") from None


_INTEGER_TYPES = (ctypes.c_byte, ctypes.c_ubyte, ctypes.c_short, ctypes.c_ushort, ctypes.c_int,
                  ctypes.c_uint, ctypes.c_long, ctypes.c_ulong, ctypes.c_longlong,
                  ctypes.c_ulonglong)


def _integer_range(argtype: Any) -> Optional[Tuple[int, int]]:
    """The values an integer ctypes argument type holds (ctypes would wrap others); None for
    any other type."""
    if not (isinstance(argtype, type) and issubclass(argtype, _INTEGER_TYPES)):
        return None
    bits = 8 * ctypes.sizeof(argtype)
    if argtype(-1).value < 0:
        return -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    return 0, (1 << bits) - 1


class _GuardedFunction:
    """What every driver function does: keeps its driver, refuses to run once it is closed,
    and refuses an integer argument that its C type would wrap."""

    def __init__(self, driver: Driver, name: str, looked_up: str, call: Callable[..., Any],
                 ranges: Tuple[Optional[Tuple[int, int]], ...]) -> None:
        self._driver = driver
        self._name = name
        self._looked_up = looked_up
        self._call = call
        self._ranges = ranges

    @property
    def driver(self) -> Driver:
        """The driver the function belongs to."""
        return self._driver

    def _run(self, args: Tuple[Any, ...]) -> Any:
        if not self._driver.is_open:
            raise ZtdevError(self._name, Status.OPEN_DRIVER_FAILED,
                             f": {self._looked_up}, of {_driver_text(self._driver.card_type)}, "
                             f"which is closed")
        for position, (value, limits) in enumerate(zip(args, self._ranges), start=1):
            if limits is not None and isinstance(value, int) and \
                    not limits[0] <= value <= limits[1]:
                raise ValueError(f"{self._name}: argument {position} must be "
                                 f"{limits[0]}..{limits[1]}, not {value}")
        return self._call(*args)


class DriverFunction(_GuardedFunction, Generic[R]):
    """A function of an open driver; calls return what ctypes makes of its result type
    (an int for the integer types, None for no result)."""

    def __call__(self, *args: Any) -> R:
        return cast(R, self._run(args))


class DeclaredFunction(_GuardedFunction, Generic[P, R]):
    """A driver function whose parameters and result are those of the signature it was
    declared with (Driver.declared_function)."""

    def __call__(self, *args: P.args, **kwargs: P.kwargs) -> R:
        if kwargs:
            raise TypeError(f"{self._name}: a driver function takes its arguments by position")
        return cast(R, self._run(args))


# ---- Card inventory -----------------------------------------------------------------------

@dataclasses.dataclass(frozen=True, order=True)
class Card:
    """One card: its index across all types (from 1), its type and its position within the
    type (from 1). Cards order by index (then type and position)."""

    index: int
    type: CardType
    position: int


# The most cards that cards() lists; a larger total comes only from drivers that answer
# nonsense counts.
MAX_CARDS = 1 << 20


def card_count(card_type: Union[CardType, int]) -> int:
    """The number of cards of a type as its driver reports it (0 without the driver)."""
    count = ctypes.c_int32()
    raw = _card_type(card_type)
    status = _call("ZTDevGetCardNumber", raw, ctypes.byref(count))
    if status < 0:
        raise ZtdevError("ZTDevGetCardNumber", status, _type_detail(raw, status))
    return count.value


def type_from_index(card_index: int) -> Card:
    """The card at an index across all types (NO_CARD_FOUND past the last card). Indexes 0
    and below are not refused by the library: they give type 0 and the index as position."""
    card_type, position = ctypes.c_int32(), ctypes.c_int32()
    index = int32(card_index, "card_index")
    status = _call("ZTDevGetTypeFromIndex", index, ctypes.byref(card_type),
                   ctypes.byref(position))
    if status < 0:
        raise ZtdevError("ZTDevGetTypeFromIndex", status, f": card index {index}")
    return Card(index, CardType(card_type.value), position.value)


_warned_no_cards = False


def cards() -> List[Card]:
    """Every card from index 1 up, each with the type and position that type_from_index gives:
    card k is in the first type whose running total of counts reaches k, counts taken as the
    drivers report them (negative ones included), so the last card is at the largest running
    total. More than MAX_CARDS cards raise OverflowError. The first empty list of the process
    comes with a RuntimeWarning that says how to find out why."""
    global _warned_no_cards
    totals: List[int] = []
    total = 0
    for card_type in CardType:
        total += card_count(card_type)
        totals.append(total)
    last = max(totals + [0])
    if last > MAX_CARDS:
        raise OverflowError(f"ztdev.cards: {last} cards, more than MAX_CARDS")
    if last <= 0 and not _warned_no_cards:
        _warned_no_cards = True
        warnings.warn("ztdev.cards(): no card found; run ztdevinfo, or set ZTDEV_DEBUG=error, "
                      "to see which driver modules were looked for and why none answered",
                      RuntimeWarning, stacklevel=2)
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

_SERVICE = "the memory service Rvxmemsv.dll"


# What the service answers when it refuses a request, as the library reports it.
_REFUSALS = frozenset({Status.INTERNAL_ERROR, Status.ALLOCATE_DEVICE_MEMORY_ERROR,
                       Status.LOCK_DEVICE_MEMORY_ERROR})


def _service_check(status: int, function: str, request: str, loads: bool = False) -> None:
    """Raises for a refused memory request, saying which request it was and, when the service
    was not there to ask, what to do. `loads`: the library loads the service for the call
    (set and dynamic memory) rather than use it only if already loaded."""
    if status >= 0:
        return
    detail = ""
    if status == Status.OPEN_DRIVER_FAILED and loads:
        detail = (f": {request} not made: {_SERVICE} cannot be loaded; run with "
                  f"ZTDEV_DEBUG=error, or run ztdevinfo, to see why")
    elif status == Status.OPEN_DRIVER_FAILED:
        detail = (f": {request} not made: {_SERVICE} is not loaded in this process; keep a "
                  f"Driver open while you use static memory")
    elif status == Status.NOT_SUPPORT_INTERFACE:
        detail = f": {request} not made: {_SERVICE} does not export the function for it"
    elif status in _REFUSALS:
        detail = f": {_SERVICE} refused {request}"
    raise ZtdevError(function, status, detail)


def _block_pointer(block: Any) -> Any:
    """A dynamic-memory block as the library takes it: a ctypes object by reference, an int as
    an address, None as NULL."""
    if block is None:
        return ctypes.c_void_p(None)
    if isinstance(block, int):
        return ctypes.c_void_p(_unsigned(block, _POINTER_BITS, "block address"))
    try:
        return ctypes.byref(block)
    except TypeError:
        raise TypeError(f"block must be a ctypes object, an address or None, not "
                        f"{type(block).__name__}") from None


def _block_text(block: Any) -> str:
    if block is None:
        return "no block"
    if isinstance(block, int):
        return f"the block at 0x{block:X}"
    return f"the block at 0x{ctypes.addressof(block):X}"


def alloc_dynamic_memory(block: Any) -> None:
    """Hands the memory service's dynamic-memory block (a ctypes object) to its allocator."""
    _service_check(_call("ZTDevAllocDynamicMem", _block_pointer(block)), "ZTDevAllocDynamicMem",
                   f"the allocation of {_block_text(block)}", loads=True)


def free_dynamic_memory(block: Any) -> None:
    """Hands the memory service's dynamic-memory block (a ctypes object) to its free
    function."""
    _service_check(_call("ZTDevFreeDynamicMem", _block_pointer(block)), "ZTDevFreeDynamicMem",
                   f"the free of {_block_text(block)}", loads=True)


class StaticMemDescription(NamedTuple):
    """The static-memory description, two words whose meaning is the memory service's."""

    word0: int
    word1: int


def static_memory() -> StaticMemDescription:
    """The static-memory description. When it is not valid (ALLOCATE_DEVICE_MEMORY_ERROR) the
    words the library still reports are in the error's `description` and its message."""
    word0, word1 = ctypes.c_uint32(), ctypes.c_uint32()
    status = _call("ZTDevGetStaticMem", ctypes.byref(word0), ctypes.byref(word1))
    description = StaticMemDescription(word0.value, word1.value)
    if status == Status.ALLOCATE_DEVICE_MEMORY_ERROR:
        raise ZtdevError("ZTDevGetStaticMem", status,
                         f", word0 0x{description.word0:08X}, word1 0x{description.word1:08X}",
                         description)
    check(status, "ZTDevGetStaticMem")
    return description


def set_static_memory(setting: int) -> None:
    """Passes a static-memory setting (0..2**32-1) to the memory service."""
    value = _unsigned(setting, 32, "setting")
    _service_check(_call("ZTDevSetStaticMem", value), "ZTDevSetStaticMem",
                   f"the setting 0x{value:08X}", loads=True)


def fill_static_memory(first: int, second: int, value: int) -> None:
    """Fills static memory through the service (which must be loaded, by an open driver)."""
    args = (_unsigned(first, 32, "first"), _unsigned(second, 32, "second"),
            _unsigned(value, 8, "value"))
    _service_check(_call("ZTDevFillStaticMem", *args), "ZTDevFillStaticMem",
                   f"the fill of 0x{args[0]:08X}, 0x{args[1]:08X} with 0x{args[2]:02X}")


def _any_open_driver() -> Optional[Driver]:
    with _native.calls:
        for driver in list(_open_drivers):
            if driver.is_open:
                return driver
    return None


class StaticMemLock:
    """A static-memory lock, taken when the object is made and given back once by unlock(),
    by the end of a `with` block, or when the object goes. A request of 0 locks nothing.

    The memory service must be loaded, by an open driver: the lock opens the driver it was
    taken through (`driver`, or driver.lock_static_memory(); without one, any open Driver
    of the package) once more and closes it after its unlock, so that the service stays
    loaded however the program drops or closes its Drivers. Not copyable and not picklable:
    it owns one lock."""

    def __init__(self, request: int, driver: Optional[Driver] = None) -> None:
        self._owned = False
        self._keeper: Optional[Driver] = None
        self._block = StaticMemLockBlock(request=_unsigned(request, 32, "request"))
        _expect(driver, (Driver, type(None)), "driver", "a ztdev.Driver or None")
        if driver is not None and not driver.is_open:
            raise ZtdevError("ZTDevStaticMemLock", Status.OPEN_DRIVER_FAILED,
                             f": the lock of {request} not made: the Driver it was taken "
                             f"through is closed")
        through = driver or _any_open_driver()
        keeper = Driver(through.card_type) if through is not None and request else None
        status = _call("ZTDevStaticMemLock", ctypes.byref(self._block))
        if status < 0 and keeper is not None:
            keeper.close()
        _service_check(status, "ZTDevStaticMemLock", f"the lock of {request}")
        self._owned = request != 0
        self._keeper = keeper

    @property
    def block(self) -> StaticMemLockBlock:
        """The block as the memory service left it."""
        return self._block

    @property
    def address(self) -> Optional[int]:
        """The locked memory's address, None when nothing is locked."""
        address: Optional[int] = self._block.lockedAddress
        return address

    @property
    def owns_lock(self) -> bool:
        """Whether this lock has something to unlock."""
        return self._owned

    def unlock(self) -> None:
        """Unlocks now; when the service refuses, the lock is still owned. Does nothing when
        nothing is owned."""
        with _native.calls:  # one unlock, also when two threads unlock at once
            if not self._owned:
                return
            status = _call("ZTDevStaticMemUnlock", ctypes.byref(self._block))
            _service_check(status, "ZTDevStaticMemUnlock",
                           f"the unlock of the lock of {self._block.request} at "
                           f"0x{self._block.lockedAddress or 0:X}")
            self._owned = False
        self._release_keeper()

    def _release_keeper(self) -> None:
        with _native.calls:
            keeper, self._keeper = self._keeper, None
        if keeper is not None:
            keeper.close()

    def __enter__(self) -> StaticMemLock:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.unlock()

    def __del__(self) -> None:
        try:
            with _native.calls:
                if self._owned:
                    self._owned = False
                    _call("ZTDevStaticMemUnlock", ctypes.byref(self._block))
            self._release_keeper()
        except Exception:  # interpreter shutdown: the library may be gone
            pass

    def __copy__(self) -> NoReturn:
        _refuse_copy("StaticMemLock", "it owns one lock, unlocked once; share the object "
                                      "itself, or copy its fields from lock.block")

    def __deepcopy__(self, memo: object) -> NoReturn:
        self.__copy__()

    def __reduce_ex__(self, protocol: object) -> NoReturn:
        self.__copy__()


def _own_public_names() -> None:
    """The public names are this package's, wherever they are defined: tracebacks and reprs
    show ztdev.ZtdevError, not the private module that defines it."""
    for name in __all__:
        public = globals()[name]
        if getattr(public, "__module__", "ztdev").startswith("ztdev."):
            public.__module__ = "ztdev"


_own_public_names()
