"""The FMUs in FMPy, a master the project did not write, as its users run
it: its validation, simulate_fmu at its defaults and at finer output
intervals, and its low-level API. Every output is compared bit for bit with
the library's own run (call n at n * dt) with the inputs that the master
held over each communication step (library_reference.py).

Run by ctest with the python that ../shared/fmi-masters/setup-fmpy.sh
prints; INVCTL_FMU2 and INVCTL_FMU3 name the .fmu archives, INVCTL_LIBRARY
the block library."""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from fmpy import extract, read_model_description, simulate_fmu
from fmpy.fmi2 import FMU2Slave
from fmpy.fmi3 import FMU3Slave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from library_reference import DT, INPUTS, OUTPUTS, START_INPUTS, bits, first_difference, inputs_at, Library  # noqa: E402

LIBRARY = os.environ["INVCTL_LIBRARY"]
FMUS = {2: os.environ["INVCTL_FMU2"], 3: os.environ["INVCTL_FMU3"]}


def plant_signals(stop_time):
    """Inputs at rows of 1 us up to stop_time, time = k * dt: a 50 Hz
    reference, plant signals that follow it and a bus with ripple."""
    n = int(round(stop_time / DT)) + 1
    t = np.arange(n) * DT
    w = 2.0 * np.pi * 50.0 * t
    signals = np.zeros(n, dtype=[("time", np.float64)] + [(name, np.float64) for name in INPUTS])
    signals["time"] = t
    signals["in_fr"] = 50.0
    signals["in_vref"] = 311.0 * np.sin(w)
    signals["in_iL"] = 8.0 * np.sin(w + 0.3)
    signals["in_Vcc"] = 400.0 + 5.0 * np.cos(3.0 * w)
    signals["in_vc"] = 290.0 * np.sin(w - 0.1)
    return signals


def held_inputs(result, signals):
    """The inputs held over each step of a simulate_fmu result: read back
    after the step (the recorder samples after doStep), so row n + 1's are
    step n's. Checked against the signals at the step's start, so that a
    master that fed the FMU other rows cannot pass."""
    names = result.dtype.names
    if "in_fr" not in names:
        return [START_INPUTS] * (len(result) - 1)
    held = [tuple(float(row[name]) for name in INPUTS) for row in result[1:]]
    if signals is not None:
        for name in INPUTS:
            want = np.interp(result["time"][:-1], signals["time"], signals[name])
            got = result[name][1:]
            worst = float(np.max(np.abs(got - want)))
            if not worst <= 1e-6 * 400.0:
                raise AssertionError(f"{name} was fed {worst} off the signal")
    return held


class Simulate(unittest.TestCase):
    """simulate_fmu as a user calls it."""

    def check(self, version, **options):
        signals = options.get("input")
        result = simulate_fmu(FMUS[version], **options)
        times = [float(t) for t in result["time"]]
        outputs = [tuple(float(row[name]) for name in OUTPUTS) for row in result]
        fault = first_difference(LIBRARY, times, held_inputs(result, signals), outputs)
        self.assertIsNone(fault, f"FMI {version}, {options.keys()}")
        return result

    def test_defaults_run_the_default_experiment_in_steps_of_k_dt(self):
        for version in (2, 3):
            with self.subTest(version=version):
                result = self.check(version)
                # The default experiment, 0.2 s; FMPy doubles the step from
                # 1 us until there are at most 1000 steps: 256 us.
                h = float(result["time"][1] - result["time"][0])
                self.assertEqual(round(h / DT), 256)
                self.assertGreater(float(result["time"][-1]), 0.2 - h)
                self.assertEqual(float(np.max(result["out_marker"])), 50.0)

    def test_defaults_with_an_input_signal(self):
        signals = plant_signals(0.2)
        for version in (2, 3):
            with self.subTest(version=version):
                result = self.check(version, input=signals, output=OUTPUTS + INPUTS)
                self.assertNotEqual(float(np.max(np.abs(result["out_rd"]))), 0.0)

    def test_output_intervals_of_1us_and_10us(self):
        for interval, stop_time in ((1e-6, 0.05), (1e-5, 0.2)):
            signals = plant_signals(stop_time)
            for version in (2, 3):
                with self.subTest(version=version, interval=interval):
                    result = self.check(version, input=signals, output=OUTPUTS + INPUTS,
                                        output_interval=interval, stop_time=stop_time)
                    self.assertEqual(len(result), int(round(stop_time / interval)) + 1)


class Validate(unittest.TestCase):
    def test_a_master_reads_continuous_inputs_outputs_of_no_input_and_the_experiment(self):
        # What FMPy makes of the model descriptions: the inputs continuous
        # (so no time events at every changed sample), the outputs
        # depending on no input (no algebraic loop), the default experiment
        # and FMI 3's fixed internal step.
        for version in (2, 3):
            with self.subTest(version=version):
                md = read_model_description(FMUS[version])
                variables = {v.name: v for v in md.modelVariables}
                for name in INPUTS:
                    self.assertEqual(variables[name].variability, "continuous", name)
                self.assertEqual([(o.variable.name, o.dependencies) for o in md.outputs],
                                 [(name, []) for name in OUTPUTS])
                experiment = md.defaultExperiment
                self.assertEqual((float(experiment.startTime), float(experiment.stopTime),
                                  float(experiment.stepSize)), (0.0, 0.2, DT))
                if version == 3:
                    self.assertEqual(float(md.coSimulation.fixedInternalStepSize), DT)

    def test_fmpy_validate_finds_no_problem(self):
        for version in (2, 3):
            with self.subTest(version=version):
                run = subprocess.run([sys.executable, "-m", "fmpy", "validate", FMUS[version]],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertIn("No problems found", run.stdout)


class Slave:
    """One instance through FMPy's low-level classes, either version."""

    def __init__(self, version, directory, name):
        md = read_model_description(directory)
        self.version = version
        cls = FMU2Slave if version == 2 else FMU3Slave
        self.fmu = cls(guid=md.guid, unzipDirectory=directory,
                       modelIdentifier=md.coSimulation.modelIdentifier, instanceName=name)
        self.vr = {v.name: v.valueReference for v in md.modelVariables}
        self.inputs = [self.vr[n] for n in INPUTS]
        self.outputs = [self.vr[n] for n in OUTPUTS]
        self.fmu.instantiate()

    def initialize(self):
        if self.version == 2:
            self.fmu.setupExperiment(startTime=0.0)
            self.fmu.enterInitializationMode()
        else:
            self.fmu.enterInitializationMode(startTime=0.0)
        self.fmu.exitInitializationMode()

    def set(self, vrs, values):
        (self.fmu.setReal if self.version == 2 else self.fmu.setFloat64)(vrs, list(values))

    def get(self, vrs):
        return tuple((self.fmu.getReal if self.version == 2 else self.fmu.getFloat64)(vrs))

    def step(self, t, h, inputs):
        self.set(self.inputs, inputs)
        self.fmu.doStep(t, h)
        return self.get(self.outputs)

    def get_state(self):
        return self.fmu.getFMUstate() if self.version == 2 else self.fmu.getFMUState()

    def set_state(self, state):
        (self.fmu.setFMUstate if self.version == 2 else self.fmu.setFMUState)(state)

    def free_state(self, state):
        (self.fmu.freeFMUstate if self.version == 2 else self.fmu.freeFMUState)(state)

    def serialize(self, state):
        return (self.fmu.serializeFMUstate if self.version == 2 else self.fmu.serializeFMUState)(state)

    def deserialize(self, data):
        if self.version == 2:
            return self.fmu.deSerializeFMUstate(data)
        return self.fmu.deserializeFMUState(data)

    def close(self):
        self.fmu.freeInstance()


# Communication steps of k = 10 controller steps, as a master has them: the
# points n * h, the step the difference of two.
K = 10


def point(n):
    return n * (K * DT)


def library_run(steps):
    library = Library(LIBRARY)
    try:
        return [library.step(point(n + 1) - point(n), inputs_at(point(n)))
                for n in range(steps)]
    finally:
        library.close()


class LowLevel:
    """FMPy's FMU2Slave and FMU3Slave: states, reset, two instances, a get
    after a set. Made a test case once per version below."""

    STEPS = 3000
    VERSION = None

    @classmethod
    def setUpClass(cls):
        cls.expected = library_run(cls.STEPS)
        cls.scratch = tempfile.TemporaryDirectory(prefix="invctl-fmpy-")
        cls.directory = extract(FMUS[cls.VERSION], cls.scratch.name)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def slave(self, name):
        slave = Slave(self.VERSION, self.directory, name)
        self.addCleanup(slave.close)
        return slave

    def run_steps(self, slave, first, last):
        for n in range(first, last):
            out = slave.step(point(n), point(n + 1) - point(n), inputs_at(point(n)))
            self.assertEqual([bits(v) for v in out], [bits(v) for v in self.expected[n]],
                             f"FMI {slave.version}, step {n}")

    def test_a_saved_state_restored_runs_again_as_the_library(self):
        slave = self.slave("saved")
        slave.initialize()
        self.run_steps(slave, 0, 1234)
        state = slave.get_state()
        self.run_steps(slave, 1234, self.STEPS)
        slave.set_state(state)
        slave.free_state(state)
        self.run_steps(slave, 1234, self.STEPS)

    def test_a_serialised_state_continues_in_a_fresh_instance(self):
        source = self.slave("source")
        source.initialize()
        self.run_steps(source, 0, 777)
        state = source.get_state()
        data = source.serialize(state)
        source.free_state(state)
        fresh = self.slave("fresh")
        state = fresh.deserialize(data)
        fresh.set_state(state)
        fresh.free_state(state)
        self.run_steps(fresh, 777, self.STEPS)

    def test_reset_gives_a_fresh_instance(self):
        slave = self.slave("reset")
        slave.initialize()
        self.run_steps(slave, 0, 999)
        slave.fmu.terminate()
        slave.fmu.reset()
        slave.initialize()
        self.run_steps(slave, 0, self.STEPS)

    def test_two_instances_at_once(self):
        a = self.slave("a")
        b = self.slave("b")
        a.initialize()
        b.initialize()
        self.run_steps(a, 0, 500)
        for n in range(self.STEPS - 500):
            self.run_steps(a, 500 + n, 501 + n)
            self.run_steps(b, n, n + 1)

    def test_a_get_after_a_set_in_step_mode(self):
        slave = self.slave("get")
        slave.initialize()
        self.run_steps(slave, 0, 600)
        inputs = inputs_at(point(600))
        slave.set(slave.inputs, inputs)
        self.assertEqual([bits(v) for v in slave.get(slave.outputs)],
                         [bits(v) for v in self.expected[599]])
        self.assertEqual(slave.get(slave.inputs), inputs)
        self.run_steps(slave, 600, self.STEPS)


class LowLevelFmi2(LowLevel, unittest.TestCase):
    VERSION = 2


class LowLevelFmi3(LowLevel, unittest.TestCase):
    VERSION = 3


if __name__ == "__main__":
    unittest.main()
