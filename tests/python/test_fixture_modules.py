"""The package against the fixture modules (module set "complete"), whose recorder shows what
the modules were asked and lets each test choose their answers: the closed-driver guard, card
lists from negative counts, and the lock block's layout as the memory service sees it."""
import ctypes
import os

import pytest

import ztdev
from ztdev import CardType, Decoration, Status, ZtdevError


class ModuleRecord(ctypes.Structure):
    _fields_ = [("loads", ctypes.c_int32), ("unloads", ctypes.c_int32)]


class Recorder(ctypes.Structure):
    """tests/fixtures/recorder.h's ZtfixRecorder."""
    _fields_ = [
        ("cardCount", ctypes.c_int32 * 5),
        ("countCalls", ctypes.c_int32 * 5),
        ("driver", ModuleRecord * 5),
        ("answer", ctypes.c_int32 * 7),
        ("calls", ctypes.c_int32 * 7),
        ("service", ModuleRecord),
        ("staticWord0", ctypes.c_uint32),
        ("staticWord1", ctypes.c_uint32),
        ("lockWrites", ctypes.c_int32),
        ("lockAllocated", ctypes.c_uint32),
        ("lockAddress", ctypes.c_void_p),
        ("lockExtra", ctypes.c_void_p),
        ("lockBlockSeen", ctypes.c_ubyte * 40),
        ("lastBlock", ctypes.c_void_p),
        ("lastSetting", ctypes.c_uint32),
        ("lastFill", ctypes.c_uint32 * 3),
    ]


STATIC_MEM_LOCK, STATIC_MEM_UNLOCK = 4, 5

_recorder_library = ctypes.CDLL(os.environ["ZTFIX_RECORDER"])
_recorder_library.ZtfixRecorderState.restype = ctypes.POINTER(Recorder)


@pytest.fixture
def recorder():
    """Back to the lazy inventory with no count cell (a snapshot releases them all, and a
    setting change discards the snapshot), so counts are asked again; the recorder reset."""
    _recorder_library.ZtfixRecorderReset()
    ztdev.Driver(CardType.ZT1A).close()
    ztdev.set_static_memory(0)
    _recorder_library.ZtfixRecorderReset()
    yield _recorder_library.ZtfixRecorderState().contents
    _recorder_library.ZtfixRecorderReset()


def test_a_closed_driver_hands_out_nothing_while_another_holds_the_module(recorder):
    with ztdev.Driver(CardType.ZT1A):  # keeps ZT1Ad32.dll loaded: the library would answer
        closed = ztdev.Driver(CardType.ZT1A)
        identify = closed.function("Identify", ctypes.c_int32, decoration=Decoration.NONE)
        assert identify() == 300
        closed.close()
        with pytest.raises(ZtdevError) as caught:
            closed.address("Identify")
        assert caught.value.status == Status.OPEN_DRIVER_FAILED
        with pytest.raises(ZtdevError) as caught:
            identify()
        assert caught.value.status == Status.OPEN_DRIVER_FAILED


@pytest.mark.parametrize("counts", [
    (-3, 2, 0, 0, 0), (-3, 5, 0, 0, 0), (5, -3, 2, 0, 0), (0, 0, 0, 0, -1),
    (-(1 << 31), -(1 << 31), 0, 0, 0), (-(1 << 31), (1 << 31) - 1, 4, 0, 0), (2, 3, 0, 0, 0),
])
def test_cards_from_negative_counts_agree_with_type_from_index(recorder, counts):
    recorder.cardCount[:] = counts
    listed = ztdev.cards()
    for index, card in enumerate(listed, start=1):
        assert card == ztdev.type_from_index(index)
    with pytest.raises(ZtdevError) as caught:
        ztdev.type_from_index(len(listed) + 1)
    assert caught.value.status == Status.NO_CARD_FOUND


def test_the_lock_block_as_the_memory_service_reads_and_writes_it(recorder):
    service = ctypes.CDLL("Rvxmemsv.dll")  # lock and unlock reach only a loaded service
    memory = ctypes.create_string_buffer(16)
    recorder.lockWrites = 1
    recorder.lockAllocated = 0x01020304
    recorder.lockAddress = ctypes.addressof(memory)
    recorder.lockExtra = 0x1122334455667788
    lock = ztdev.StaticMemLock(0xA1B2C3D4)
    seen = bytes(recorder.lockBlockSeen)
    assert seen[4:8] == (0xA1B2C3D4).to_bytes(4, "little"), "the request at offset 4"
    assert seen[8:16] == bytes(8) and seen[32:40] == bytes(8)
    # What the service wrote, read back through the package's fields.
    assert lock.address == ctypes.addressof(memory)
    assert lock.block.allocated == 0x01020304
    assert lock.block.lockExtra == 0x1122334455667788
    assert ctypes.sizeof(lock.block) == 40
    lock.unlock()
    assert recorder.calls[STATIC_MEM_LOCK] == recorder.calls[STATIC_MEM_UNLOCK] == 1
    del service
