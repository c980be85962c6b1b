// The block in closed loop with the default inverter: it regulates the output
// voltage in both bridge models, recovers from a load step, and the models
// agree. Each run loads a private copy of the built library, so that it starts
// from a freshly loaded state as simhost does.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "engine/simulation.h"
#include "support/library.h"

namespace simhost {
namespace {

struct ClosedLoopRun {
    RunReport report;
    std::optional<ClosedLoopFigures> figures;
    std::optional<Divergence> divergence;
};

ClosedLoopRun run(const CircuitSetup& circuit, const TimeGrid& grid, int figure_periods = 5) {
    invctl::test::BlockLibrary block =
        invctl::test::load_private_copy(invctl::test::built_library_path());
    EXPECT_FALSE(check_time_grid(grid));
    EXPECT_FALSE(check_circuit(circuit, grid));
    FigureWindow window(grid, circuit.frequency, figure_periods);
    ClosedLoopRun r{run_closed_loop(circuit, grid, block, RunControl{}, window), std::nullopt,
                    std::nullopt};
    r.figures = window.figures();
    r.divergence = window.divergence();
    return r;
}

CircuitSetup with_model(BridgeModel model) {
    CircuitSetup c;
    c.model = model;
    return c;
}

// The band of the tests: amplitude ratio within 2 % of 1, lag below 15
// degrees.
void expect_in_band(const ClosedLoopFigures& f) {
    EXPECT_NEAR(f.amplitude_ratio, 1.0, 0.02);
    EXPECT_GT(f.phase_lag_deg, 0.0);
    EXPECT_LT(f.phase_lag_deg, 15.0);
}

// Amplitude of the inductor current's fundamental for a capacitor voltage
// V sin(w t) across C and R: iL = V/R sin + w C V cos, so
// |iL| = V sqrt(1/R^2 + (w C)^2).
double expected_iL_amplitude(double vc_amplitude, double resistance, double capacitance,
                             double frequency) {
    const double wc = 2.0 * std::numbers::pi * frequency * capacitance;
    return vc_amplitude * std::hypot(1.0 / resistance, wc);
}

class DefaultClosedLoop : public ::testing::TestWithParam<BridgeModel> {};

TEST_P(DefaultClosedLoop, RegulatesAfterTheSoftStart) {
    // Defaults: 0.2 s, so the figures cover 0.1 s to 0.2 s, after the 0.08 s
    // soft start.
    const ClosedLoopRun r = run(with_model(GetParam()), TimeGrid{});
    ASSERT_TRUE(r.report.completed);
    EXPECT_EQ(r.report.steps, 200001);
    ASSERT_TRUE(r.figures);
    expect_in_band(*r.figures);
    const double vc_amplitude = 311.0 * r.figures->amplitude_ratio;
    EXPECT_NEAR(r.figures->vc_rms, vc_amplitude / std::sqrt(2.0), 0.01 * vc_amplitude);
    EXPECT_NEAR(r.figures->iL_fundamental, expected_iL_amplitude(vc_amplitude, 48.0, 20e-6, 50.0),
                0.02 * r.figures->iL_fundamental);
}

TEST_P(DefaultClosedLoop, IsBackInBandWithin20msOfALoadStep) {
    // 48 ohm to 24 ohm at 0.15 s. The figures over the one reference period
    // that starts 20 ms after the step (0.17 s to 0.19 s) are back in band,
    // with the doubled load current.
    CircuitSetup c = with_model(GetParam());
    c.load_steps.push_back({0.15, 24.0});
    TimeGrid grid;
    grid.stop = 0.19;
    const ClosedLoopRun r = run(c, grid, 1);
    ASSERT_TRUE(r.figures);
    EXPECT_NEAR(r.figures->window_start, 0.17, 1.5e-6);
    expect_in_band(*r.figures);
    const double vc_amplitude = 311.0 * r.figures->amplitude_ratio;
    EXPECT_NEAR(r.figures->iL_fundamental, expected_iL_amplitude(vc_amplitude, 24.0, 20e-6, 50.0),
                0.02 * r.figures->iL_fundamental);
}

INSTANTIATE_TEST_SUITE_P(, DefaultClosedLoop,
                         ::testing::Values(BridgeModel::switched, BridgeModel::average),
                         [](const auto& param_info) {
                             return std::string(param_info.param == BridgeModel::switched
                                                    ? "Switched"
                                                    : "Average");
                         });

TEST(ClosedLoop, SwitchedModelMatchesTheExpectedFigures) {
    // The defaults with the block's gains give a ratio near 0.996 and a lag
    // near 11 degrees.
    const ClosedLoopRun r = run(with_model(BridgeModel::switched), TimeGrid{});
    ASSERT_TRUE(r.figures);
    EXPECT_NEAR(r.figures->amplitude_ratio, 0.996, 0.002);
    EXPECT_NEAR(r.figures->phase_lag_deg, 11.0, 0.5);
}

TEST(ClosedLoop, AverageAndSwitchedModelsAgreeOnTheFundamental) {
    // Compared as phasors, so that amplitude and phase both count: the
    // difference is below 1 % of the fundamental.
    const ClosedLoopRun s = run(with_model(BridgeModel::switched), TimeGrid{});
    const ClosedLoopRun a = run(with_model(BridgeModel::average), TimeGrid{});
    ASSERT_TRUE(s.figures && a.figures);
    const auto phasor = [](const ClosedLoopFigures& f) {
        return std::polar(f.amplitude_ratio, -f.phase_lag_deg * std::numbers::pi / 180.0);
    };
    EXPECT_LT(std::abs(phasor(s.figures.value()) - phasor(a.figures.value())),
              0.01 * std::abs(phasor(a.figures.value())));
}

// The library with its bus input held at 400 V: a block that does not see a
// bus step.
struct BusBlindBlock {
    invctl::test::BlockLibrary library;
    void step(double t, double dt, const double* in, double* out) {
        const double seen[INVCTL_NUM_INPUTS] = {in[0], in[1], in[2], 400.0, in[4]};
        library.step(t, dt, seen, out);
    }
};

TEST(ClosedLoop, DcBusStepIsCompensatedByTheBlock) {
    // The block applies uk = ukp * Vbase / in[3], so that the bridge's mean
    // voltage uk * Vdc does not depend on the bus. The bus drops from 400 V
    // to 350 V at step 105000 (0.105 s). The block samples at steps 49, 99,
    // ... (call 50 is the first peak); the uk it latches at step 105049,
    // the first latched with the new bus, is the ukp computed at step 105000
    // from the samples of step 104999. Beside it runs the same library with
    // its bus input held at 400 V: until step 105049 both see the same
    // inputs, so they latch the same ukp there, scaled by Vbase / 350 and by
    // Vbase / 400: the ratio of the two is 400 / 350 to rounding. A block
    // that did not scale by its bus input would give 1. Switched bridge: its
    // pulses are Vdc high, so the output stays in band only if the
    // compensation works.
    CircuitSetup c = with_model(BridgeModel::switched);
    c.vdc_steps.push_back({0.105, 350.0});
    struct Latched {
        FigureWindow* window = nullptr;
        double before = 0.0, after = 0.0;
        void observe(const StepView& s) {
            if (s.n == 104999) before = s.out[0];
            if (s.n == 105049) after = s.out[0];
            if (window) window->observe(s);
        }
    };
    const TimeGrid grid;
    invctl::test::BlockLibrary block =
        invctl::test::load_private_copy(invctl::test::built_library_path());
    FigureWindow window(grid, c.frequency, 5);
    Latched seeing{&window};
    run_closed_loop(c, grid, block, RunControl{}, seeing);
    BusBlindBlock blind{invctl::test::load_private_copy(invctl::test::built_library_path())};
    Latched held;
    run_closed_loop(c, grid, blind, RunControl{}, held);

    ASSERT_NE(held.after, 0.0);
    EXPECT_EQ(seeing.before, held.before);
    EXPECT_NEAR(seeing.after / held.after, 400.0 / 350.0, 1e-12);
    const std::optional<ClosedLoopFigures> figures = window.figures();
    ASSERT_TRUE(figures);
    expect_in_band(*figures);
}

TEST(ClosedLoop, ShortRunHasNoFigures) {
    TimeGrid grid;
    grid.stop = 0.05;  // two and a half periods
    const ClosedLoopRun r = run(CircuitSetup{}, grid);
    EXPECT_TRUE(r.report.completed);
    EXPECT_FALSE(r.figures);
}

TEST(ClosedLoop, ADivergingRunHasNoFiguresAndSaysFromWhen) {
    // The average bridge on a 1 uH filter: the current loop's gain per
    // sample, Vdc T / (L Ibase) with T the 50 us between samples, is
    // 400 * 5e-5 / (1e-6 * 20) = 1000, so every sample multiplies the error
    // by hundreds: iL runs away within tens of samples, long before the
    // figures' window. Its peak must not come out as a number (std::fmax
    // dropped the NaN iL reaches and gave 0 A).
    CircuitSetup c = with_model(BridgeModel::average);
    c.inductance = 1e-6;
    const ClosedLoopRun r = run(c, TimeGrid{});
    ASSERT_TRUE(r.report.completed);
    EXPECT_FALSE(r.figures);
    ASSERT_TRUE(r.divergence);
    EXPECT_GT(r.divergence->step, 0);
    EXPECT_LT(r.divergence->time, 0.01);
    EXPECT_EQ(r.divergence->time, static_cast<double>(r.divergence->step) * 1e-6);
    // The default circuit stays bounded all run.
    EXPECT_FALSE(run(CircuitSetup{}, TimeGrid{}).divergence);
}

TEST(ClosedLoop, CancellationEndsTheRunBetweenChunks) {
    invctl::test::BlockLibrary block =
        invctl::test::load_private_copy(invctl::test::built_library_path());
    Cancellation cancel;
    RunControl control;
    control.cancel = &cancel;
    std::int64_t calls = 0;
    control.progress = [&](std::int64_t, std::int64_t) {
        if (++calls == 2) cancel.request();
    };
    FigureWindow window(TimeGrid{}, 50.0, 5);
    const RunReport r = run_closed_loop(CircuitSetup{}, TimeGrid{}, block, control, window);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(calls, 2);
    // Two chunks of 2^16 steps, and not one step more.
    EXPECT_EQ(r.steps, 2 * 65536);
    EXPECT_FALSE(window.figures());
}

struct GridCase {
    const char* name;
    TimeGrid grid;
    std::int64_t last;
};

class TimeGridSteps : public ::testing::TestWithParam<GridCase> {};

TEST_P(TimeGridSteps, LastStepIsTheQuotientRoundedWhenClose) {
    EXPECT_EQ(last_step(GetParam().grid), GetParam().last);
}

INSTANTIATE_TEST_SUITE_P(
    , TimeGridSteps,
    ::testing::Values(GridCase{"Defaults", TimeGrid{}, 200000},  // 0.2 / 1e-6 is 200000.00000000003
                      GridCase{"NotAMultiple", TimeGrid{0.0, 1e-5, 3e-6, 0.0}, 3},
                      GridCase{"OffsetStart", TimeGrid{0.1, 0.3, 1e-6, 0.0}, 200000},
                      GridCase{"ZeroLength", TimeGrid{0.1, 0.1, 1e-6, 0.0}, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace simhost
