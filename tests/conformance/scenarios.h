// The recorded scenarios of the cross-platform conformance check. Their
// inputs are built with IEEE-754 +, -, * and / only (no sin, cos or other
// libm call, whose last bits differ between C runtimes), so every platform
// feeds the block the same bits.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace invctl::conformance {

// One call of simuser as the simulator makes it.
struct Call {
    double t;
    double dt;
    std::array<double, 5> in;
};

struct Scenario {
    std::string name;  // one word: it leads each line of the recording
    std::vector<Call> calls;
};

// 120 000 calls at 1 us: a 50 Hz, 311 V sinusoidal reference through the end
// of the soft start, a capacitor voltage and inductor current that follow it
// with some noise, and a DC bus that rides a 100 Hz ripple, sags and rises.
Scenario long_sinusoidal_run();

// Segments of different steps, one after another in one run, so that the
// carrier's peak changes under the counter in every way it can: counting up
// with the new peak above or below the counter; counting down with it at,
// above, between the counter and 0, at 0 or negative; and zero, NaN and
// negative steps, a step with a peak of 1 and one with an odd step count.
Scenario changing_step_segments();

// Zeros of both signs, NaNs (quiet, negative, with a payload, signalling),
// infinities, subnormals, the largest and smallest normal doubles and other
// extremes in every input and in t, at a step that samples in every call.
Scenario extreme_inputs();

// The same kinds of extremes in dt, and steps whose quotient 100 us / dt
// lies at the ends of the int32 range, held for a few calls each. A separate
// run from extreme_inputs: a wild step stops the carrier for good, and then
// no input would be sampled any more.
Scenario extreme_steps();

// All of the above, in the order of the recording; each runs on a freshly
// loaded library.
std::vector<Scenario> all_scenarios();

}  // namespace invctl::conformance
