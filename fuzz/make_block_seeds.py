#!/usr/bin/env python3
"""Writes the block fuzzer's seed corpus (fuzz/corpus/block/).

Each seed is a short, readable scenario in the input format described at the
top of block_fuzz_target.cpp; libFuzzer mutates from there. Run it again after
changing the format and commit the result.
"""

import pathlib
import struct

# Field bits of a record's mask.
T, DT, FREQ, VREF, IL, VDC, VC = (1 << i for i in range(7))

# Selector bytes: entries of the fields' own tables and of the edge values.
STEP = {"1us": 0, "3us": 1, "50us": 2, "100us": 3, "200us": 4, "0": 5, "-0": 6, "1ns": 7,
        "30us": 13, "-1us": 16, "int32_edge": 21, "below_int32_edge": 22}
EDGE = {"0": 0x40, "-0": 0x41, "inf": 0x42, "-inf": 0x43, "nan": 0x44, "snan": 0x46,
        "subnormal": 0x49, "max": 0x4E}
WORKED = 0  # an input's own worked value
TIME = {"0.08": 5, "just_before_0.08": 6}


def raw(value):
    return bytes([0x80]) + struct.pack("<d", value)


def calls(count, mask=0, values=b"", hold_time=False):
    """A record making `count` calls after setting the fields in `mask`."""
    flags = 4 if hold_time else 0
    if count == 1:
        head = bytes([0 | flags])
    elif count <= 256:
        head = bytes([1 | flags, count - 1])
    else:
        head = bytes([2 | flags]) + struct.pack("<H", count - 1)
    return head + bytes([mask]) + values


def fast_forward(distance):
    return bytes([3, distance])


SEEDS = {
    # Plain, sampling and computing calls of the worked example.
    "worked_example_1us": calls(600),
    "odd_step_count_3us": calls(200, DT, bytes([STEP["3us"]])),
    "peak_1_at_50us": calls(20, DT, bytes([STEP["50us"]])),
    "peak_1_at_30us": calls(20, DT, bytes([STEP["30us"]])),
    # Every step count from 100 down to 3, one after another.
    "whole_microsecond_steps": b"".join(calls(80, DT, bytes([0x1F + us])) for us in range(1, 33)),
    # Steps that never sample, one after another.
    "steps_without_sampling": b"".join(
        calls(10, DT, bytes([STEP[s]])) for s in ("100us", "200us", "0", "-0", "-1us", "1ns"))
    + calls(10, DT, bytes([EDGE["nan"]])) + calls(10, DT, bytes([EDGE["subnormal"]])),
    # Peaks that move while counting down: an extra sampling instant at 3 us,
    # then a peak of 0 that sends the counter below zero for good.
    "peak_changes_counting_down": calls(75) + calls(30, DT, bytes([STEP["3us"]]))
    + calls(40, DT, bytes([STEP["1us"]])) + calls(30, DT, bytes([STEP["200us"]])),
    # Step counts at the ends of the int32 range.
    "step_counts_at_int32_edges": calls(40, DT, bytes([STEP["int32_edge"]]))
    + calls(40, DT, bytes([STEP["below_int32_edge"]])),
    # The counter wraps from the largest int32 to the smallest ...
    "counter_wraps_upwards": calls(5, DT, bytes([STEP["200us"]])) + fast_forward(3) + calls(10),
    # ... and, below zero for good, from the smallest to the largest.
    "counter_wraps_downwards": calls(75) + calls(30, DT, bytes([STEP["200us"]]))
    + fast_forward(2) + calls(10),
    # Inputs that make the divisions meaningless.
    "zero_bus_and_frequency": calls(120, VDC, bytes([EDGE["0"]]))
    + calls(120, FREQ | VDC, bytes([EDGE["-0"], WORKED])),
    "non_finite_signals": calls(
        120, FREQ | VREF | IL | VDC | VC,
        bytes([EDGE["inf"], EDGE["nan"], EDGE["-inf"], EDGE["snan"], EDGE["max"]])),
    "soft_start_end": calls(3, T, bytes([TIME["just_before_0.08"]]))
    + calls(60, T, bytes([TIME["0.08"]])) + calls(60, T, raw(float("nan")), hold_time=True),
    "raw_bit_patterns": calls(60, DT | VC, raw(5e-324) + raw(-1e-310)) + calls(60, DT, raw(1e-6)),
}


def main():
    directory = pathlib.Path(__file__).resolve().parent / "corpus" / "block"
    directory.mkdir(parents=True, exist_ok=True)
    for stale in directory.iterdir():
        stale.unlink()
    for name, data in SEEDS.items():
        (directory / name).write_bytes(data)
    print(f"{len(SEEDS)} seeds written to {directory}")


if __name__ == "__main__":
    main()
