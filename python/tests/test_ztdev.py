"""The ztdev package against the simulated card kit (ZTSIM_CARDS=2,3,0,0,0)."""
import ctypes

import pytest

import ztdev
from conftest import mapped, run_python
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
    Card = ztdev.Card
    assert listed == [Card(1, CardType.ZT1A, 1), Card(2, CardType.ZT1A, 2),
                      Card(3, CardType.ZT2A, 1), Card(4, CardType.ZT2A, 2),
                      Card(5, CardType.ZT2A, 3)]
    for card in listed:
        assert ztdev.type_from_index(card.index) == card
    assert [ztdev.card_count(t) for t in CardType] == [2, 3, 0, 0, 0]
    error = raised(ztdev.type_from_index, 6)
    assert (error.function, error.status, error.name) == (
        "ZTDevGetTypeFromIndex", Status.NO_CARD_FOUND, "ZT_NO_CARD_FOUND")
    assert str(error) == "ZTDevGetTypeFromIndex: ZT_NO_CARD_FOUND (-8): card index 6"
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


# ---- Arguments, lifetimes and errors ----------------------------------------------------

INT32_MIN, INT32_MAX, UINT32_MAX = -(1 << 31), (1 << 31) - 1, (1 << 32) - 1


@pytest.mark.parametrize("call, args", [
    # Each would reach the library as another, valid, value if it wrapped.
    (ztdev.card_count, (2**32 + 1,)),
    (ztdev.card_count, (INT32_MIN - 1,)),
    (ztdev.Driver, (2**32,)),
    (ztdev.Driver, (INT32_MAX + 1,)),
    (ztdev.type_from_index, (2**32 + 1,)),
    (ztdev.type_from_index, (INT32_MIN - 1,)),
    (ztdev.error_string, (2**32 - 8,)),
    (ztdev.set_static_memory, (UINT32_MAX + 1,)),
    (ztdev.set_static_memory, (-1,)),
    (ztdev.fill_static_memory, (UINT32_MAX + 1, 1, 0)),
    (ztdev.fill_static_memory, (0, -1, 0)),
    (ztdev.fill_static_memory, (0, 1, 256)),
    (ztdev.fill_static_memory, (0, 1, -1)),
    (ztdev.StaticMemLock, (UINT32_MAX + 1,)),
    (ztdev.StaticMemLock, (-1,)),
    (ztdev.alloc_dynamic_memory, (-1,)),
    (ztdev.free_dynamic_memory, (1 << 64,)),
])
def test_arguments_outside_their_c_range_are_refused_before_the_call(call, args):
    with pytest.raises(ValueError):
        call(*args)


def test_arguments_at_the_ends_of_their_range_reach_the_library():
    assert raised(ztdev.card_count, INT32_MAX).status == Status.PARAMETER_OUT_OF_BOUND
    assert raised(ztdev.Driver, INT32_MIN).status == Status.PARAMETER_OUT_OF_BOUND
    assert raised(ztdev.type_from_index, INT32_MAX).status == Status.NO_CARD_FOUND
    assert ztdev.error_string(INT32_MIN) == "ZT_UNKNOWN_STATUS"
    # The kit refuses a region that large: the call reached it.
    assert raised(ztdev.set_static_memory, UINT32_MAX).status == Status.INTERNAL_ERROR
    with pytest.raises(TypeError):
        ztdev.card_count(1.0)


def test_a_driver_function_keeps_its_driver_and_refuses_to_run_once_it_is_closed():
    version = ctypes.c_uint32()
    # The Driver is dropped at once; the function holds it open.
    get_version = ztdev.Driver(CardType.ZT2A).function(
        "GetDriverVersion", ctypes.c_int32, [ctypes.POINTER(ctypes.c_uint32)],
        decoration=Decoration.TYPE_NAME_FIRST)
    assert mapped("ZT2Ad32.dll")
    assert get_version(ctypes.byref(version)) == 0 and version.value == 0x00010000
    get_version.driver.close()
    assert not mapped("ZT2Ad32.dll")
    error = raised(get_version, ctypes.byref(version))
    assert (error.function, error.status) == ("GetDriverVersion", Status.OPEN_DRIVER_FAILED)
    assert "ZT2AGetDriverVersion" in str(error) and "ZT2Ad32.dll" in str(error)

    with ztdev.Driver(CardType.ZT1A) as driver:
        get_info = driver.function("GetDriverInfo", None, [ctypes.c_void_p])
    assert raised(get_info, None).status == Status.OPEN_DRIVER_FAILED
    del get_version, get_info
    assert not mapped("ZT1Ad32.dll")


def test_a_failed_lookup_names_the_function_and_its_decoration():
    with ztdev.Driver(CardType.ZT1A) as driver:
        for decoration, looked_up in [(Decoration.NONE, "NoSuch (as given)"),
                                      (Decoration.TYPE_NAME_FIRST, "ZT1ANoSuch (type name first)"),
                                      (Decoration.TYPE_NAME_LAST, "NoSuchZT1A (type name last)")]:
            message = str(raised(driver.address, "NoSuch", decoration))
            assert message.startswith("ZTDevGetFuncAddr: ZT_NOT_SUPPORT_INTERFACE (-5): NoSuch, ")
            assert looked_up in message and "not exported by the ZT1A driver (ZT1Ad32.dll)" in message
        with pytest.raises(ValueError):
            driver.address("GetDriver\0Info")


def test_errors_pickle_and_are_made_without_the_library(tmp_path):
    import json
    import pickle

    error = raised(ztdev.type_from_index, 6)
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is ZtdevError
    assert (copy.function, copy.status, copy.name, str(copy)) == (
        error.function, error.status, error.name, str(error))
    ztdev.set_static_memory(4096)
    description_error = ztdev.ZtdevError("ZTDevGetStaticMem", -1, ", words",
                                         ztdev.StaticMemDescription(1, 2))
    assert pickle.loads(pickle.dumps(description_error)).description == (1, 2)

    # With no library to be had, errors are still made and named as the library names them.
    run = run_python(
        "import json, ztdev, ztdev._native as n\n"
        "names = [ztdev.ZtdevError('f', s).name for s in (-8, 8, 0, -31, -(1 << 31), 7)]\n"
        "print(json.dumps([names, n.loaded_file()]))", tmp_path,
        ZTDEV_LIBRARY=str(tmp_path / "none.so"))
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout) == [
        ["ZT_NO_CARD_FOUND", "ZT_NO_CARD_FOUND", "ZT_OK", "ZT_UNKNOWN_STATUS",
         "ZT_UNKNOWN_STATUS", "ZT_CARD_HANDLE_INVALID"], None]


def test_a_library_that_cannot_be_loaded_is_an_os_error_that_says_what_to_do(tmp_path):
    run = run_python(
        "import ztdev\n"
        "try:\n"
        "    ztdev.cards()\n"
        "except OSError as error:\n"
        "    print(type(error).__name__, isinstance(error, ztdev.LibraryLoadError))\n"
        "    print(error)\n", tmp_path, ZTDEV_LIBRARY=str(tmp_path / "missing.so"))
    assert run.returncode == 0, run.stderr
    kind, message = run.stdout.split("\n", 1)
    assert kind == "LibraryLoadError True"
    for word in ("missing.so", "ZTDEV_LIBRARY", "ztdev.load("):
        assert word in message
    assert "set ZTDEV_LIBRARY to" not in message  # it is set: the advice is to correct it


def test_a_driver_that_does_not_open_names_its_module_and_how_to_learn_why(tmp_path):
    # No module folder on the search path: no driver anywhere.
    run = run_python(
        "import ztdev\n"
        "for t in ztdev.CardType:\n"
        "    try:\n"
        "        ztdev.Driver(t)\n"
        "    except ztdev.ZtdevError as error:\n"
        "        print(error)\n", tmp_path, LD_LIBRARY_PATH=str(tmp_path))
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == 5
    for card_type, line in zip(CardType, lines):
        assert line.startswith("ZTDevOpenDriver: ZT_OPEN_DRIVER_FAILED (-6): ")
        assert f"the {card_type.type_name} driver ({card_type.module_file})" in line
        assert "ZTDEV_DEBUG=error" in line and "ztdevinfo" in line
    assert str(raised(ztdev.Driver, 9)).endswith(": card type 9 is none of the five (0..4)")


def test_load_keeps_one_library_and_refuses_another(tmp_path):
    import os
    import shutil

    loaded = os.environ["ZTDEV_LIBRARY"]
    library = ztdev.load()
    assert ztdev.load(loaded) is library
    link = tmp_path / "link.so"
    link.symlink_to(loaded)
    assert ztdev.load(str(link)) is library  # the same file by another name
    other = tmp_path / "other.so"
    shutil.copy(loaded, other)
    with pytest.raises(RuntimeError, match="already loaded from"):
        ztdev.load(str(other))
    with pytest.raises(RuntimeError):
        ztdev.load(str(tmp_path / "missing.so"))


def test_cards_are_records_with_no_tuple_methods():
    import dataclasses

    card = ztdev.cards()[2]
    assert dataclasses.is_dataclass(card) and not isinstance(card, tuple)
    assert (card.index, card.type, card.position) == (3, CardType.ZT2A, 1)
    with pytest.raises(dataclasses.FrozenInstanceError):
        card.index = 4  # type: ignore[misc]
