#!/usr/bin/env python3
"""The Python example's ctypes wrapper: outputs come back as values, and a negative status
raises ZtdevError with the status and its name. Run against the simulated card kit."""
import ctypes
import os
import unittest

os.environ["ZTSIM_CARDS"] = "2,3,0,0,0"
from ztdev import Ztdev, ZtdevError  # noqa: E402


class Wrapper(unittest.TestCase):
    zt = Ztdev()

    def test_outputs_are_returned(self):
        self.assertEqual([self.zt.card_number(t) for t in range(5)], [2, 3, 0, 0, 0])
        self.assertEqual(self.zt.type_from_index(4), (1, 2))
        self.assertEqual(self.zt.error_string(-8), "ZT_NO_CARD_FOUND")

    def test_negative_status_raises_with_its_name(self):
        cases = [
            (lambda: self.zt.type_from_index(6), "ZTDevGetTypeFromIndex", -8, "ZT_NO_CARD_FOUND"),
            (lambda: self.zt.func_addr(0, "GetDriverVersion"), "ZTDevGetFuncAddr", -6,
             "ZT_OPEN_DRIVER_FAILED"),
            (lambda: self.zt.fill_static_mem(0, 1, 0), "ZTDevFillStaticMem", -6,
             "ZT_OPEN_DRIVER_FAILED"),
        ]
        for call, function, status, name in cases:
            with self.subTest(function=function):
                with self.assertRaises(ZtdevError) as caught:
                    call()
                self.assertEqual((caught.exception.function, caught.exception.status,
                                  caught.exception.name), (function, status, name))
                self.assertIn(name, str(caught.exception))

    def test_driver_functions_and_a_simulated_failure(self):
        self.zt.open_driver(1)
        try:
            self.assertNotEqual(self.zt.func_addr(1, "FillTestPattern", type_name_first=False), 0)
            with self.assertRaises(ZtdevError) as caught:
                self.zt.func_addr(1, "FillTestPattern")
            self.assertEqual(caught.exception.name, "ZT_NOT_SUPPORT_INTERFACE")
            os.environ["ZTSIM_FAIL"] = "RvxStaticMemUnlock"
            try:
                block = self.zt.lock_static_mem(16)
                self.assertTrue(block.lockedAddress)
                with self.assertRaises(ZtdevError) as caught:
                    self.zt.unlock_static_mem(block)
                self.assertEqual(caught.exception.status, -30)
            finally:
                del os.environ["ZTSIM_FAIL"]
            self.zt.unlock_static_mem(block)
            with self.assertRaises(ZtdevError):
                self.zt.unlock_static_mem(block)
        finally:
            self.zt.close_driver(1)


if __name__ == "__main__":
    unittest.main(verbosity=1)
