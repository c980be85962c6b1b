// The law in an interrupt at each sampling instant, the carrier counted
// outside it (as firmware runs the block on a processor with a PWM timer),
// gives simuser's outputs bit for bit at every step of a closed loop: the
// split is exact, so firmware built from it can be held to the library's
// run.

#include "engine/interrupt_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engine/simulation.h"

namespace simhost {
namespace {

// Every output of every step, as bits.
struct OutputTrace {
    std::vector<std::uint64_t> bits;
    void observe(const StepView& s) {
        for (int i = 0; i < INVCTL_NUM_OUTPUTS; ++i) {
            std::uint64_t b;
            std::memcpy(&b, &s.out[i], sizeof b);
            bits.push_back(b);
        }
    }
};

struct SplitCase {
    const char* name;
    TimeGrid grid;
    CircuitSetup circuit;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

CircuitSetup with_load_step() {
    CircuitSetup c;
    c.load_steps.push_back({0.1, 20.0});
    return c;
}
CircuitSetup with_bus_step(double volts) {
    CircuitSetup c;
    c.vdc_steps.push_back({0.05, volts});
    return c;
}
CircuitSetup average() {
    CircuitSetup c;
    c.model = BridgeModel::average;
    return c;
}

class InterruptSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(InterruptSplit, GivesTheLibrarysOutputsAtEveryStep) {
    const SplitCase& c = GetParam();
    ControllerBlock whole;
    OutputTrace expected;
    run_closed_loop(c.circuit, c.grid, whole, RunControl{}, expected);

    InProcessTarget target;
    InterruptBlock split(target, c.grid, Reference{c.circuit.frequency, c.circuit.amplitude});
    OutputTrace got;
    run_closed_loop(c.circuit, c.grid, split, RunControl{}, got);

    ASSERT_EQ(got.bits.size(), expected.bits.size());
    for (std::size_t k = 0; k < got.bits.size(); ++k) {
        ASSERT_EQ(got.bits[k], expected.bits[k])
            << "step " << k / INVCTL_NUM_OUTPUTS << ", out[" << k % INVCTL_NUM_OUTPUTS << "]";
    }
}

// The default run, a load and a bus step (the bus scaling is that of the
// instant a result is applied), a bus too low for the reference (the loop
// saturating the bridge),
// the average bridge, and steps of 2.5 us and 25 us (a carrier of 40 and of 4
// steps: the sampling instants two steps apart).
INSTANTIATE_TEST_SUITE_P(
    , InterruptSplit,
    ::testing::Values(SplitCase{"DefaultRun", TimeGrid{}, CircuitSetup{}},
                      SplitCase{"LoadStep", TimeGrid{}, with_load_step()},
                      SplitCase{"BusStep", TimeGrid{}, with_bus_step(350.0)},
                      SplitCase{"BusBelowTheReferencesPeak", TimeGrid{}, with_bus_step(150.0)},
                      SplitCase{"AverageBridge", TimeGrid{}, average()},
                      SplitCase{"CoarserStep", TimeGrid{0.0, 0.2, 2.5e-6, 1e-5}, CircuitSetup{}},
                      SplitCase{"FourStepCarrier", TimeGrid{0.0, 0.2, 2.5e-5, 2.5e-5},
                                CircuitSetup{}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace simhost
