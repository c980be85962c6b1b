// The settling time after a load step: on signals whose answer follows in
// closed form, and on the closed loop after the default load doubles.

#include "engine/settling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/simulation.h"
#include "support/library.h"

namespace simhost {
namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// Feeds the observer vc(t) = A sin(w t) + deviation(t) at every step.
template <class Deviation>
void feed(LoadStepSettling& settling, const TimeGrid& grid, double amplitude, double frequency,
          Deviation deviation) {
    double in[INVCTL_NUM_INPUTS] = {};
    const double out[INVCTL_NUM_OUTPUTS] = {};
    for (std::int64_t n = 0; n <= last_step(grid); ++n) {
        const double t = time_of(grid, n);
        in[4] = amplitude * std::sin(two_pi * frequency * t) + deviation(t);
        settling.observe(StepView{n, t, in, out, 0.0});
    }
}

ClosedLoopFigures exact_fundamental(double window_start) {
    ClosedLoopFigures f;
    f.amplitude_ratio = 1.0;
    f.phase_lag_deg = 0.0;
    f.window_start = window_start;
    return f;
}

TEST(LoadStepSettling, AnExponentialDeviationSettlesWhereItCrossesTheBand) {
    // A deviation D exp(-(t - ts) / tau) after the step at ts leaves the 2 %
    // band of A for good at ts + tau ln(D / (0.02 A)): with A = 300 V, D =
    // 60 V, tau = 1 ms that is 1 ms x ln(10) = 2.3026 ms after the step.
    CircuitSetup c;
    c.amplitude = 300.0;
    c.frequency = 50.0;
    c.load_steps = {{0.05, 10.0}, {0.1, 24.0}};  // the later one counts
    TimeGrid grid;
    grid.stop = 0.2;
    LoadStepSettling settling(c, grid);
    feed(settling, grid, 300.0, 50.0,
         [](double t) { return t >= 0.1 ? 60.0 * std::exp(-(t - 0.1) / 1e-3) : 0.0; });
    // Figures that begin before the step judge nothing.
    EXPECT_FALSE(settling.settling_time(exact_fundamental(0.09)));
    const std::optional<double> late = settling.settling_time(exact_fundamental(0.15));
    ASSERT_TRUE(late);
    EXPECT_NEAR(*late, 1e-3 * std::log(10.0), 2e-6);
}

TEST(LoadStepSettling, SteadyDistortionWidensTheBand) {
    // A steady 5 % third harmonic is not a transient: within the window it
    // sets the band, and the decaying part is judged on top of it. With D =
    // 60 V and tau = 1 ms on top of a 15 V harmonic, vc leaves the band (6 V
    // plus the harmonic's 15 V) for the last time no later than where the
    // exponential alone crosses 6 V, 2.30 ms after the step.
    CircuitSetup c;
    c.amplitude = 300.0;
    c.load_steps = {{0.1, 24.0}};
    TimeGrid grid;
    grid.stop = 0.2;
    LoadStepSettling settling(c, grid);
    feed(settling, grid, 300.0, 50.0, [](double t) {
        const double harmonic = 15.0 * std::sin(3.0 * two_pi * 50.0 * t);
        return harmonic + (t >= 0.1 ? 60.0 * std::exp(-(t - 0.1) / 1e-3) : 0.0);
    });
    const std::optional<double> s = settling.settling_time(exact_fundamental(0.15));
    ASSERT_TRUE(s);
    EXPECT_GT(*s, 0.0);
    EXPECT_LE(*s, 1e-3 * std::log(10.0) + 2e-6);
}

TEST(LoadStepSettling, NothingToJudgeWithoutALoadStepOrFigures) {
    TimeGrid grid;
    LoadStepSettling none(CircuitSetup{}, grid);
    feed(none, grid, 311.0, 50.0, [](double) { return 0.0; });
    EXPECT_FALSE(none.settling_time(exact_fundamental(0.1)));

    CircuitSetup c;
    c.load_steps = {{0.5, 24.0}};  // after the run
    LoadStepSettling late(c, grid);
    feed(late, grid, 311.0, 50.0, [](double) { return 0.0; });
    EXPECT_FALSE(late.settling_time(exact_fundamental(0.1)));

    c.load_steps = {{0.1, 24.0}};
    LoadStepSettling no_figures(c, grid);
    feed(no_figures, grid, 311.0, 50.0, [](double) { return 0.0; });
    EXPECT_FALSE(no_figures.settling_time(std::nullopt));
}

TEST(LoadStepSettling, TheClosedLoopSettlesWithinMillisecondsWhenTheLoadDoubles) {
    // 48 ohm to 24 ohm at 0.155 s, on a crest of the reference (7.75
    // periods), average bridge. The load current jumps by 311 / 48 = 6.5 A,
    // which the capacitor takes first: 6.5 A over 20 uF is 0.32 V/us, so vc
    // leaves the 6 V band within about 20 us, and the loop's dominant pole
    // (0.48 ms, sampled_loop.h) brings it back within a few of its time
    // constants.
    CircuitSetup c;
    c.model = BridgeModel::average;
    TimeGrid grid;
    grid.stop = 0.28;  // the figures from 0.18 s, after the transient
    const auto settling_after = [&](double step_time) {
        c.load_steps = {{step_time, 24.0}};
        BlockLibrary block = invctl::test::load_private_copy(invctl::test::built_library_path());
        FigureWindow window(grid, c.frequency, 5);
        LoadStepSettling settling(c, grid);
        EXPECT_TRUE(run_closed_loop(c, grid, block, RunControl{},
                                    Observers{.window = &window, .settling = &settling})
                        .completed);
        return settling.settling_time(window.figures());
    };
    const std::optional<double> at_crest = settling_after(0.155);
    ASSERT_TRUE(at_crest);
    EXPECT_GT(*at_crest, 0.5e-3);
    EXPECT_LT(*at_crest, 5e-3);
}

}  // namespace
}  // namespace simhost
