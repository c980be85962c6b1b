// The sampled loop's prediction against simhost's closed loop with the block
// itself. The prediction is derived in sampled_loop.h from the circuit, the
// block's timing and its control law, without running either; these tests
// hold the simulated figures (the fundamental of vc over every step) to it.

#include "sweep/sampled_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/simulation.h"
#include "support/library.h"
#include "sweep/runner.h"

namespace simhost {
namespace {

constexpr double degrees_per_radian = 180.0 / std::numbers::pi;

// One closed-loop run at `frequency`, as long as a sweep point runs.
ClosedLoopFigures simulate(double frequency, BridgeModel model, double step = 1e-6) {
    SweepRequest request;
    request.circuit.model = model;
    request.grid.step = step;
    request.sweep = SweepGrid({SweepAxis{"frequency", frequency, frequency, 1, false}});
    const SweepPoint point = plan_point(request, 0);
    EXPECT_FALSE(check_circuit(point.circuit, point.grid));
    EXPECT_FALSE(check_time_grid(point.grid));
    invctl::test::BlockLibrary block =
        invctl::test::load_private_copy(invctl::test::built_library_path());
    FigureWindow window(point.grid, point.circuit.frequency, request.figure_periods);
    const RunReport r = run_closed_loop(point.circuit, point.grid, block, RunControl{}, window);
    EXPECT_TRUE(r.completed);
    const std::optional<ClosedLoopFigures> figures = window.figures();
    EXPECT_TRUE(figures);
    return figures.value_or(ClosedLoopFigures{});
}

SampledLoop default_loop(double step = 1e-6) {
    const CircuitSetup c;
    return SampledLoop::build(LoopCircuit{c.inductance, c.capacitance, c.resistance, step}).value();
}

// Lag difference folded into (-180, 180].
double lag_difference(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

struct Agreement {
    double ratio_relative;  // |simulated / predicted - 1|
    double lag_degrees;     // |simulated - predicted|
};
Agreement compare(const ClosedLoopFigures& f, std::complex<double> predicted) {
    return {std::fabs(f.amplitude_ratio / std::abs(predicted) - 1.0),
            std::fabs(lag_difference(f.phase_lag_deg, -std::arg(predicted) * degrees_per_radian))};
}

TEST(SampledLoop, PredictsTheAverageModelFrom5HzTo2kHz) {
    // Within 0.2 % and 0.2 degrees; the figures are the fundamental over
    // every step, so the prediction includes the response between sampling
    // instants.
    const SampledLoop loop = default_loop();
    for (double f : {5.0, 10.0, 31.0, 50.0, 137.0, 300.0, 700.0, 1000.0, 1500.0, 2000.0}) {
        const Agreement a = compare(simulate(f, BridgeModel::average), loop.over_every_step(f));
        EXPECT_LT(a.ratio_relative, 0.002) << f << " Hz";
        EXPECT_LT(a.lag_degrees, 0.2) << f << " Hz";
    }
}

TEST(SampledLoop, PredictsTheAverageModelAtStepsThatChangeTheSamplingInterval) {
    // The delays hold whatever the step: 50 us samples in every call (one
    // step per interval, computing and latching in the same call), 3 us
    // truncates the carrier to 32 steps (16 per interval), 0.5 us gives 100
    // steps per interval.
    for (double step : {50e-6, 10e-6, 3e-6, 0.5e-6}) {
        const SampledLoop loop = default_loop(step);
        for (double f : {50.0, 400.0, 1000.0}) {
            const Agreement a =
                compare(simulate(f, BridgeModel::average, step), loop.over_every_step(f));
            EXPECT_LT(a.ratio_relative, 0.002) << f << " Hz at " << step << " s";
            EXPECT_LT(a.lag_degrees, 0.2) << f << " Hz at " << step << " s";
        }
    }
}

TEST(SampledLoop, SwitchedModelAgreesWithTheAverageUpTo1kHz) {
    // Within 1 % and 1 degree: the carrier comparison averages to out[0] x
    // Vdc over each sampling interval, up to the step's resolution of the
    // pulse edges. At 1 us an edge moves in steps of 2 % of the half carrier
    // period, and at some frequencies the error that leaves shows: at 948 Hz
    // the ratio is 1.6 % low. A finer step brings it back (0.2 % at 0.2 us).
    struct Case {
        double frequency;
        double step;
    } cases[] = {{5.0, 1e-6},   {50.0, 1e-6},   {200.0, 1e-6},
                 {500.0, 1e-6}, {1000.0, 1e-6}, {947.888540228692, 0.2e-6}};
    for (const Case& c : cases) {
        const ClosedLoopFigures s = simulate(c.frequency, BridgeModel::switched, c.step);
        const ClosedLoopFigures a = simulate(c.frequency, BridgeModel::average, c.step);
        EXPECT_NEAR(s.amplitude_ratio / a.amplitude_ratio, 1.0, 0.01) << c.frequency << " Hz";
        EXPECT_LT(std::fabs(lag_difference(s.phase_lag_deg, a.phase_lag_deg)), 1.0)
            << c.frequency << " Hz";
    }
}

TEST(SampledLoop, FollowsSlowReferencesExactly) {
    // The integrator leaves no steady-state error: as the frequency goes to
    // 0, vc equals the reference and lags it by w / (Ki G), Ki = KiT / T =
    // 2550 /s and G the per-unit DC gain of the current loop and the plant,
    // Kp x R / (R + Vbase Kp / Ibase) = 0.8 x 48 / 60.44 = 0.635: at 0.01 Hz
    // 0.0628 / 1620 rad = 0.00222 degrees.
    const SampledLoop loop = default_loop();
    const std::complex<double> h = loop.over_every_step(0.01);
    EXPECT_NEAR(std::abs(h), 1.0, 1e-9);
    EXPECT_NEAR(-std::arg(h) * degrees_per_radian, 0.00222, 0.0002);
}

TEST(SampledLoop, DefaultLoopIsStableAndTooMuchCurrentGainIsNot) {
    // The block's gains: poles inside the unit circle, the deviation settles
    // within a few milliseconds. The dominant pole of the voltage loop alone
    // is about exp(-Ki G T): Ki = KiT / T, G = the per-unit DC gain of the
    // current loop and plant, Vbase Kp / Vbase x R / (R + Vbase Kp / Ibase) =
    // 0.8 x 48 / 60.44; exp(-0.1275 x 0.635) = 0.922, close to the 0.90 of
    // the whole loop. Kp = 2 makes the current loop with its one-interval
    // delay unstable.
    const SampledLoop loop = default_loop();
    EXPECT_GT(loop.spectral_radius(), 0.85);
    EXPECT_LT(loop.spectral_radius(), 0.93);
    const std::optional<std::int64_t> k = loop.settling_intervals(1e-8, 100000);
    ASSERT_TRUE(k);
    EXPECT_LT(static_cast<double>(*k) * loop.interval(), 0.02);

    ControllerParameters hot;
    hot.Kp = 2.0;
    const CircuitSetup c;
    const SampledLoop unstable =
        SampledLoop::build(LoopCircuit{c.inductance, c.capacitance, c.resistance, 1e-6}, hot)
            .value();
    EXPECT_GT(unstable.spectral_radius(), 1.0);
    EXPECT_FALSE(unstable.settling_intervals(1e-8, 100000));
}

TEST(SampledLoop, NoLoopWithoutSamplingInstants) {
    // At 100 us the block's peak is 0: it never samples.
    EXPECT_FALSE(SampledLoop::build(LoopCircuit{1e-3, 20e-6, 48.0, 100e-6}));
    EXPECT_EQ(default_loop(1e-6).interval_steps(), 50);
    EXPECT_EQ(default_loop(3e-6).interval_steps(), 16);
}

}  // namespace
}  // namespace simhost
