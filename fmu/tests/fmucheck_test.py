"""The FMI 2 FMU in the FMU Compliance Checker (fmuCheck, on the FMI
Library), as its users run it: no options, a finer step, and an input file
of 1 us rows. Each run exits 0 with no error or warning but the checker's
note on a fixed step, and every row of its output CSV is the library's own run
(call n at n * dt) with the inputs held over each step (library_reference.py).

INVCTL_FMUCHECK_PATH names the file holding the checker's path (what
../shared/fmi-masters/build-fmucheck.sh prints), INVCTL_FMU2 the .fmu
archive, INVCTL_LIBRARY the block library."""

import csv
import io
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from library_reference import DT, INPUTS, OUTPUTS, START_INPUTS, first_difference, inputs_at  # noqa: E402

with open(os.environ["INVCTL_FMUCHECK_PATH"], encoding="utf-8") as path_file:
    CHECKER = path_file.read().strip()
FMU = os.environ["INVCTL_FMU2"]
LIBRARY = os.environ["INVCTL_LIBRARY"]

# What the checker says of every FMU without a variable step: its last step
# may end past the stop time.
FIXED_STEP_NOTE = "FMU does not support variable communication stepsize"


def write_input_file(path, stop_time):
    """Rows of 1 us, time = k * dt: a 50 Hz reference, plant signals that
    follow it and a bus with ripple."""
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(",".join(["time"] + INPUTS) + "\n")
        for k in range(int(round(stop_time / DT)) + 1):
            t = k * DT
            row = (t, *inputs_at(t))
            f.write(",".join(repr(v) for v in row) + "\n")


class FmuCheck(unittest.TestCase):
    def run_checker(self, *options):
        run = subprocess.run([CHECKER, *options, FMU], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        complaints = [line for line in run.stderr.splitlines()
                      if ("[WARNING]" in line or "[ERROR]" in line or "[FATAL]" in line)
                      and FIXED_STEP_NOTE not in line]
        self.assertEqual(complaints, [], run.stderr)
        self.assertIn("FMU reported:\n\t0 warning(s) and error(s)", run.stderr)
        self.assertIn("0 Error(s)", run.stderr)
        return run

    def compare(self, table, stop_time, step=None):
        rows = list(csv.DictReader(io.StringIO(table)))
        times = [float(r["time"]) for r in rows]
        outputs = [tuple(float(r[name]) for name in OUTPUTS) for r in rows]
        if INPUTS[0] in rows[0]:
            # Read back after each step: row n + 1 holds step n's inputs.
            held = [tuple(float(r[name]) for name in INPUTS) for r in rows[1:]]
        else:
            held = [START_INPUTS] * (len(rows) - 1)
        self.assertIsNone(first_difference(LIBRARY, times, held, outputs, step))
        self.assertGreaterEqual(times[-1], stop_time * (1 - 1e-9))
        return rows

    def test_no_options_runs_the_default_experiment(self):
        # The default experiment's 0.2 s in the checker's 500 steps of
        # 0.2 / 500 = 400 us each (its rows are at most 500: one step has
        # none).
        run = self.run_checker()
        rows = self.compare(run.stdout, 0.2, step=0.2 / 500)
        self.assertEqual(round((float(rows[1]["time"]) - float(rows[0]["time"])) / DT), 400)

    def test_a_step_of_1us_to_10ms(self):
        # 10 000 steps; the checker writes a row every 20 of them.
        run = self.run_checker("-h", "1e-6", "-s", "0.01")
        self.compare(run.stdout, 0.01, step=1e-6)

    def test_an_input_file_of_1us_rows(self):
        with tempfile.TemporaryDirectory(prefix="invctl-fmucheck-") as scratch:
            inputs = os.path.join(scratch, "in.csv")
            write_input_file(inputs, 0.01)
            # At the checker's own step for 10 ms, 20 us: 20 controller calls
            # a step, each step's inputs those of its start. -n 0 writes a
            # row after every step, -f the inputs too, as the FMU holds them.
            run = self.run_checker("-i", inputs, "-s", "0.01", "-n", "0", "-f")
            rows = self.compare(run.stdout, 0.01)
            self.assertEqual(round((float(rows[1]["time"]) - float(rows[0]["time"])) / DT), 20)
            # The inputs the checker set are the file's, at each step's start.
            for n in range(1, len(rows), 37):
                t = float(rows[n - 1]["time"])
                self.assertAlmostEqual(float(rows[n]["in_vref"]), inputs_at(t)[1], delta=1e-6)


if __name__ == "__main__":
    unittest.main()
