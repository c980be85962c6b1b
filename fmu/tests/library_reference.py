"""The block library called as a master calls an FMU, for the comparisons
with the FMUs run in masters that others wrote: each communication step of
h makes round(h / dt) calls with the inputs of the step held over all of
them, and call n of the run is at start + n * dt, counted from the start of
the run, whatever the rounding of the master's communication points (what
the FMUs do): the library's own run at the same times. Needs no master."""

import ctypes
import math
import os
import shutil
import struct
import tempfile

DT = 1e-6
INPUTS = ["in_fr", "in_vref", "in_iL", "in_Vcc", "in_vc"]
OUTPUTS = ["out_uk", "out_ui", "out_rd", "out_e", "out_contador", "out_marker"]
START_INPUTS = (50.0, 0.0, 0.0, 400.0, 0.0)


def inputs_at(t):
    """The inputs the tests feed at time t: a 50 Hz reference, plant signals
    that follow it and a bus with ripple."""
    w = 2.0 * math.pi * 50.0 * t
    return (50.0, 311.0 * math.sin(w), 8.0 * math.sin(w + 0.3), 400.0 + 5.0 * math.cos(3.0 * w),
            290.0 * math.sin(w - 0.1))


def bits(x):
    return struct.pack("<d", float(x))


class Library:
    """A fresh controller: a private copy of the library, whose state
    starts as at load."""

    def __init__(self, path, start=0.0):
        self._dir = tempfile.mkdtemp(prefix="invctl-reference-")
        copy = os.path.join(self._dir, "libinvctl_reference.so")
        shutil.copyfile(path, copy)
        self._lib = ctypes.CDLL(copy)
        self._simuser = self._lib.simuser
        self._simuser.restype = None
        self._simuser.argtypes = [ctypes.c_double, ctypes.c_double,
                                  ctypes.POINTER(ctypes.c_double),
                                  ctypes.POINTER(ctypes.c_double)]
        self._in = (ctypes.c_double * 5)()
        self._out = (ctypes.c_double * 6)()
        self._start = start
        self._calls = 0

    def close(self):
        shutil.rmtree(self._dir, ignore_errors=True)

    def step(self, h, inputs):
        """One communication step; the outputs after it."""
        calls = max(1, round(h / DT))
        self._in[:] = [float(v) for v in inputs]
        for _ in range(calls):
            self._simuser(self._start + self._calls * DT, DT, self._in, self._out)
            self._calls += 1
        return tuple(self._out)


def first_difference(library_path, times, held_inputs, outputs, step=None):
    """Compares a master's rows with the library. times[n] are the
    communication points, held_inputs[n] the inputs held over the step from
    times[n], outputs[n] the outputs read at times[n] (row 0: before any
    step, the library's state at load, all 0). A master that writes a row
    only every few steps of a fixed `step` h, adding h to its time at each
    one, is followed through the steps between its rows. Returns None, or
    a line saying where the first bit differs."""
    library = Library(library_path, float(times[0]))
    try:
        for i, v in enumerate(outputs[0]):
            if bits(v) != bits(0.0):
                return f"row 0 (t = {times[0]!r}): {OUTPUTS[i]} = {v!r} before any step, not 0"
        t = float(times[0])
        for n in range(len(times) - 1):
            end = float(times[n + 1])
            while True:
                h = end - t if step is None else step
                expected = library.step(h, held_inputs[n])
                t = end if step is None else t + h
                if t >= end:
                    break
            if t != end:
                return f"row {n + 1}: t = {end!r} is no communication point of steps of {step!r}"
            for i, (got, want) in enumerate(zip(outputs[n + 1], expected)):
                if bits(got) != bits(want):
                    return (f"row {n + 1} (t = {end!r}): {OUTPUTS[i]} = {got!r}, "
                            f"the library's {want!r}")
        return None
    finally:
        library.close()
