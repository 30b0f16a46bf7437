"""The package as capture programs use it: a thread per card and many threads at once, objects
copied and dropped in any order, and the messages of refused requests."""
import copy
import ctypes
import gc
import json
import os
import pickle
import subprocess
import sys

import pytest

import ztdev
from conftest import mapped
from ztdev import CardType, Status, ZtdevError

PROGRAMS = os.path.join(os.path.dirname(__file__), "thread_programs.py")


def run_programs(program: str, threads: int, rounds: int, runs: int):
    """The program's results from `runs` processes run at once."""
    started = [subprocess.Popen([sys.executable, PROGRAMS, program, str(threads), str(rounds)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
               for _ in range(runs)]
    results = []
    for process in started:
        out, err = process.communicate(timeout=120)
        assert process.returncode == 0, f"exit {process.returncode}: {err[-2000:]}"
        results.append(json.loads(out))
    return results


@pytest.mark.parametrize("program, rounds", [("per-card", 200), ("mixed", 60)])
def test_threads_give_what_one_thread_gives(program, rounds):
    alone, = run_programs(program, 1, rounds, 1)
    assert run_programs(program, 16, rounds, 10) == [alone] * 10


@pytest.mark.parametrize("make", [
    lambda: ztdev.Driver(CardType.ZT1A),
    lambda: ztdev.Driver(CardType.ZT1A).lock_static_memory(16),
])
@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, pickle.dumps])
def test_owners_refuse_to_be_copied(make, duplicate):
    owner = make()
    with pytest.raises(TypeError, match=r"cannot be copied or pickled: .*share the object"):
        duplicate(owner)
    if duplicate is not copy.copy:
        with pytest.raises(TypeError):
            duplicate([owner])  # inside another object too


def test_a_driver_card_type_is_read_only_and_typed():
    with ztdev.Driver(1) as driver:
        assert driver.card_type is CardType.ZT2A
        with pytest.raises(AttributeError):
            driver.card_type = CardType.ZT1A  # type: ignore[misc]
    assert not mapped("ZT2Ad32.dll")


@pytest.mark.parametrize("drop", ["delete", "close"])
def test_a_lock_keeps_the_service_loaded_until_it_is_unlocked(drop):
    for take in (lambda d: d.lock_static_memory(4096), lambda d: ztdev.StaticMemLock(4096)):
        driver = ztdev.Driver(CardType.ZT2A)
        lock = take(driver)
        if drop == "delete":
            del driver
            gc.collect()
        else:
            driver.close()
        assert mapped("Rvxmemsv.dll")
        ztdev.fill_static_memory(0, 16, 0x5A)
        lock.unlock()
        assert not mapped("ZT2Ad32.dll") and not mapped("Rvxmemsv.dll")
        ztdev.set_static_memory(4096)  # the service was left unlocked


def test_a_dropped_lock_gives_back_its_driver():
    lock = ztdev.Driver(CardType.ZT1A).lock_static_memory(16)
    assert mapped("ZT1Ad32.dll")
    del lock
    gc.collect()
    assert not mapped("ZT1Ad32.dll")


def test_a_lock_of_nothing_keeps_no_driver_open():
    with ztdev.Driver(CardType.ZT1A) as driver:
        lock = driver.lock_static_memory(0)
        assert not lock.owns_lock
    assert not mapped("ZT1Ad32.dll")
    lock.unlock()


def test_a_refused_lock_gives_back_the_driver_it_opened():
    with ztdev.Driver(CardType.ZT1A) as driver:
        ztdev.set_static_memory(8192)
        with pytest.raises(ZtdevError) as caught:
            driver.lock_static_memory(16384)
    # Checked while the error, and with it the frame of the refused lock, is still held.
    assert not mapped("ZT1Ad32.dll"), caught.value
    ztdev.set_static_memory(4096)


def test_static_memory_refusals_say_which_request_and_what_to_do(fail):
    not_loaded = "the memory service Rvxmemsv.dll is not loaded in this process; keep a " \
                 "Driver open while you use static memory"
    for call, args, request in [(ztdev.StaticMemLock, (16,), "the lock of 16"),
                                (ztdev.fill_static_memory, (1, 2, 3),
                                 "the fill of 0x00000001, 0x00000002 with 0x03")]:
        with pytest.raises(ZtdevError) as caught:
            call(*args)
        assert caught.value.status == Status.OPEN_DRIVER_FAILED
        assert str(caught.value).endswith(f": {request} not made: {not_loaded}")
    with ztdev.Driver(CardType.ZT1A) as driver:
        ztdev.set_static_memory(8192)
        with pytest.raises(ZtdevError, match=r": the memory service Rvxmemsv.dll refused the "
                                             r"lock of 16384$"):
            driver.lock_static_memory(16384)
        lock = driver.lock_static_memory(16)
        fail("RvxStaticMemUnlock")
        with pytest.raises(ZtdevError, match=r"refused the unlock of the lock of 16 at 0x"):
            lock.unlock()
        fail()
        lock.unlock()
        with pytest.raises(ZtdevError, match=r"refused the setting 0xFFFFFFFF$"):
            ztdev.set_static_memory(0xFFFFFFFF)
    block = (ctypes.c_uint32 * 4)(64)
    ztdev.alloc_dynamic_memory(block)
    ztdev.free_dynamic_memory(block)
    with pytest.raises(ZtdevError, match=f"refused the free of the block at "
                                         f"0x{ctypes.addressof(block):X}$"):
        ztdev.free_dynamic_memory(block)  # freed twice
    with pytest.raises(ZtdevError) as caught:
        ztdev.alloc_dynamic_memory(None)  # the library's refusal, not the service's
    assert str(caught.value) == "ZTDevAllocDynamicMem: ZT_PARAMETER_INVALID (-4)"


@pytest.mark.parametrize("call, args, words", [
    (ztdev.Driver, (True,), "card_type must be a ztdev.CardType or an int, not bool"),
    (ztdev.card_count, ("ZT1A",), "card_type must be a ztdev.CardType or an int, not str"),
    (ztdev.set_static_memory, (1.5,), "setting must be an int, not float"),
    (ztdev.alloc_dynamic_memory, ("block",), "block must be a ctypes object, an address or "
                                             "None, not str"),
])
def test_arguments_of_the_wrong_type_are_refused_in_the_package_words(call, args, words):
    with pytest.raises(TypeError, match=f"^{words}$"):
        call(*args)


@pytest.mark.parametrize("name, decoration, error, words", [
    (b"GetDriverInfo", ztdev.Decoration.NONE, TypeError, "a function name is a str, not bytes"),
    ("GetDriverInf\u00f6", ztdev.Decoration.NONE, ValueError, "a function name is ASCII"),
    ("GetDriverInfo", "first", TypeError, "decoration must be a ztdev.Decoration, not str"),
])
def test_driver_function_arguments_of_the_wrong_type(name, decoration, error, words):
    with ztdev.Driver(CardType.ZT1A) as driver:
        with pytest.raises(error, match=words):
            driver.function(name, ctypes.c_int32, [], decoration)


def test_driver_function_integers_are_checked_against_their_c_type():
    with ztdev.Driver(CardType.ZT2A) as driver:
        fill = driver.function("FillTestPattern", ctypes.c_int32,
                               [ctypes.c_int32, ctypes.c_void_p] + [ctypes.c_uint32] * 3,
                               ztdev.Decoration.TYPE_NAME_LAST)
        frame = (ctypes.c_uint8 * 16)()
        # 2**32 + 1 would reach card 1 if it wrapped; -1 would be a huge width.
        for args, words in [((2**32 + 1, frame, 4, 4, 4), "argument 1 must be -2147483648.."),
                            ((1, frame, -1, 4, 4), "argument 3 must be 0..4294967295")]:
            with pytest.raises(ValueError, match=words):
                fill(*args)
        assert fill(3, frame, 4, 4, 4) == 0


def test_card_count_names_a_type_that_is_none_of_the_five():
    with pytest.raises(ZtdevError, match=r"card type 5 is none of the five \(0\.\.4\)$"):
        ztdev.card_count(5)


def test_cards_with_nothing_installed_warn_once_how_to_find_out_why(tmp_path):
    from conftest import run_python

    run = run_python(
        "import warnings, ztdev\n"
        "warnings.simplefilter('always')\n"
        "with warnings.catch_warnings(record=True) as seen:\n"
        "    warnings.simplefilter('always')\n"
        "    assert ztdev.cards() == [] and ztdev.cards() == []\n"
        "print(len(seen), seen[0].category.__name__, seen[0].message)\n",
        tmp_path, LD_LIBRARY_PATH=str(tmp_path))
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("1 RuntimeWarning ztdev.cards(): no card found; run ztdevinfo,"
                                 " or set ZTDEV_DEBUG=error")


def test_errors_keep_their_notes_attributes_and_unknown_codes_through_pickle():
    error = ZtdevError("GetDriverVersion", -31)
    error.add_note("while starting capture") if hasattr(error, "add_note") else None
    error.card = 3
    copied = pickle.loads(pickle.dumps(error))
    assert (copied.code, copied.status.name, copied.name, copied.card) == (
        -31, "UNKNOWN", "ZT_UNKNOWN_STATUS", 3)
    assert getattr(copied, "__notes__", None) == getattr(error, "__notes__", None)
    assert copied.status != Status.INTERNAL_ERROR and isinstance(copied.status, Status)
    assert ZtdevError("f", -8).status is Status.NO_CARD_FOUND


def test_public_names_belong_to_the_package_and_cards_sort():
    for name in ztdev.__all__:
        assert getattr(getattr(ztdev, name), "__module__", "ztdev") == "ztdev", name
    cards = ztdev.cards()
    assert sorted(reversed(cards)) == cards


def test_the_call_cost_benchmark_runs():
    bench = os.path.join(os.path.dirname(__file__), "..", "bench", "call_cost.py")
    run = subprocess.run([sys.executable, bench, "--calls", "20"], capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    rows = run.stdout.splitlines()
    assert [row.split("  ")[0] for row in rows][:3] == [
        "ctypes call (ZTDevGetErrorString)", "the same inside the lock",
        "the lock alone (acquire, release)"]
    assert all(row.endswith(" ns") for row in rows)
