// Phase 1 on a fresh state: the derived values and the int32 step count.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "controller/derived.h"
#include "controller/state.h"
#include "support/block.h"

namespace invctl {
namespace {

using test::same_bits;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ncont = trunc(Ts / dt) with Ts the stored 1.0 / 10000.0. Each quotient was
// evaluated separately in IEEE doubles (Python floats) to see which side of
// the integer it falls on.
struct StepCountCase {
    const char* name;
    double dt;
    std::int32_t Ncont;
};

class StepCount : public ::testing::TestWithParam<StepCountCase> {};

TEST_P(StepCount, FollowsTheTruncatedStoredQuotient) {
    ControllerState s{};
    const double in[5] = {50.0, 0.0, 0.0, 400.0, 0.0};
    update_derived(s, GetParam().dt, in);
    EXPECT_EQ(s.Ncont, GetParam().Ncont);
    EXPECT_TRUE(same_bits(s.Ts, 1.0 / 10000.0));
}

INSTANTIATE_TEST_SUITE_P(
    , StepCount,
    ::testing::Values(StepCountCase{"one_us", 1e-6, 100},             // 100.00000000000001
                      StepCountCase{"half_us", 0.5e-6, 200},          // 200.00000000000003
                      StepCountCase{"tenth_us", 0.1e-6, 1000},        // 1000.0000000000001
                      StepCountCase{"two_us", 2e-6, 50},              // 50.00000000000001
                      StepCountCase{"three_us_truncates", 3e-6, 33},  // 33.333333333333336
                      StepCountCase{"ten_us", 10e-6, 10},             // 10.0
                      StepCountCase{"thirty_us", 30e-6, 3},           // 3.3333333333333335
                      StepCountCase{"fifty_us", 50e-6, 2},            // 2.0
                      StepCountCase{"hundred_us", 100e-6, 1},         // 1.0
                      StepCountCase{"two_hundred_us", 200e-6, 0},     // 0.5
                      // 1e-4/1e-9 is 100000.0; 1/(1e4*1e-9) would be 99999.99999999999.
                      StepCountCase{"one_ns_uses_stored_period", 1e-9, 100000},
                      StepCountCase{"negative_step", -1e-6, -100},
                      StepCountCase{"zero_step", 0.0, kMin},            // +inf does not fit
                      StepCountCase{"negative_zero_step", -0.0, kMin},  // -inf does not fit
                      StepCountCase{"nan_step", kNaN, kMin},
                      StepCountCase{"infinite_step", kInf, 0},  // 1e-4/inf = +0
                      StepCountCase{"negative_infinite_step", -kInf, 0},
                      StepCountCase{"tiny_step", 1e-300, kMin},  // 1e296
                      // Quotient 2147483647.5: truncates to the largest int32.
                      StepCountCase{"just_below_two_to_31", 1e-4 / 2147483647.5, kMax},
                      // Quotient 2147483648.0 = 2^31: does not fit.
                      StepCountCase{"two_to_31", 1e-4 / 2147483648.0, kMin},
                      // Quotient -2147483647.0: fits.
                      StepCountCase{"large_negative_fits", -1e-4 / 2147483647.0, -2147483647}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The conversion on its own, at the edges of the int32 range.
TEST(TruncateToInt32, TruncatesTowardZeroAndMapsEverythingElseToTheMostNegative) {
    struct Case {
        double q;
        std::int32_t expected;
    };
    const Case cases[] = {
        {33.999, 33},
        {-33.999, -33},
        {-0.5, 0},
        {2147483647.0, kMax},
        {2147483647.9999998, kMax},   // largest double below 2^31
        {2147483648.0, kMin},         // 2^31
        {-2147483648.0, kMin},        // exactly the most negative, fits
        {-2147483648.9999995, kMin},  // truncates to -2^31, fits
        {-2147483649.0, kMin},        // -2^31 - 1
        {kInf, kMin},
        {-kInf, kMin},
        {kNaN, kMin},
        {-kNaN, kMin},
    };
    for (const Case& c : cases) {
        // The hardware path where the target has one, and the portable path
        // that other targets build.
        EXPECT_EQ(truncate_to_int32(c.q), c.expected) << "quotient " << c.q;
        EXPECT_EQ(truncate_to_int32_portable(c.q), c.expected) << "quotient " << c.q;
    }
}

// Tr = 1 / fr and fn = 311 / Vcc by IEEE-754 rules: division by a signed zero
// gives an infinity of that sign, nothing is reported.
TEST(DerivedValues, DivisionsByZeroGiveSignedInfinities) {
    struct Case {
        double fr, Vcc, Tr, fn;
    };
    const Case cases[] = {
        {50.0, 400.0, 1.0 / 50.0, 311.0 / 400.0},
        {0.0, 0.0, kInf, kInf},
        {-0.0, -0.0, -kInf, -kInf},
        {kInf, kInf, 0.0, 0.0},
        {-50.0, -400.0, -1.0 / 50.0, -311.0 / 400.0},
        {kNaN, kNaN, kNaN, kNaN},
    };
    for (const Case& c : cases) {
        ControllerState s{};
        const double in[5] = {c.fr, 0.0, 0.0, c.Vcc, 0.0};
        update_derived(s, 1e-6, in);
        EXPECT_TRUE(same_bits(s.fr, c.fr));
        EXPECT_TRUE(same_bits(s.Tr, c.Tr)) << "fr " << c.fr;
        EXPECT_TRUE(same_bits(s.Vcc, c.Vcc));
        EXPECT_TRUE(same_bits(s.fn, c.fn)) << "Vcc " << c.Vcc;
    }
}

TEST(DerivedValues, BusFactorFollowsEveryCallAndTheMarkerIsCleared) {
    ControllerState s{};
    s.muestra = 1.0;
    for (double Vcc : {400.0, 399.0, 0.5, 1e300}) {
        const double in[5] = {50.0, 0.0, 0.0, Vcc, 0.0};
        update_derived(s, 1e-6, in);
        EXPECT_TRUE(same_bits(s.fn, 311.0 / Vcc));
        EXPECT_TRUE(same_bits(s.muestra, 0.0));
    }
}

}  // namespace
}  // namespace invctl
