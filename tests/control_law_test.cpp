// The cascade: soft start, integral voltage loop, proportional current loop.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "controller/step.h"
#include "support/block.h"

namespace invctl::test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The worked example at dt = 1 us: 50 Hz, 155.5 V, 2 A, 400 V, 100 V.
//
// `exact` holds the doubles that the formulas give when each named value is
// rounded to double in the stated order, evaluated independently of this code
// in Python's IEEE-754 doubles. `digits` holds the published seven-digit
// values, which the exact ones must also match (five of them, such as
// 0.00031875, are exact decimals; -0.08 itself is 0.8 * -0.1 =
// -0.08000000000000002 in doubles).
struct WorkedRow {
    int call;
    Outputs exact;  // uk, ui, rd, e, contador, marker
    Outputs digits;
};

const WorkedRow kWorkedExample[] = {
    {50, {0, 0, 0, 0, 50, 50}, {0, 0, 0, 0, 50, 50}},
    {51, {0, 0, 0.00031875, -0.32122465836012865, 49, 0}, {0, 0, 0.00031875, -0.3212247, 49, 0}},
    {100,
     {-0.06220000000000001, 0, 0.00031875, -0.32122465836012865, 0, 50},
     {-0.0622, 0, 0.00031875, -0.3212247, 0, 50}},
    {101,
     {-0.06220000000000001, -0.0409561439409164, 0.00063125, -0.3209121583601286, 1, 0},
     {-0.0622, -0.04095614, 0.00063125, -0.3209122, 1, 0}},
    {150,
     {-0.08767472153125, -0.0409561439409164, 0.00063125, -0.3209121583601286, 50, 50},
     {-0.08767472, -0.04095614, 0.00063125, -0.3209122, 50, 50}},
    {151,
     {-0.08767472153125, -0.0818724441318328, 0.0009437499999999999, -0.3205996583601286, 49, 0},
     {-0.08767472, -0.08187244, 0.00094375, -0.3205997, 49, 0}},
};

class WorkedExample : public EachBlock {};

TEST_P(WorkedExample, MatchesTheTableBitForBit) {
    auto block = fresh();
    const auto outputs = run_calls(*block, 151, 1e-6, worked_example_inputs);
    for (const WorkedRow& row : kWorkedExample) {
        const Outputs& out = outputs[static_cast<std::size_t>(row.call) - 1];
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_TRUE(same_bits(out[i], row.exact[i]))
                << "call " << row.call << ", out[" << i << "]";
            // Half a unit in the seventh significant digit.
            EXPECT_NEAR(out[i], row.digits[i], 5e-7 * std::fabs(row.digits[i]))
                << "call " << row.call << ", out[" << i << "]";
        }
    }
}
INVCTL_FOR_EACH_BLOCK(WorkedExample);

// The ukp behind each applied uk: call 51 leaves 0.8 * (0 - 0.1), the first
// computation having no integrator memory yet. (What the computation keeps
// for the next one, ekm1 and uikm1, shows in the worked example: call 101's
// ui is KiT times call 51's e, call 151's adds call 101's ui.)
TEST(ControlLaw, FirstComputationIsProportionalOnTheCurrentAlone) {
    ControllerState s{};
    s.iL = 2.0 / 20.0;
    s.vc = 100.0 / 311.0;
    run_control_law(s, 51e-6, worked_example_inputs.data());
    EXPECT_TRUE(same_bits(s.ui, 0.0));
    EXPECT_TRUE(same_bits(s.ukp, -0.08000000000000002));
    EXPECT_TRUE(same_bits(s.r, 0.5));
    EXPECT_TRUE(same_bits(s.rampa, 51e-6));
}

// The soft start at 50 Hz and 155.5 V (r = 0.5) ends at Tiempo * Tr =
// 4 * 0.02 = 0.08 s, counted from t = 0. Before it rd = (12.5 * t) * 0.5.
TEST(ControlLaw, SoftStartRampsFromTimeZeroAndEndsAtFourPeriods) {
    const double end = 4.0 * (1.0 / 50.0);
    struct Case {
        double t;
        double rd;
    };
    const Case cases[] = {
        {0.0, 0.0},
        {0.04, (12.5 * 0.04) * 0.5},
        {std::nextafter(end, 0.0), (12.5 * std::nextafter(end, 0.0)) * 0.5},
        {end, 0.5},  // equality takes the full reference
        {0.1, 0.5},
        {kNaN, 0.5},  // unordered comparison: the full reference
        {-0.04, (12.5 * -0.04) * 0.5},
    };
    for (const Case& c : cases) {
        ControllerState s{};
        s.Tr = 1.0 / 50.0;
        run_control_law(s, c.t, worked_example_inputs.data());
        EXPECT_TRUE(same_bits(s.rd, c.rd)) << "t " << c.t;
    }
}

// Frequencies that make the soft-start end meaningless. Tr = 1 / fr.
TEST(ControlLaw, DegenerateFrequenciesEitherHoldTheRampAtZeroOrSkipIt) {
    struct Case {
        const char* name;
        double fr;
        double t;
        double rd;
    };
    const Case cases[] = {
        // Tr = +inf: every finite t is inside the soft start and
        // 1 / inf = 0 makes rd = (0 * t) * 0.5 = 0.
        {"zero", 0.0, 1.0, 0.0},
        {"zero_late", 0.0, 1e6, 0.0},
        // Tiempo * Tr = -inf, negative, or 0: never inside for t >= 0.
        {"negative_zero", -0.0, 0.0, 0.5},
        {"negative", -50.0, 0.01, 0.5},
        {"infinite", kInf, 0.0, 0.5},
        {"nan", kNaN, 0.01, 0.5},
    };
    for (const Case& c : cases) {
        ControllerState s{};
        const double in[5] = {c.fr, 155.5, 0.0, 400.0, 0.0};
        update_derived(s, 1e-6, in);
        run_control_law(s, c.t, in);
        EXPECT_TRUE(same_bits(s.rd, c.rd)) << c.name;
    }
}

// After the soft start e = 0.5 - 100/311 > 0 stays constant, so ui climbs by
// KiT * e per computation with nothing to stop it.
TEST(ControlLaw, IntegratorGrowsWithoutBound) {
    ControllerState s{};
    s.Tr = 1.0 / 50.0;
    s.vc = 100.0 / 311.0;
    double previous = 0.0;
    for (int k = 0; k < 20000; ++k) {
        run_control_law(s, 0.1 + k * 50e-6, worked_example_inputs.data());
        if (k > 0) {
            EXPECT_GT(s.ui, previous);
        }
        previous = s.ui;
    }
    // 19999 increments of 0.1275 * 0.17845659... ~= 455.
    EXPECT_NEAR(s.ui, 19999 * 0.1275 * (0.5 - 100.0 / 311.0), 1e-6);
}

// A zero DC bus makes fn infinite: the latch gives 0 * inf = NaN while ukp is
// still 0, then -0.08... * inf = -inf.
class ZeroBus : public EachBlock {};

TEST_P(ZeroBus, LatchesNaNThenInfinity) {
    auto block = fresh();
    Inputs in = worked_example_inputs;
    in[3] = 0.0;
    const auto outputs = run_calls(*block, 100, 1e-6, in);
    EXPECT_TRUE(std::isnan(outputs[49][0]));
    EXPECT_TRUE(same_bits(outputs[99][0], -kInf));
    EXPECT_TRUE(same_bits(outputs[99][3], -0.32122465836012865));  // the law itself is unaffected
}
INVCTL_FOR_EACH_BLOCK(ZeroBus);

}  // namespace
}  // namespace invctl::test
