#!/usr/bin/env python3
"""The out-of-memory message of the real library on Linux: "Error: <function>" on standard
error; with a controlling terminal, the prompt on it and a wait for Enter before the call
returns; without one, no prompt and no wait.

Usage: oom_message_test.py PROBE (tests/integration/oom_message_probe.c)."""
import fcntl
import os
import select
import subprocess
import sys
import termios
import time
import unittest

PROBE = None
FUNCTIONS = ("ZTDevGetStaticMem", "ZTDevGetTypeFromIndex")
PROMPT = b"Press Enter to continue."
PATIENCE = 10.0  # seconds: only ever reached when the behaviour is wrong
QUIET = 0.5  # seconds that a waiting process must stay waiting


def read_until(fd, wanted, limit):
    """Bytes read from fd until `wanted` appears, the end, or `limit` seconds."""
    seen = b""
    deadline = time.monotonic() + limit
    while wanted not in seen:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the terminal's other side went away
            break
        if not chunk:
            break
        seen += chunk
    return seen


class OutOfMemoryMessageTest(unittest.TestCase):
    def test_with_terminal_prompts_and_waits_for_enter(self):
        for function in FUNCTIONS:
            with self.subTest(function=function):
                master, slave = os.openpty()
                try:
                    # A session of its own with the pseudo-terminal as its controlling
                    # terminal (/dev/tty); standard input stays a silent pipe.
                    stdin_read, stdin_write = os.pipe()
                    probe = subprocess.Popen(
                        [PROBE, function], stdin=stdin_read, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, start_new_session=True, pass_fds=(slave,),
                        preexec_fn=lambda: fcntl.ioctl(slave, termios.TIOCSCTTY, 0))
                    os.close(stdin_read)
                    os.close(slave)
                    slave = -1
                    shown = read_until(master, PROMPT, PATIENCE)
                    self.assertIn(PROMPT, shown)
                    # Still waiting: nothing on standard output, the process alive.
                    ready = select.select([probe.stdout], [], [], QUIET)[0]
                    self.assertEqual(ready, [], "returned before Enter")
                    self.assertIsNone(probe.poll(), "finished before Enter")
                    os.write(master, b"\n")
                    out, err = probe.communicate(timeout=PATIENCE)
                    os.close(stdin_write)
                    self.assertEqual(probe.returncode, 0)
                    self.assertEqual(out, b"status -10\n")
                    self.assertEqual(err, f"Error: {function}\n".encode())
                finally:
                    os.close(master)
                    if slave >= 0:
                        os.close(slave)

    def test_without_terminal_returns_without_prompt(self):
        for function in FUNCTIONS:
            with self.subTest(function=function):
                # No controlling terminal; a standard input that never delivers anything.
                stdin_read, stdin_write = os.pipe()
                try:
                    probe = subprocess.run(
                        [PROBE, function], stdin=stdin_read, capture_output=True,
                        start_new_session=True, timeout=PATIENCE)
                finally:
                    os.close(stdin_read)
                    os.close(stdin_write)
                self.assertEqual(probe.returncode, 0)
                self.assertEqual(probe.stdout, b"status -10\n")
                self.assertEqual(probe.stderr, f"Error: {function}\n".encode())


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main()
