// The sampled loop's prediction against simhost's closed loop with the block
// itself. The prediction is derived in sampled_loop.h from the circuit, the
// block's timing and its control law, without running either; these tests
// hold the simulated figures (the fundamental of vc over every step) to it.

#include "analysis/sampled_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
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

// The poles of a table of loops: the default one, gains, carriers, loads
// and steps moved, unstable ones among them.
struct PoleCase {
    const char* name;
    double inductance, capacitance, resistance, step;
    ControllerParameters controller;
};

ControllerParameters with(double ControllerParameters::*member, double value) {
    ControllerParameters p;
    p.*member = value;
    return p;
}

const CircuitSetup defaults;

// simhost's circuit on 1 us steps, with the block's parameters `controller`.
PoleCase on_default_circuit(const char* name, const ControllerParameters& controller) {
    return {name, defaults.inductance, defaults.capacitance, defaults.resistance, 1e-6, controller};
}

const PoleCase pole_cases[] = {
    on_default_circuit("the default loop", {}),
    on_default_circuit("Kp 1.2, unstable", with(&ControllerParameters::Kp, 1.2)),
    on_default_circuit("Kp 2, unstable", with(&ControllerParameters::Kp, 2.0)),
    on_default_circuit("Kp 0.3", with(&ControllerParameters::Kp, 0.3)),
    on_default_circuit("KiT 0.5", with(&ControllerParameters::KiT, 0.5)),
    on_default_circuit("fc 5 kHz", with(&ControllerParameters::fc, 5000.0)),
    on_default_circuit("fc 20 kHz", with(&ControllerParameters::fc, 20000.0)),
    on_default_circuit("Vbase 400", with(&ControllerParameters::Vbase, 400.0)),
    {"no load",
     defaults.inductance,
     defaults.capacitance,
     std::numeric_limits<double>::infinity(),
     1e-6,
     {}},
    {"a 10 ohm load, 0.5 mH, 3 us steps", 0.5e-3, defaults.capacitance, 10.0, 3e-6, {}},
};

// The filter's own poles over a sampling interval T: Phi = exp(Ac T), so
// its eigenvalues are exp(lambda T) for the eigenvalues lambda of Ac = [0,
// -1/L; 1/C, -1/(R C)], the roots of lambda^2 + lambda / (R C) + 1 / (L C).
std::complex<double> filter_trace(const PoleCase& c, double interval) {
    const double half = 1.0 / (2.0 * c.resistance * c.capacitance);
    const std::complex<double> root =
        std::sqrt(std::complex<double>(half * half - 1.0 / (c.inductance * c.capacitance)));
    return std::exp((-half + root) * interval) + std::exp((-half - root) * interval);
}

TEST(SampledLoop, PolesAreTheEigenvaluesOfTheLoop) {
    for (const PoleCase& c : pole_cases) {
        const SampledLoop loop =
            SampledLoop::build(LoopCircuit{c.inductance, c.capacitance, c.resistance, c.step},
                               c.controller)
                .value();
        const std::optional<std::array<std::complex<double>, 5>> poles = loop.poles();
        ASSERT_TRUE(poles) << c.name;
        // Largest first, and its magnitude the spectral radius, which is
        // found otherwise (Gelfand's formula over powers of M).
        EXPECT_NEAR(std::abs((*poles)[0]) / loop.spectral_radius(), 1.0, 1e-9) << c.name;
        for (std::size_t k = 1; k < 5; ++k)
            EXPECT_LE(std::abs((*poles)[k]), std::abs((*poles)[k - 1])) << c.name;
        // The trace of M is the filter's trace over T plus the integrator's
        // 1 (M's other diagonal entries are 0); the determinant is 0, since
        // the column of e_{k-1} is KiT times that of ui_{k-1} (the
        // integrator adds KiT e to ui, and the bridge sees only their sum).
        std::complex<double> sum{};
        std::complex<double> product{1.0, 0.0};
        for (const std::complex<double>& p : *poles) {
            sum += p;
            product *= p;
        }
        const std::complex<double> trace = filter_trace(c, loop.interval()) + 1.0;
        EXPECT_NEAR(sum.real(), trace.real(), 1e-9) << c.name;
        EXPECT_NEAR(sum.imag(), 0.0, 1e-12) << c.name;
        EXPECT_LT(std::abs(product), 1e-12) << c.name;
    }
}

TEST(SampledLoop, APoleLeavesTheUnitCircleAsKpPassesAbout1point18) {
    // Where the spectral radius crosses 1, by bisection on it: between the
    // block's 0.8 (stable) and 1.5. The inductor's current loop alone, iL_{k+1}
    // = iL_k + T/L v_k with v_{k+1} = -Kp Vbase/Ibase iL_k, has the poles of
    // z^2 - z + K, K = Kp Vbase T / (Ibase L) = 0.7775 Kp (T 50 us, L 1 mH),
    // on the circle at Kp = 1.286; the capacitor and the voltage loop bring
    // the crossing below that, to about 1.18.
    const auto radius = [](double kp) {
        return SampledLoop::build(LoopCircuit{defaults.inductance, defaults.capacitance,
                                              defaults.resistance, 1e-6},
                                  with(&ControllerParameters::Kp, kp))
            .value();
    };
    double stable = 0.8;
    double unstable = 1.5;
    ASSERT_LT(radius(stable).spectral_radius(), 1.0);
    ASSERT_GT(radius(unstable).spectral_radius(), 1.0);
    while (unstable - stable > 1e-9) {
        const double kp = 0.5 * (stable + unstable);
        (radius(kp).spectral_radius() < 1.0 ? stable : unstable) = kp;
    }
    EXPECT_GT(stable, 1.15);
    EXPECT_LT(stable, 1.21);
    for (const auto& [kp, inside] :
         {std::pair{stable * (1.0 - 1e-6), true}, std::pair{unstable * (1.0 + 1e-6), false}}) {
        const std::array<std::complex<double>, 5> poles = radius(kp).poles().value();
        EXPECT_EQ(std::abs(poles[0]) < 1.0, inside) << kp;
        // A conjugate pair leaves: the two largest have one magnitude.
        EXPECT_NEAR(std::abs(poles[1]), std::abs(poles[0]), 1e-9) << kp;
        EXPECT_GT(poles[0].imag(), 0.0) << kp;
        EXPECT_EQ(poles[1], std::conj(poles[0])) << kp;
    }
}

TEST(SampledLoop, NoLoopWithoutSamplingInstants) {
    // At 100 us the block's peak is 0: it never samples.
    EXPECT_FALSE(SampledLoop::build(LoopCircuit{1e-3, 20e-6, 48.0, 100e-6}));
    EXPECT_EQ(default_loop(1e-6).interval_steps(), 50);
    EXPECT_EQ(default_loop(3e-6).interval_steps(), 16);
}

}  // namespace
}  // namespace simhost
