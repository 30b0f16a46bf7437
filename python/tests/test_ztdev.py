"""The ztdev package against the simulated card kit (ZTSIM_CARDS=2,3,0,0,0)."""
import ctypes

import pytest

import ztdev
from conftest import mapped
from ztdev import CardType, Decoration, Status, ZtdevError


def raised(call, *args):
    with pytest.raises(ZtdevError) as caught:
        call(*args)
    return caught.value


def test_every_status_is_named_as_the_library_names_it():
    assert len(Status) == 31
    for status in Status:
        assert ztdev.error_string(status) == "ZT_" + status.name
    assert Status.NO_CARD_FOUND == -8
    assert ztdev.error_string(-31) == "ZT_UNKNOWN_STATUS"


def test_cards_agree_with_type_from_index():
    listed = ztdev.cards()
    assert listed == [(1, CardType.ZT1A, 1), (2, CardType.ZT1A, 2), (3, CardType.ZT2A, 1),
                      (4, CardType.ZT2A, 2), (5, CardType.ZT2A, 3)]
    for card in listed:
        assert ztdev.type_from_index(card.index) == card
    assert [ztdev.card_count(t) for t in CardType] == [2, 3, 0, 0, 0]
    error = raised(ztdev.type_from_index, 6)
    assert (error.function, error.status, error.name) == (
        "ZTDevGetTypeFromIndex", Status.NO_CARD_FOUND, "ZT_NO_CARD_FOUND")
    assert str(error) == "ZTDevGetTypeFromIndex: ZT_NO_CARD_FOUND (-8)"
    assert raised(ztdev.card_count, 5).status == Status.PARAMETER_OUT_OF_BOUND


def test_driver_closes_once_however_it_ends():
    with ztdev.Driver(CardType.ZT2A) as driver:
        assert driver.is_open and driver.card_type is CardType.ZT2A
        holder = ztdev.Driver(CardType.ZT2A)
        driver.close()
        driver.close()
    # The first driver's closes and the end of its block dropped one reference only.
    assert mapped("ZT2Ad32.dll") and holder.is_open
    del holder
    assert not mapped("ZT2Ad32.dll")
    assert raised(ztdev.Driver, 7).status == Status.PARAMETER_OUT_OF_BOUND


def test_driver_functions_under_each_decoration(fail):
    with ztdev.Driver(CardType.ZT1A) as driver:
        version = ctypes.c_uint32()
        get_version = driver.function("GetDriverVersion", ctypes.c_int32,
                                      [ctypes.POINTER(ctypes.c_uint32)],
                                      decoration=Decoration.TYPE_NAME_FIRST)
        assert ztdev.check(get_version(ctypes.byref(version)), "GetDriverVersion") == 0
        assert version.value == 0x00010000
        assert driver.address("FillTestPattern", Decoration.TYPE_NAME_LAST) != 0
        assert driver.address("GetDriverInfo") != 0
        for name, decoration in [("FillTestPattern", Decoration.TYPE_NAME_FIRST),
                                 ("x" * 100, Decoration.NONE)]:
            error = raised(driver.address, name, decoration)
            assert (error.function, error.status) == ("ZTDevGetFuncAddr",
                                                      Status.NOT_SUPPORT_INTERFACE)
        fail("ZT1AGetDriverVersion")
        error = raised(ztdev.check, get_version(ctypes.byref(version)), "GetDriverVersion")
        assert (error.status, error.name) == (Status.HW_INIT_ERROR, "ZT_HW_INIT_ERROR")
    # A closed driver hands out no addresses.
    assert raised(driver.address, "GetDriverInfo").status == Status.OPEN_DRIVER_FAILED


def test_static_memory_lock_fill_and_unlock(fail):
    assert raised(ztdev.StaticMemLock, 16).status == Status.OPEN_DRIVER_FAILED  # no driver
    with ztdev.Driver(CardType.ZT1A):
        with ztdev.StaticMemLock(4096) as lock:
            assert lock.owns_lock and lock.address
            ztdev.fill_static_memory(1, 2, 0xA5)
            assert ctypes.string_at(lock.address, 4) == b"\x00\xa5\xa5\x00"
            # The kit refuses a setting change while locked.
            assert raised(ztdev.set_static_memory, 8192).status == Status.INTERNAL_ERROR
        assert not lock.owns_lock
        ztdev.set_static_memory(8192)  # unlocked

        with ztdev.StaticMemLock(0) as empty:
            assert not empty.owns_lock and empty.address is None
        assert raised(ztdev.StaticMemLock, 16384).status == Status.LOCK_DEVICE_MEMORY_ERROR

        lock = ztdev.StaticMemLock(16)
        fail("RvxStaticMemUnlock")
        assert raised(lock.unlock).status == Status.INTERNAL_ERROR
        assert lock.owns_lock
        fail()
        lock.unlock()
        lock.unlock()
        ztdev.set_static_memory(4096)


def test_static_memory_description_and_its_invalid_words(fail):
    assert ztdev.static_memory().word0 == 4 * 1024 * 1024
    ztdev.set_static_memory(4096)
    fail("RvxGetStaticMem")
    error = raised(ztdev.static_memory)
    assert error.status == Status.ALLOCATE_DEVICE_MEMORY_ERROR
    assert str(error) == (f"ZTDevGetStaticMem: ZT_ALLOCATE_DEVICE_MEMORY_ERROR (-1), "
                          f"word0 0x{error.description.word0:08X}, "
                          f"word1 0x{error.description.word1:08X}")


class DynamicBlock(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("reserved", ctypes.c_uint32),
                ("address", ctypes.c_void_p)]


def test_dynamic_memory():
    block = DynamicBlock(size=256)
    ztdev.alloc_dynamic_memory(block)
    assert block.address
    ztdev.free_dynamic_memory(block)
    assert not block.address
    assert raised(ztdev.free_dynamic_memory, block).status == Status.INTERNAL_ERROR
    assert raised(ztdev.alloc_dynamic_memory, None).status == Status.PARAMETER_INVALID


@pytest.mark.parametrize("call, args", [
    (ztdev.fill_static_memory, (0, 1, 256)),
    (ztdev.fill_static_memory, (-1, 1, 0)),
    (ztdev.fill_static_memory, (0, 1 << 32, 0)),
    (ztdev.set_static_memory, (-1,)),
    (ztdev.StaticMemLock, (1 << 32,)),
])
def test_arguments_outside_their_range_are_refused_before_the_call(call, args):
    with pytest.raises(ValueError):
        call(*args)
