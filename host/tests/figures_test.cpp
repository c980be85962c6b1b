// The closed-loop figures of sums of sinusoids sampled over whole periods,
// against the closed forms of those sums. The sample counts include every
// remainder modulo the four samples that the harmonic sums take at a time.

#include "figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <vector>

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

}  // namespace
}  // namespace simhost
