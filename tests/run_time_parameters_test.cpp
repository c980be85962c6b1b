// The phases with their parameters taken at run time (as the FMU sets them)
// instead of from the library's compile-time constants.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "controller/step.h"
#include "support/block.h"

namespace invctl::test {
namespace {

// Calls 1..n at dt = 1 us with the worked example's inputs.
template <class Parameters>
ControllerState run_to(int n, const Parameters& p, std::array<double, 6>* last_out = nullptr) {
    ControllerState s{};
    std::array<double, 6> out{};
    for (int k = 1; k <= n; ++k) {
        controller_step(s, k * 1e-6, 1e-6, worked_example_inputs.data(), out.data(), p);
    }
    if (last_out != nullptr) *last_out = out;
    return s;
}

// Over ten soft-start lengths (0.4 s at 1 us), so every branch has run many
// times, each output of every call is the same double.
TEST(RunTimeParameters, AtTheLibraryValuesGiveTheLibraryOutputsBitForBit) {
    ControllerState lib{}, run{};
    const RuntimeParameters p{};
    std::array<double, 6> lib_out{}, run_out{};
    for (int k = 1; k <= 400000; ++k) {
        const double t = k * 1e-6;
        controller_step(lib, t, 1e-6, worked_example_inputs.data(), lib_out.data());
        controller_step(run, t, 1e-6, worked_example_inputs.data(), run_out.data(), p);
        for (std::size_t i = 0; i < lib_out.size(); ++i) {
            ASSERT_TRUE(same_bits(run_out[i], lib_out[i])) << "call " << k << ", out[" << i << "]";
        }
    }
}

// Each parameter changed alone reaches the formula that uses it. The state
// after call 51 (the first computation) is derived in Python doubles from
// the formulas in their stated order: vc = 100 / Vbase, iL = 2 / Ibase,
// rd = ((1 / (Tiempo * 0.02)) * 51e-6) * (155.5 / Vbase), e = rd - vc,
// ukp = Kp * (0 - iL).
struct ChangedParameter {
    const char* name;
    RuntimeParameters p;
    double vc, iL, rd, e, ukp;
};

RuntimeParameters with(double RuntimeParameters::*member, double value) {
    RuntimeParameters p{};
    p.*member = value;
    return p;
}

TEST(RunTimeParameters, EachParameterReachesItsFormula) {
    const ChangedParameter cases[] = {
        {"Vbase 400", with(&RuntimeParameters::Vbase, 400.0), 0.25, 0.1, 0.000247828125,
         -0.249752171875, -0.08000000000000002},
        {"Ibase 10", with(&RuntimeParameters::Ibase, 10.0), 0.3215434083601286, 0.2, 0.00031875,
         -0.32122465836012865, -0.16000000000000003},
        {"Kp 0.4", with(&RuntimeParameters::Kp, 0.4), 0.3215434083601286, 0.1, 0.00031875,
         -0.32122465836012865, -0.04000000000000001},
        {"Tiempo 1", with(&RuntimeParameters::Tiempo, 1.0), 0.3215434083601286, 0.1, 0.001275,
         -0.3202684083601286, -0.08000000000000002},
    };
    for (const ChangedParameter& c : cases) {
        const ControllerState s = run_to(51, c.p);
        EXPECT_TRUE(same_bits(s.vc, c.vc)) << c.name;
        EXPECT_TRUE(same_bits(s.iL, c.iL)) << c.name;
        EXPECT_TRUE(same_bits(s.rd, c.rd)) << c.name;
        EXPECT_TRUE(same_bits(s.e, c.e)) << c.name;
        EXPECT_TRUE(same_bits(s.ukp, c.ukp)) << c.name;
    }
}

// KiT scales what the second computation (call 101) adds: ui = KiT * e of
// call 51 = 1.0 * -0.32122465836012865.
TEST(RunTimeParameters, KiTScalesTheIntegratorStep) {
    const ControllerState s = run_to(101, with(&RuntimeParameters::KiT, 1.0));
    EXPECT_TRUE(same_bits(s.ui, -0.32122465836012865));
}

// At 5 kHz the carrier period is 200 steps of 1 us, so the first peak is at
// call 100, not 50.
TEST(RunTimeParameters, CarrierFrequencySetsTheSamplingCalls) {
    const RuntimeParameters p = with(&RuntimeParameters::fc, 5000.0);
    std::array<double, 6> out{};
    EXPECT_EQ(run_to(50, p, &out).Ncont, 200);
    EXPECT_EQ(out[5], 0.0);
    run_to(100, p, &out);
    EXPECT_EQ(out[5], 50.0);
    EXPECT_EQ(out[4], 100.0);
}

}  // namespace
}  // namespace invctl::test
