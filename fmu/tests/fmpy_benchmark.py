"""The FMUs' cost in FMPy: simulate_fmu over 50 000 communication steps of
1 us (0.05 s) with an input signal of 1 us rows, each FMU in turn in one
run, timed with timeit; prints each one's best time and FMI 3's against
FMI 2's (the target: at most 1.5 times).

  cmake --build --preset linux --target fmpy_benchmark

INVCTL_FMU2 and INVCTL_FMU3 name the .fmu archives."""

import argparse
import os
import sys
import timeit

from fmpy import simulate_fmu

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fmpy_test import plant_signals  # noqa: E402
from library_reference import DT  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=50000, help="communication steps of 1 us")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each FMU, interleaved")
    args = parser.parse_args()
    stop_time = args.steps * DT
    signals = plant_signals(stop_time)
    fmus = {2: os.environ["INVCTL_FMU2"], 3: os.environ["INVCTL_FMU3"]}
    best = {2: float("inf"), 3: float("inf")}
    for _ in range(args.repeat):
        for version, fmu in fmus.items():
            seconds = timeit.timeit(
                lambda: simulate_fmu(fmu, stop_time=stop_time, output_interval=DT, input=signals),
                number=1)
            best[version] = min(best[version], seconds)
    for version in (2, 3):
        print(f"FMI {version}: {args.steps} steps in {best[version]:.3f} s "
              f"({best[version] / args.steps * 1e6:.1f} us a step), best of {args.repeat}")
    print(f"FMI 3 / FMI 2: {best[3] / best[2]:.2f} (target: at most 1.5)")


if __name__ == "__main__":
    main()
