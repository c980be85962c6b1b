// The reference's own sine against the C library's and exact values.

#include "engine/sine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace simhost {
namespace {

TEST(SineOfCycles, IsExactAtTheQuarters) {
    EXPECT_EQ(sin_of_cycles(0.0), 0.0);
    EXPECT_EQ(sin_of_cycles(0.25), 1.0);
    EXPECT_EQ(sin_of_cycles(0.5), 0.0);
    EXPECT_EQ(sin_of_cycles(0.75), -1.0);
    EXPECT_EQ(sin_of_cycles(1.0), 0.0);
    EXPECT_EQ(sin_of_cycles(-0.25), -1.0);
    EXPECT_EQ(sin_of_cycles(10.25), 1.0);
}

TEST(SineOfCycles, AgreesWithTheLibrarySineToTheLastBits) {
    // Over ten cycles and past the quadrant edges, against the library's sine
    // in long double of the exactly reduced angle 2 pi frac(x) (on x86 with
    // 11 more bits, so that its own rounding of the angle does not count).
    // Within two units in the last place of values up to 1.
    for (int i = 0; i <= 100000; ++i) {
        const double x = i * 1.0000001e-4;
        const long double reduced = static_cast<long double>(x - std::floor(x));
        const auto expected =
            static_cast<double>(std::sin(2.0L * std::numbers::pi_v<long double> * reduced));
        ASSERT_NEAR(sin_of_cycles(x), expected, 2.3e-16) << x;
    }
}

}  // namespace
}  // namespace simhost
