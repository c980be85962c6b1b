#!/usr/bin/env python3
"""Writes the FMU state fuzzer's seed corpus (fuzz/corpus/fmu_state/).

Encodes serialised FMU states from the format's description (fmu/saved_state.cpp,
docs/fmu.md), independently of the FMU's own code: valid states in each
phase of the life cycle, and the faults a master could hand over. The
variables, their types and their start values are read from the FMI 2 model
description that the build writes (its tables: controller/signals.h,
controller/parameters.h, fmu/variables.h); give its path, or build the linux
preset first. Run it again after changing the format and commit the result.
"""

import pathlib
import struct
import sys
import xml.etree.ElementTree as ET

TAG = b"INVCTLFS"
VERSION = 2

ROOT = pathlib.Path(__file__).resolve().parent.parent
MODEL_DESCRIPTION = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else (
    ROOT / "build" / "linux" / "fmu" / "invctl-fmi2" / "modelDescription.xml")


def read_variables(path):
    """The variables in the model description's order, which is the body's
    (time is not in an FMI 2 description): (name, 'd' real or 'i' int32), and
    the start values it gives."""
    if not path.is_file():
        sys.exit(f"{path}: no model description; build the linux preset or give its path")
    variables, starts = [], {}
    for v in ET.parse(path).getroot().iter("ScalarVariable"):
        (kind,) = list(v)
        variables.append((v.get("name"), "d" if kind.tag == "Real" else "i"))
        if kind.get("start") is not None:
            starts[v.get("name")] = (float if kind.tag == "Real" else int)(kind.get("start"))
    return variables, starts


VARIABLES, STARTS = read_variables(MODEL_DESCRIPTION)

# A fresh instance: the start values, and the counting direction of a fresh
# controller state (+1), which a model description gives no local.
FRESH = dict(STARTS, direccion=1)
PHASES = {"instantiated": 0, "initialization": 1, "step": 2, "terminated": 3}


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def encode(values, tail, version, tag):
    v = dict(FRESH, **(values or {}))
    body = b"".join(struct.pack("<" + ("d" if kind == "d" else "i"), v.get(name, 0))
                    for name, kind in VARIABLES)
    body += tail
    head = tag + struct.pack("<II", version, len(body))
    return head + body + struct.pack("<Q", fnv1a(head + body))


def state(values=None, phase="instantiated", time=0.0, origin=0.0, calls=0, version=VERSION,
          tag=TAG):
    """Version 2: after the values, phase u32, the communication point, the
    origin of the controller's clock (call n at origin + n * dt) and the
    calls made, u64."""
    return encode(values, struct.pack("<IddQ", PHASES[phase], time, origin, calls), version, tag)


def state_v1(values=None, phase="instantiated", stepped=0, last_t=0.0, time=0.0):
    """Version 1, which FMUs wrote before the controller kept its own clock:
    after the values, phase u32, stepped u32, where the last step started
    and the communication point."""
    return encode(values, struct.pack("<IIdd", PHASES[phase], stepped, last_t, time), 1, TAG)


# A state 51 calls into the worked example, in step mode. The worked
# example's call k is at k * dt from k = 1: the clock counts from 0, and the
# next call is number 52, at 52 * dt.
RUNNING = {"in_vref": 155.5, "in_iL": 2.0, "in_vc": 100.0, "out_rd": 0.00031875,
           "out_e": -0.32122465836012865, "out_contador": 49.0, "vc": 100.0 / 311.0, "iL": 0.1,
           "ukp": -0.08000000000000002, "e": -0.32122465836012865, "ekm1": -0.32122465836012865,
           "ei": -0.1, "r": 0.5, "rd": 0.00031875, "rampa": 51e-6, "fr": 50.0, "Tr": 0.02,
           "Vcc": 400.0, "fn": 0.7775, "Ts": 1e-4, "Ncont": 100, "contador": 49,
           "direccion": -1}

SEEDS = {
    "fresh": state(),
    "in_initialization": state(phase="initialization"),
    "running_call_51": state(RUNNING, phase="step", time=52e-6, calls=52),
    "terminated": state(RUNNING, phase="terminated", time=52e-6, calls=52),
    "other_step_size": state(dict(RUNNING, dt=2e-6), phase="step", time=0.001002, calls=501),
    "started_late": state(RUNNING, phase="step", time=1000.000052, origin=1000.0, calls=52),
    "format_version_1": state_v1(RUNNING, phase="step", stepped=1, last_t=51e-6, time=52e-6),
    "bad_parameter_in_step_mode": state({"Vbase": 0.0}, phase="step"),
    "bad_parameter_before_initialization": state({"Vbase": -1.0}),
    "flag_out_of_range": state({"calculo_u": 2}, phase="step"),
    "direction_zero": state({"direccion": 0}, phase="step"),
    "unknown_phase": state(phase="step")[:-8],  # replaced below
    "other_version": state(version=3),
    "other_tag": state(tag=b"OTHERFMU"),
    "truncated": state()[:100],
    "header_only": state()[:16],
}
# A valid checksum over an out-of-range phase.
_raw = bytearray(state(phase="step"))
_raw[-8 - 28:-8 - 24] = struct.pack("<I", 7)
_raw[-8:] = struct.pack("<Q", fnv1a(bytes(_raw[:-8])))
SEEDS["unknown_phase"] = bytes(_raw)
_flipped = bytearray(state(RUNNING, phase="step", time=52e-6, calls=52))
_flipped[40] ^= 0x01
SEEDS["one_bit_flipped"] = bytes(_flipped)

if __name__ == "__main__":
    folder = pathlib.Path(__file__).resolve().parent / "corpus" / "fmu_state"
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (folder / name).write_bytes(data)
    print(f"{len(SEEDS)} seeds in {folder}, a valid state is {len(state())} bytes")
