#!/usr/bin/env python3
"""Writes the FMU state fuzzer's seed corpus (fuzz/corpus/fmu_state/).

Encodes serialised FMU states from the format's description (fmu/instance.cpp,
docs/fmu.md), independently of the FMU's own code: valid states in each
phase of the life cycle, and the faults a master could hand over. Run it
again after changing the format and commit the result.
"""

import pathlib
import struct

TAG = b"INVCTLFS"
VERSION = 1

# The variables in table order (time excluded): (name, 'd' real or 'i' int32).
VARIABLES = (
    [(n, "d") for n in ("in_fr", "in_vref", "in_iL", "in_Vcc", "in_vc")]
    + [(n, "d") for n in ("out_uk", "out_ui", "out_rd", "out_e", "out_contador", "out_marker")]
    + [(n, "d") for n in ("Vbase", "Ibase", "KiT", "Kp", "fc", "Tiempo", "dt")]
    + [(n, "d") for n in ("vc", "iL", "uk", "ui", "ukp", "uikm1", "e", "ei", "ekm1", "r", "rd",
                          "rampa", "fr", "Tr", "Vcc", "fn", "Ts")]
    + [("Ncont", "i"), ("muestra", "d"), ("contador", "i"), ("calculo_u", "i"),
       ("muestreo", "i"), ("direccion", "i")]
)

FRESH = {
    "in_fr": 50.0, "in_Vcc": 400.0, "Vbase": 311.0, "Ibase": 20.0, "KiT": 0.1275, "Kp": 0.8,
    "fc": 10000.0, "Tiempo": 4.0, "dt": 1e-6, "direccion": 1,
}
PHASES = {"instantiated": 0, "initialization": 1, "step": 2, "terminated": 3}


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def state(values=None, phase="instantiated", stepped=0, last_t=0.0, time=0.0, version=VERSION,
          tag=TAG):
    v = dict(FRESH, **(values or {}))
    body = b"".join(struct.pack("<" + ("d" if kind == "d" else "i"), v.get(name, 0))
                    for name, kind in VARIABLES)
    body += struct.pack("<IIdd", PHASES[phase], stepped, last_t, time)
    head = tag + struct.pack("<II", version, len(body))
    return head + body + struct.pack("<Q", fnv1a(head + body))


# A state 51 calls into the worked example, in step mode.
RUNNING = {"in_vref": 155.5, "in_iL": 2.0, "in_vc": 100.0, "out_rd": 0.00031875,
           "out_e": -0.32122465836012865, "out_contador": 49.0, "vc": 100.0 / 311.0, "iL": 0.1,
           "ukp": -0.08000000000000002, "e": -0.32122465836012865, "ekm1": -0.32122465836012865,
           "ei": -0.1, "r": 0.5, "rd": 0.00031875, "rampa": 51e-6, "fr": 50.0, "Tr": 0.02,
           "Vcc": 400.0, "fn": 0.7775, "Ts": 1e-4, "Ncont": 100, "contador": 49,
           "direccion": -1}

SEEDS = {
    "fresh": state(),
    "in_initialization": state(phase="initialization"),
    "running_call_51": state(RUNNING, phase="step", stepped=1, last_t=51e-6, time=52e-6),
    "terminated": state(RUNNING, phase="terminated", stepped=1, last_t=51e-6, time=52e-6),
    "other_step_size": state(dict(RUNNING, dt=2e-6), phase="step", stepped=1, last_t=0.001,
                             time=0.001002),
    "bad_parameter_in_step_mode": state({"Vbase": 0.0}, phase="step"),
    "bad_parameter_before_initialization": state({"Vbase": -1.0}),
    "flag_out_of_range": state({"calculo_u": 2}, phase="step"),
    "direction_zero": state({"direccion": 0}, phase="step"),
    "unknown_phase": state(phase="step")[:-8],  # replaced below
    "other_version": state(version=2),
    "other_tag": state(tag=b"OTHERFMU"),
    "truncated": state()[:100],
    "header_only": state()[:16],
}
# A valid checksum over an out-of-range phase.
_raw = bytearray(state(phase="step"))
_raw[-8 - 24:-8 - 20] = struct.pack("<I", 7)
_raw[-8:] = struct.pack("<Q", fnv1a(bytes(_raw[:-8])))
SEEDS["unknown_phase"] = bytes(_raw)
_flipped = bytearray(state(RUNNING, phase="step", stepped=1, last_t=51e-6, time=52e-6))
_flipped[40] ^= 0x01
SEEDS["one_bit_flipped"] = bytes(_flipped)

if __name__ == "__main__":
    folder = pathlib.Path(__file__).resolve().parent / "corpus" / "fmu_state"
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (folder / name).write_bytes(data)
    print(f"{len(SEEDS)} seeds in {folder}, a valid state is {len(state())} bytes")
