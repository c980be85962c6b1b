// The closed-loop figures of sums of sinusoids sampled over whole periods,
// against the closed forms of those sums. The sample counts include every
// remainder modulo the four samples that the harmonic sums take at a time.

#include "engine/figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <ostream>
#include <vector>

#include "engine/magnitude.h"
#include "engine/observers.h"

namespace simhost {
namespace {

struct SampledWindow {
    std::size_t samples;
    int periods;
};

void PrintTo(const SampledWindow& w, std::ostream* os) {
    *os << w.samples << " samples over " << w.periods << " periods";
}

class FiguresOfSinusoids : public ::testing::TestWithParam<SampledWindow> {};

TEST_P(FiguresOfSinusoids, MatchTheirClosedForms) {
    // Over a whole number of periods, sampled far above the highest harmonic
    // present, sines of different harmonics are orthogonal: each single-bin
    // DFT sees its own harmonic alone, and the mean square is half the sum of
    // the squared amplitudes. With
    //   vref = A sin(w t),
    //   vc   = B sin(w t - lag) + C3 sin(3 w t + 0.5) + C50 sin(50 w t - 1)
    //          + C51 sin(51 w t),
    //   iL   = D cos(w t + 0.4),
    // the figures are: amplitude ratio B / A, phase lag `lag`, THD
    // sqrt(C3^2 + C50^2) / B (harmonic 51 lies beyond the THD's range), RMS
    // sqrt((B^2 + C3^2 + C50^2 + C51^2) / 2), iL's fundamental D, and its
    // peak D, less at most D (1 - cos(w dt / 2)) ~ 1.2e-8 D at these
    // sample counts for the crest falling between two samples.
    const auto [n, periods] = GetParam();
    constexpr double A = 311.0, B = 300.0, C3 = 6.0, C50 = 2.0, C51 = 4.0, D = 14.0;
    constexpr double lag_deg = 11.0;
    const double lag = lag_deg * std::numbers::pi / 180.0;
    const SampleTimes times{0.3, 1e-6, 12345, 1};
    const double frequency = periods / (static_cast<double>(n) * times.dt);
    const double w = 2.0 * std::numbers::pi * frequency;

    std::vector<double> vref(n), vc(n), iL(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double t = times.at(k);
        vref[k] = A * std::sin(w * t);
        vc[k] = B * std::sin(w * t - lag) + C3 * std::sin(3 * w * t + 0.5) +
                C50 * std::sin(50 * w * t - 1.0) + C51 * std::sin(51 * w * t);
        iL[k] = D * std::cos(w * t + 0.4);
    }
    const ClosedLoopFigures f = compute_figures(vref, vc, iL, times, frequency);

    EXPECT_EQ(f.window_start, times.at(0));
    EXPECT_EQ(f.window_end, times.at(n - 1));
    EXPECT_NEAR(f.amplitude_ratio, B / A, 1e-9);
    EXPECT_NEAR(f.phase_lag_deg, lag_deg, 1e-7);
    EXPECT_NEAR(f.vc_thd, std::sqrt(C3 * C3 + C50 * C50) / B, 1e-9);
    EXPECT_NEAR(f.vc_rms, std::sqrt((B * B + C3 * C3 + C50 * C50 + C51 * C51) / 2.0), 1e-9 * B);
    EXPECT_NEAR(f.iL_fundamental, D, 1e-9 * D);
    EXPECT_LE(f.peak_iL, D);
    EXPECT_GE(f.peak_iL, D * (1.0 - 1e-6));
}

INSTANTIATE_TEST_SUITE_P(WholePeriods, FiguresOfSinusoids,
                         ::testing::Values(SampledWindow{20000, 1}, SampledWindow{20001, 1},
                                           SampledWindow{20002, 1}, SampledWindow{20003, 1},
                                           SampledWindow{40001, 2}));

TEST(FiguresWithoutAFundamental, SayWhyInsteadOfGivingANumber) {
    // vc = 0 against a sine reference (a dead circuit): RMS 0 and ratio 0
    // are numbers; the phase of a zero fundamental and THD over it are not.
    // A zero reference leaves the ratio and the phase without a base.
    const std::size_t n = 1000;
    const SampleTimes times{0.0, 1e-5, 0, 1};
    const double frequency = 100.0;  // one period in n samples
    std::vector<double> sine(n), zero(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        sine[k] = 311.0 * std::sin(2.0 * std::numbers::pi * frequency * times.at(k));
    }
    const ClosedLoopFigures dead = compute_figures(sine, zero, zero, times, frequency);
    EXPECT_EQ(dead.vc_rms, 0.0);
    EXPECT_EQ(dead.amplitude_ratio, 0.0);
    EXPECT_EQ(why_not_a_number(dead, &ClosedLoopFigures::amplitude_ratio), nullptr);
    EXPECT_STREQ(why_not_a_number(dead, &ClosedLoopFigures::phase_lag_deg),
                 "vc has no fundamental");
    EXPECT_STREQ(why_not_a_number(dead, &ClosedLoopFigures::vc_thd), "vc has no fundamental");

    const ClosedLoopFigures unreferenced = compute_figures(zero, sine, zero, times, frequency);
    EXPECT_STREQ(why_not_a_number(unreferenced, &ClosedLoopFigures::amplitude_ratio),
                 "the reference has no fundamental");
    EXPECT_STREQ(why_not_a_number(unreferenced, &ClosedLoopFigures::phase_lag_deg),
                 "the reference has no fundamental");
    EXPECT_EQ(why_not_a_number(unreferenced, &ClosedLoopFigures::vc_thd), nullptr);
}

// A window over 5 periods of 50 Hz at 1 ms steps (a 0.2 s run, 201 steps)
// fed vc = iL = `value_at(n)`.
template <class Value>
FigureWindow window_fed(Value value_at) {
    TimeGrid grid;
    grid.step = 1e-3;
    FigureWindow window(grid, 50.0, 5);
    const double out[6] = {};
    for (std::int64_t n = 0; n <= 200; ++n) {
        const double v = value_at(n);
        const double in[5] = {
            50.0, 311.0 * std::sin(0.1 * std::numbers::pi * static_cast<double>(n)), v, 400.0, v};
        window.observe(StepView{n, static_cast<double>(n) * grid.step, in, out, 0.0});
    }
    return window;
}

TEST(FigureWindow, FindsTheFirstStepAtWhichTheStateIsNotFiniteOrRunsAway) {
    struct Case {
        const char* what;
        std::int64_t first_bad;  // the step at which the state goes bad
        double bad;              // its value from there on
        const char* signal;
    } cases[] = {
        // Before the window (it starts at step 101) and inside it.
        {"nan early", 30, std::numeric_limits<double>::quiet_NaN(), "vc"},
        {"nan in the window", 150, std::numeric_limits<double>::quiet_NaN(), "vc"},
        {"-inf", 80, -std::numeric_limits<double>::infinity(), "vc"},
        // Just beyond 1e6 per unit of 311 V: finite, but run away.
        {"runaway", 120, 3.2e8, "vc"},
    };
    for (const Case& c : cases) {
        const FigureWindow w =
            window_fed([&](std::int64_t n) { return n < c.first_bad ? 1.0 : c.bad; });
        EXPECT_FALSE(w.figures()) << c.what;
        ASSERT_TRUE(w.divergence()) << c.what;
        EXPECT_EQ(w.divergence()->step, c.first_bad) << c.what;
        EXPECT_STREQ(w.divergence()->signal, c.signal) << c.what;
    }
    // iL alone beyond 1e6 x 20 A, vc finite and small.
    TimeGrid grid;
    grid.step = 1e-3;
    FigureWindow current(grid, 50.0, 5);
    const double out[6] = {};
    for (std::int64_t n = 0; n <= 200; ++n) {
        const double in[5] = {50.0, 0.0, n >= 7 ? -2.1e7 : 0.0, 400.0, 0.0};
        current.observe(StepView{n, static_cast<double>(n) * 1e-3, in, out, 0.0});
    }
    ASSERT_TRUE(current.divergence());
    EXPECT_EQ(describe(*current.divergence()),
              "diverged at t = 0.007 s (step 7): iL ran away, beyond 2e7 A");
    // Large but bounded: 1e6 per unit of 20 A exactly is not beyond.
    const FigureWindow bounded = window_fed([](std::int64_t) { return 2e7; });
    EXPECT_FALSE(bounded.divergence());
    EXPECT_TRUE(bounded.figures());
}

// The figures' magnitudes are the correctly rounded sqrt(x^2 + y^2), the
// same bits on every processor. Expected values: exact ones (3-4-5, and
// 5-12-13 scaled by 2^1000, whose squares would overflow, and by 2^-1070,
// subnormal), and sqrt(2) and the root
// for 0.094 and 0.70939999999999992 rounded from quadruple precision
// (libquadmath's sqrtq of the exact sum of squares), where glibc's x86-64
// hypot gives 0.71560069871402443, one unit in the last place above.
TEST(Magnitude, IsTheCorrectlyRoundedRootOfTheSumOfSquares) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y, expected;
    };
    const Case cases[] = {
        {3.0, 4.0, 5.0},
        {-4.0, 3.0, 5.0},
        {0.0, 0.0, 0.0},
        {0.0, -2.5, 2.5},
        {1.0, 1.0, 1.4142135623730951},
        {0.094, 0.70939999999999992, 0.71560069871402432},
        {std::ldexp(5.0, 1000), std::ldexp(12.0, 1000), std::ldexp(13.0, 1000)},
        {std::ldexp(5.0, -1070), std::ldexp(12.0, -1070), std::ldexp(13.0, -1070)},
        {inf, nan, inf},
        {nan, -inf, inf},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(magnitude(c.x, c.y), c.expected) << c.x << ", " << c.y;
        EXPECT_EQ(magnitude(std::complex<double>(c.y, c.x)), c.expected) << c.y << ", " << c.x;
    }
    EXPECT_TRUE(std::isnan(magnitude(nan, 1.0)));
}

}  // namespace
}  // namespace simhost
