// What callgrind watches when it counts the instructions of one block call:
// loads a step-entry library by path, as a simulator does, and calls its
// `simuser` through the resolved pointer for whole carrier periods from load,
// at dt = 1 us with the worked example's constant inputs.
//
// Usage: count_instructions_driver LIBRARY PERIODS
// Prints "calls N" and "off-schedule M" on stdout, M being the calls whose
// sampling marker out[5] disagrees with the kind they were counted as (0 for
// the block; the baseline never marks), and "simuser ADDRESS" where the
// function was loaded. Exits non-zero when the library
// cannot be used.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "support/library.h"

namespace {

constexpr double step = 1e-6;
constexpr long calls_per_period = 100;  // trunc(100 us / 1 us)
constexpr long calls_per_half_period = calls_per_period / 2;

// One caller per kind of call, so that callgrind's call graph tells the cost
// of the block's calls of each kind apart: at 1 us, calls 50, 100, 150, ...
// sample and the call after each of them computes. Kept out of line and
// unmerged (GCC would otherwise fold the three identical bodies into one).
#if defined(__GNUC__) && !defined(__clang__)
#  define INVCTL_SEPARATE_CALLER __attribute__((noipa))
#else
#  define INVCTL_SEPARATE_CALLER __attribute__((noinline))
#endif
#define INVCTL_CALLER(name)                                                               \
  INVCTL_SEPARATE_CALLER void name(invctl_simuser_fn simuser, double t, const double* in, \
                                   double* out) {                                         \
    simuser(t, step, in, out);                                                            \
  }
INVCTL_CALLER(plain_call)
INVCTL_CALLER(sampling_call)
INVCTL_CALLER(computing_call)
#undef INVCTL_CALLER

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY PERIODS\n", argv[0]);
        return 2;
    }
    const long periods = std::strtol(argv[2], nullptr, 10);
    if (periods <= 0) {
        std::fprintf(stderr, "PERIODS must be a positive number, not '%s'\n", argv[2]);
        return 2;
    }
    try {
        const auto library = invctl::test::load_library(argv[1]);
        const invctl_simuser_fn simuser = library.simuser();
        // 50 Hz, 155.5 V reference, 2 A, 400 V bus, 100 V on the capacitor.
        const double in[INVCTL_NUM_INPUTS] = {50.0, 155.5, 2.0, 400.0, 100.0};
        double out[INVCTL_NUM_OUTPUTS] = {};
        const long calls = periods * calls_per_period;
        long off_schedule = 0;
        for (long k = 1; k <= calls; ++k) {
            const double t = static_cast<double>(k) * step;
            const long position = k % calls_per_half_period;
            if (position == 0) {
                sampling_call(simuser, t, in, out);
            } else if (position == 1 && k > 1) {
                computing_call(simuser, t, in, out);
            } else {
                plain_call(simuser, t, in, out);
            }
            if ((out[5] == INVCTL_MARKER_HEIGHT) != (position == 0)) ++off_schedule;
        }
        // Where simuser was loaded, for counting under an emulator
        // (count_instructions_qemu.sh).
        std::printf("calls %ld\noff-schedule %ld\nsimuser %p\n", calls, off_schedule,
                    reinterpret_cast<void*>(simuser));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
