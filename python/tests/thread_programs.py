"""Capture programs as their authors write them, for test_threads.py: run as
    thread_programs.py per-card|mixed THREADS ROUNDS
they print their results as JSON; THREADS 1 runs the same work on one thread, one worker after
the other."""
import ctypes
import json
import sys
import threading
from typing import Any, Callable, Dict, List

import ztdev

WIDTH, HEIGHT = 32, 8


def fill_frames(card: ztdev.Card, rounds: int) -> List[int]:
    """A thread per card: open the card's driver, fill a frame, close it; `rounds` times."""
    sums = []
    for _ in range(rounds):
        with ztdev.Driver(card.type) as driver:
            fill = driver.function("FillTestPattern", ctypes.c_int32,
                                   [ctypes.c_int32, ctypes.c_void_p] + [ctypes.c_uint32] * 3,
                                   ztdev.Decoration.TYPE_NAME_LAST)
            frame = (ctypes.c_uint8 * (WIDTH * HEIGHT))()
            ztdev.check(fill(card.position, frame, WIDTH, HEIGHT, WIDTH), "FillTestPattern")
            sums.append(sum(frame))
    return sums


class DynamicBlock(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("reserved", ctypes.c_uint32),
                ("address", ctypes.c_void_p)]


def mixed(worker: int, rounds: int) -> List[Any]:
    """Every kind of call whose answer does not depend on what other threads do."""
    answers: List[Any] = []
    for step in range(rounds):
        kind = (worker + step) % 6
        if kind == 0:
            answers.append([(c.index, int(c.type), c.position) for c in ztdev.cards()])
        elif kind == 1:
            answers.append([ztdev.card_count(t) for t in ztdev.CardType])
        elif kind == 2:
            try:
                ztdev.type_from_index(99)
            except ztdev.ZtdevError as error:
                answers.append(error.name)
        elif kind == 3:
            with ztdev.Driver(ztdev.CardType(worker % 2)) as driver:
                version = ctypes.c_uint32()
                get_version = driver.function("GetDriverVersion", ctypes.c_int32,
                                              [ctypes.POINTER(ctypes.c_uint32)],
                                              ztdev.Decoration.TYPE_NAME_FIRST)
                answers.append([get_version(ctypes.byref(version)), version.value,
                                driver.address("GetDriverInfo") != 0])
        elif kind == 4:
            block = DynamicBlock(size=64)
            ztdev.alloc_dynamic_memory(block)
            answers.append(block.address is not None)
            ztdev.free_dynamic_memory(block)
        else:
            answers.append([ztdev.error_string(-s) for s in range(0, 32, 7)])
    return answers


def main() -> None:
    program, threads, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    work: List[Callable[[], Any]]
    if program == "per-card":
        work = [lambda card=card: fill_frames(card, rounds) for card in ztdev.cards()]
    else:
        work = [lambda worker=worker: mixed(worker, rounds) for worker in range(16)]
    results: Dict[int, Any] = {}

    def run(index: int) -> None:
        results[index] = work[index]()

    if threads == 1:
        for index in range(len(work)):
            run(index)
    else:
        started = [threading.Thread(target=run, args=(index,)) for index in range(len(work))]
        for thread in started:
            thread.start()
        for thread in started:
            thread.join()
    print(json.dumps([results[index] for index in range(len(work))]))


if __name__ == "__main__":
    main()
