// Running sweeps in process: the worker pool, each point's plan, and that a
// point is the very run a single simhost run makes, whatever the number of
// workers and the order in which they finish.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>
#include <tuple>

#include "controller/step.h"
#include "fmu_test_support.h"
#include "run_program.h"
#include "support/library.h"
#include "sweep/parallel.h"
#include "sweep/runner.h"

namespace simhost {
namespace {

std::filesystem::path library() { return invctl::test::built_library_path(); }

SweepAxis axis(std::string_view text) { return parse_sweep_axis(text).axis.value(); }

bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same_figures(const std::optional<ClosedLoopFigures>& a,
                  const std::optional<ClosedLoopFigures>& b) {
    if (!a || !b) return !a && !b;
    return same_bits(a->amplitude_ratio, b->amplitude_ratio) &&
           same_bits(a->phase_lag_deg, b->phase_lag_deg) && same_bits(a->vc_thd, b->vc_thd) &&
           same_bits(a->vc_rms, b->vc_rms) && same_bits(a->peak_iL, b->peak_iL) &&
           same_bits(a->window_start, b->window_start);
}

SweepOutcome sweep(const SweepRequest& request, int jobs) {
    const Cancellation never_cancelled;
    return run_sweep(request, library(), jobs, never_cancelled, [](const SweepProgress&) {});
}

// Short runs: high frequencies settle and cover five periods in
// milliseconds.
SweepRequest quick_frequency_sweep(const char* axis_text = "frequency=800:2000:7") {
    SweepRequest request;
    request.circuit.model = BridgeModel::average;
    request.sweep = SweepGrid({axis(axis_text)});
    return request;
}

TEST(RunInParallel, RunsEveryTaskOnceOnAnyNumberOfWorkers) {
    std::vector<std::int64_t> order(37);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int64_t>(i) * 3;
    for (int jobs : {1, 3, 8, 64}) {
        std::mutex mutex;
        std::multiset<std::int64_t> seen;
        std::set<int> workers;
        const bool ok = run_in_parallel(
            jobs, order,
            [&](int worker, std::int64_t i) {
                const std::lock_guard<std::mutex> lock(mutex);
                seen.insert(i);
                workers.insert(worker);
                return true;
            },
            [](std::int64_t) { return true; });
        EXPECT_TRUE(ok);
        EXPECT_EQ(seen, std::multiset<std::int64_t>(order.begin(), order.end())) << jobs;
        EXPECT_GE(*workers.begin(), 0);
        EXPECT_LT(*workers.rbegin(), jobs);
    }
}

TEST(RunInParallel, AFailedTaskOrAStopStartsNoFurtherTask) {
    const std::vector<std::int64_t> order(100, 0);
    std::atomic<int> started{0};
    EXPECT_FALSE(run_in_parallel(
        1, order, [&](int, std::int64_t) { return ++started < 5; },
        [](std::int64_t) { return true; }));
    EXPECT_EQ(started.load(), 5);

    started = 0;
    std::atomic<bool> stop{false};
    EXPECT_FALSE(run_in_parallel(
        2, order,
        [&](int, std::int64_t) {
            ++started;
            while (!stop.load()) std::this_thread::yield();
            // The monitor sets stop just before it returns false: the two
            // running tasks end well after that, so that neither worker can
            // take another task in between.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return true;
        },
        [&](std::int64_t) {
            stop = true;
            return false;
        }));
    EXPECT_LE(started.load(), 2);  // only the two already running
}

// Worked stop times at 100 Hz on a filter of 1 uH, whose loop multiplies
// every error by hundreds a sample (see ClosedLoop.ADivergingRun...): it
// never settles, so the settling is its fallback of ten reference periods,
// 0.1 s. The run ends 0.1 s after the last disturbance (the soft start's end
// at Tiempo = 4 periods, 0.04 s, or a later start, load step or bus step),
// plus the figure periods (five: 0.05 s).
struct StopCase {
    const char* name;
    std::vector<TimedValue> load_steps = {}, vdc_steps = {};
    double start = 0.0;
    double tiempo = 4.0;
    int figure_periods = 5;
    double stop = 0.0;
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class PlannedStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(PlannedStop, IsTheLastDisturbanceThenTheSettlingThenTheFigures) {
    const StopCase& c = GetParam();
    SweepRequest request = quick_frequency_sweep("frequency=100:100:1");
    request.circuit.inductance = 1e-6;
    request.circuit.load_steps = c.load_steps;
    request.circuit.vdc_steps = c.vdc_steps;
    request.grid.start = c.start;
    request.controller.Tiempo = c.tiempo;
    request.figure_periods = c.figure_periods;
    EXPECT_DOUBLE_EQ(plan_point(request, 0).grid.stop, c.stop);
}

INSTANTIATE_TEST_SUITE_P(
    , PlannedStop,
    ::testing::Values(
        StopCase{.name = "SoftStart", .stop = 0.19},
        StopCase{.name = "ALaterStart", .start = 0.06, .stop = 0.21},
        StopCase{.name = "ALongerSoftStart", .tiempo = 8.0, .stop = 0.23},
        StopCase{.name = "MoreFigurePeriods", .figure_periods = 10, .stop = 0.24},
        StopCase{.name = "ALoadStep", .load_steps = {{0.3, 24.0}}, .stop = 0.45},
        StopCase{.name = "TheLastOfALoadAndABusStep",
                 .load_steps = {{0.3, 24.0}, {0.1, 96.0}},
                 .vdc_steps = {{0.35, 350.0}},
                 .stop = 0.5},
        StopCase{.name = "AStepInsideTheSoftStart", .load_steps = {{0.02, 24.0}}, .stop = 0.19}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(PlanPoint, RunsTheDefaultLoopUntilItSettlesAndKeepsAGivenStopTime) {
    // The default filter's loop settles in several time constants of its
    // 0.5 ms pole, well within 20 ms: after the 40 ms soft start and before
    // the five periods of 50 ms.
    SweepRequest request = quick_frequency_sweep("frequency=100:100:1");
    const SweepPoint p = plan_point(request, 0);
    EXPECT_EQ(p.circuit.frequency, 100.0);
    EXPECT_GT(p.grid.stop, 0.04 + 0.002 + 0.05);
    EXPECT_LT(p.grid.stop, 0.04 + 0.02 + 0.05);
    request.stop_given = true;
    request.grid.stop = 0.123;
    EXPECT_EQ(plan_point(request, 0).grid.stop, 0.123);
}

TEST(PlanPoint, PutsEachSweptValueInItsPlace) {
    SweepRequest request;
    request.circuit.load_steps = {{0.1, 10.0}, {0.2, 20.0}};
    request.circuit.vdc_steps = {{0.15, 350.0}};
    request.sweep = SweepGrid({axis("vdc=300:300:1"), axis("load-step2=5:5:1"),
                               axis("vdc-step=320:320:1"), axis("capacitance=1e-5:1e-5:1")});
    const SweepPoint p = plan_point(request, 0);
    EXPECT_EQ(p.circuit.vdc, 300.0);
    EXPECT_EQ(p.circuit.load_steps[0].value, 10.0);
    EXPECT_EQ(p.circuit.load_steps[1].value, 5.0);
    EXPECT_EQ(p.circuit.vdc_steps[0].value, 320.0);
    EXPECT_EQ(p.circuit.capacitance, 1e-5);
}

TEST(CheckPoints, NamesTheFirstPointThatCannotRun) {
    SweepRequest request;
    request.sweep = SweepGrid({axis("inductance=-1e-3:1e-3:3")});
    const std::optional<std::string> e = check_points(request);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e,
              "--sweep: at inductance=-0.001: --inductance must be positive and finite, not "
              "-0.001");
}

TEST(CheckPoints, HoldsTheStepToEachPointsOwnCarrier) {
    // 30 us steps: 3 of the built-in carrier's 100 us, but 1 of 20 kHz's
    // 50 us, where the block never samples (at most 25 us).
    SweepRequest request;
    request.grid.step = 3e-5;
    request.sweep = SweepGrid({axis("fc=1e4:2e4:2")});
    const std::optional<std::string> e = check_points(request);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rfind("--sweep: at fc=20000: --step-size must be at most 2.5e-5 s", 0), 0u) << *e;
}

TEST(RunSweep, APointIsTheRunASingleRunMakes) {
    const SweepRequest request = quick_frequency_sweep();
    const SweepOutcome outcome = sweep(request, 3);
    ASSERT_TRUE(outcome.completed);
    ASSERT_EQ(outcome.results.size(), 7u);
    for (std::int64_t i : {0, 4, 6}) {
        const SweepPoint p = plan_point(request, i);
        invctl::test::BlockLibrary block = invctl::test::load_private_copy(library().string());
        FigureWindow window(p.grid, p.circuit.frequency, request.figure_periods);
        run_closed_loop(p.circuit, p.grid, block, RunControl{}, window);
        EXPECT_TRUE(
            same_figures(outcome.results[static_cast<std::size_t>(i)].figures, window.figures()))
            << i;
    }
}

TEST(RunSweep, EveryRunStartsFromAFreshlyLoadedBlock) {
    // One worker runs the same point three times: a state carried over from
    // one run to the next would change the later figures.
    SweepRequest request = quick_frequency_sweep("frequency=1500:1500:3");
    request.sweep = SweepGrid({axis("frequency=1500:1500:1"), axis("amplitude=311:311:3")});
    const SweepOutcome outcome = sweep(request, 1);
    ASSERT_TRUE(outcome.completed);
    ASSERT_EQ(outcome.results.size(), 3u);
    EXPECT_TRUE(same_figures(outcome.results[0].figures, outcome.results[1].figures));
    EXPECT_TRUE(same_figures(outcome.results[0].figures, outcome.results[2].figures));
}

TEST(RunSweep, ResultsDoNotDependOnTheNumberOfWorkers) {
    const SweepRequest request = quick_frequency_sweep();
    const SweepOutcome one = sweep(request, 1);
    for (int jobs : {2, 7, 16}) {
        const SweepOutcome many = sweep(request, jobs);
        ASSERT_TRUE(many.completed);
        ASSERT_EQ(many.results.size(), one.results.size());
        for (std::size_t i = 0; i < one.results.size(); ++i) {
            EXPECT_TRUE(same_figures(one.results[i].figures, many.results[i].figures))
                << i << " with " << jobs << " jobs";
        }
    }
}

TEST(RunSweep, EveryPointOfAWorkerStartsFromAFreshController) {
    // One worker runs the same point four times on its one library copy,
    // its state put back as loaded in between: a state carried over would
    // change every run after the first (the soft start alone would be over).
    const SweepOutcome outcome = sweep(quick_frequency_sweep("frequency=1000:1000:4"), 1);
    ASSERT_TRUE(outcome.completed);
    ASSERT_EQ(outcome.results.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_TRUE(same_figures(outcome.results[i].figures, outcome.results[0].figures)) << i;
    }
}

TEST(RunSweep, AStopRequestEndsEveryWorkerWithoutAResult) {
    // Forty runs of 1.8 s simulated, ten per worker: far more than the
    // 100 ms until the first progress call, from which the stop is
    // requested, as simhost passes Ctrl-C on.
    SweepRequest request = quick_frequency_sweep("frequency=5:5:40");
    Cancellation cancel;
    const auto started = std::chrono::steady_clock::now();
    const SweepOutcome outcome = run_sweep(request, library(), 4, cancel,
                                           [&cancel](const SweepProgress&) { cancel.request(); });
    EXPECT_FALSE(outcome.completed);
    EXPECT_TRUE(outcome.error.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(RunSweep, AShardRunsOnlyItsPoints) {
    SweepRequest request = quick_frequency_sweep();
    request.shard = Shard{1, 3};
    const SweepOutcome part = sweep(request, 2);
    ASSERT_TRUE(part.completed);
    EXPECT_EQ(part.points, shard_points(point_costs(request), request.shard));
    ASSERT_EQ(part.results.size(), part.points.size());
    request.shard = Shard{};
    const SweepOutcome whole = sweep(request, 2);
    for (std::size_t k = 0; k < part.points.size(); ++k) {
        EXPECT_TRUE(same_figures(part.results[k].figures,
                                 whole.results[static_cast<std::size_t>(part.points[k])].figures));
    }
}

// A block that cannot be had is one error, in one phrase without the path
// (the caller names the file), and no point is planned or run.
struct UnopenedCase {
    const char* name;
    const char* file;
    const char* content;  // nullptr: the file does not exist
};

class UnopenedBlocks : public ::testing::TestWithParam<UnopenedCase> {};

TEST_P(UnopenedBlocks, AreReportedAndNothingRuns) {
    const UnopenedCase& c = GetParam();
    test::ScratchDirectory dir;
    const std::filesystem::path path = dir.path() / c.file;
    if (c.content) test::write_file(path, c.content);
    const Cancellation never_cancelled;
    int progress_calls = 0;
    const SweepOutcome outcome = run_sweep(quick_frequency_sweep(), path, 2, never_cancelled,
                                           [&](const SweepProgress&) { ++progress_calls; });
    EXPECT_FALSE(outcome.completed);
    EXPECT_FALSE(outcome.error.empty());
    EXPECT_EQ(outcome.error.find(path.string()), std::string::npos) << outcome.error;
    EXPECT_EQ(outcome.error.find('\n'), std::string::npos) << outcome.error;
    EXPECT_TRUE(outcome.points.empty());
    EXPECT_TRUE(outcome.results.empty());
    EXPECT_EQ(progress_calls, 0);
}

INSTANTIATE_TEST_SUITE_P(, UnopenedBlocks,
                         ::testing::Values(UnopenedCase{"MissingLibrary", "libinvctl.so", nullptr},
                                           UnopenedCase{"MissingFmu", "invctl.fmu", nullptr},
                                           UnopenedCase{"NotALibrary", "libinvctl.so", "text\n"},
                                           UnopenedCase{"NotAZip", "invctl.fmu", "text\n"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A controller state in this process with its parameters set at run time,
// as an FMU instance holds them: the factory's side of a parameter sweep,
// in process.
class ParameterisedBlock {
  public:
    explicit ParameterisedBlock(const ControllerParameters& parameters) : p_(parameters) {}
    void step(double t, double dt, const double* in, double* out) {
        invctl::controller_step(state_, t, dt, in, out, p_);
    }
    const ControllerParameters& controller_parameters() const { return p_; }

  private:
    invctl::ControllerState state_{};
    ControllerParameters p_;
};

const auto parameterised = [](const ControllerParameters& p) {
    return Made<ParameterisedBlock>(ParameterisedBlock(p));
};

SweepOutcome sweep_with(const SweepRequest& request, const PointBlocks& blocks, int jobs) {
    const Cancellation never_cancelled;
    return run_sweep(request, blocks, jobs, never_cancelled, [](const SweepProgress&) {});
}

TEST(RunSweep, HandsEachPointItsControllerParameters) {
    // Every axis of the controller lands in its own member; the others keep
    // the block's values.
    SweepRequest request = quick_frequency_sweep("frequency=2000:2000:1");
    request.stop_given = true;
    request.grid.stop = 1e-4;
    request.sweep = SweepGrid({axis("Kp=0.5:0.7:3"), axis("KiT=0.1:0.2:2"), axis("fc=8e3:8e3:1"),
                               axis("Vbase=300:300:1"), axis("Ibase=25:25:1")});
    std::mutex mutex;
    std::multiset<std::tuple<double, double, double, double, double, double>> seen;
    const auto recording = [&](const ControllerParameters& p) {
        const std::lock_guard<std::mutex> lock(mutex);
        seen.emplace(p.Kp, p.KiT, p.fc, p.Vbase, p.Ibase, p.Tiempo);
        return Made<ParameterisedBlock>(ParameterisedBlock(p));
    };
    ASSERT_TRUE(sweep_with(request, PointBlocksFrom(recording), 4).completed);
    const double tiempo = invctl::Tiempo;
    EXPECT_EQ(seen, (std::multiset<std::tuple<double, double, double, double, double, double>>{
                        {0.5, 0.1, 8e3, 300.0, 25.0, tiempo},
                        {0.5, 0.2, 8e3, 300.0, 25.0, tiempo},
                        {0.6, 0.1, 8e3, 300.0, 25.0, tiempo},
                        {0.6, 0.2, 8e3, 300.0, 25.0, tiempo},
                        {0.7, 0.1, 8e3, 300.0, 25.0, tiempo},
                        {0.7, 0.2, 8e3, 300.0, 25.0, tiempo}}));
}

// The sampled loop of the default filter at 1 us with these parameters,
// which must be stable for a point's figures to be its steady state.
SampledLoop stable_default_loop(const ControllerParameters& controller) {
    const CircuitSetup c;
    const SampledLoop loop =
        SampledLoop::build(LoopCircuit{c.inductance, c.capacitance, c.resistance, 1e-6}, controller)
            .value();
    EXPECT_LT(loop.spectral_radius(), 1.0);
    return loop;
}

// A point's simulated figures at `frequency` follow the loop's prediction
// within 0.2 % in ratio and 0.2 degrees in lag.
void expect_as_predicted(const ClosedLoopFigures& f, const SampledLoop& loop, double frequency) {
    const std::complex<double> h = loop.over_every_step(frequency);
    EXPECT_NEAR(f.amplitude_ratio / std::abs(h), 1.0, 0.002) << frequency << " Hz";
    EXPECT_NEAR(f.phase_lag_deg, -std::arg(h) * 180.0 / std::numbers::pi, 0.2)
        << frequency << " Hz";
}

// Where a parameter sweep's blocks come from: the controller in process
// with its parameters set (the plumbing alone), and each FMU as the build
// leaves it unpacked, loaded as --library loads it.
struct ParameterSource {
    const char* name;
    int fmi_version;  // 0: in process
};

const ParameterSource parameter_sources[] = {
    {"InProcess", 0}, {"Fmi2Folder", 2}, {"Fmi3Folder", 3}};

class ParameterSweep : public ::testing::TestWithParam<ParameterSource> {
  protected:
    std::unique_ptr<PointBlocks> blocks() const {
        if (GetParam().fmi_version == 0) {
            return std::make_unique<PointBlocksFrom<decltype(parameterised)>>(parameterised);
        }
        Made<std::unique_ptr<PointBlocks>> b =
            open_point_blocks(test::built_fmu_folder(GetParam().fmi_version));
        EXPECT_TRUE(b) << b.reason();
        return b ? std::move(*b) : nullptr;
    }
};

TEST_P(ParameterSweep, KpAtItsBuiltInValueGivesThePlainLibrarysFiguresBitForBit) {
    // Kp swept over the library's own value only: bit for bit the plain
    // library's frequency sweep.
    const SweepRequest plain = quick_frequency_sweep();
    SweepRequest through_parameters = plain;
    through_parameters.sweep = SweepGrid({axis("frequency=800:2000:7"), axis("Kp=0.8:0.8:1")});
    const SweepOutcome a = sweep(plain, 3);
    const std::unique_ptr<PointBlocks> source = blocks();
    ASSERT_TRUE(source);
    const SweepOutcome b = sweep_with(through_parameters, *source, 3);
    ASSERT_TRUE(a.completed);
    ASSERT_TRUE(b.completed) << b.error;
    ASSERT_EQ(a.results.size(), b.results.size());
    for (std::size_t i = 0; i < a.results.size(); ++i) {
        EXPECT_TRUE(same_figures(a.results[i].figures, b.results[i].figures)) << i;
    }
}

TEST_P(ParameterSweep, KpMovesTheFiguresAsTheSampledLoopPredicts) {
    // The prediction is the sampled loop built with each Kp (sampled_loop.h,
    // derived from the circuit and the control law without running either);
    // Kp = 0.4 to 1.0 keeps every pole inside the unit circle (1.2 would
    // not). A larger Kp stiffens the current loop: the per-unit DC gain of
    // current loop and plant, Kp R / (R + Vbase Kp / Ibase), rises from 0.35
    // to 0.76 over the range, and with it the voltage loop's bandwidth, so
    // at 300 Hz and 1 kHz the amplitude ratio rises with Kp (predicted 0.527
    // to 1.025 at 300 Hz, 0.189 to 0.226 at 1 kHz: steps many times the
    // tolerance). The simulated figures follow the prediction within 0.2 %
    // and 0.2 degrees, and so rise too.
    SweepRequest request = quick_frequency_sweep();
    request.sweep = SweepGrid({axis("frequency=300:1000:2"), axis("Kp=0.4:1.0:4")});
    const std::unique_ptr<PointBlocks> source = blocks();
    ASSERT_TRUE(source);
    const SweepOutcome outcome = sweep_with(request, *source, 4);
    ASSERT_TRUE(outcome.completed) << outcome.error;
    double previous_ratio = 0.0;
    for (std::int64_t i = 0; i < request.sweep.size(); ++i) {
        const SweepPoint p = plan_point(request, i);
        const ClosedLoopFigures f = outcome.results[static_cast<std::size_t>(i)].figures.value();
        expect_as_predicted(f, stable_default_loop(p.controller), p.circuit.frequency);
        if (p.controller.Kp > 0.4) {
            EXPECT_GT(f.amplitude_ratio, previous_ratio) << i;
        }
        previous_ratio = f.amplitude_ratio;
    }
}

TEST_P(ParameterSweep, TheCarrierFrequencySetsTheSamplingInterval) {
    // fc = 20 kHz at 1 us: a carrier of trunc(50 us / 1 us) = 50 steps (or
    // 49, as the quotient rounds), a peak of 25 either way: samples every
    // 25 us, half the default's delay, so at 1 kHz much less lag and a
    // larger ratio (the sampled loop: 164.8 degrees and 0.562 against 175.5
    // and 0.219 at 10 kHz). (5 kHz, a delay twice the default's, makes the
    // loop unstable with these gains: its largest pole is 1.22.) Held to the
    // prediction within 0.2 % and 0.2 degrees.
    SweepRequest request = quick_frequency_sweep("frequency=1000:1000:1");
    request.sweep = SweepGrid({axis("frequency=1000:1000:1"), axis("fc=1e4:2e4:2")});
    const std::unique_ptr<PointBlocks> source = blocks();
    ASSERT_TRUE(source);
    const SweepOutcome outcome = sweep_with(request, *source, 2);
    ASSERT_TRUE(outcome.completed) << outcome.error;
    std::optional<ClosedLoopFigures> at_10kHz;
    for (std::int64_t i = 0; i < 2; ++i) {
        const SweepPoint p = plan_point(request, i);
        const SampledLoop loop = stable_default_loop(p.controller);
        EXPECT_EQ(loop.interval_steps(), i == 0 ? 50 : 25);
        const ClosedLoopFigures f = outcome.results[static_cast<std::size_t>(i)].figures.value();
        expect_as_predicted(f, loop, 1000.0);
        if (i == 0) {
            at_10kHz = f;
        } else {
            EXPECT_GT(f.amplitude_ratio, 2.0 * at_10kHz->amplitude_ratio);
            EXPECT_LT(f.phase_lag_deg, at_10kHz->phase_lag_deg - 5.0);
        }
    }
}

TEST_P(ParameterSweep, TheSwitchedBridgeComparesAgainstThePointsOwnCarrier) {
    // The default circuit and 50 Hz reference with the switched bridge, fc
    // at 5 and 20 kHz: the bridge compares uk with the carrier the point's
    // block counts, (contador + previous) / peak - 1 with its own peak (100
    // and 25 steps of 1 us), not the built-in 10 kHz one's 50. Against an
    // independent closed loop of the same control law and LC circuit with
    // the bridge on the block's own carrier: 0.940 and 37.3 degrees at
    // 5 kHz, 1.0017 and 5.5 degrees at 20 kHz. (On the built-in carrier the
    // figures were 0.851 and 36.3 degrees, 1.004 and 3.4 degrees.)
    SweepRequest request;
    request.sweep = SweepGrid({axis("fc=5000:20000:2")});
    const std::unique_ptr<PointBlocks> source = blocks();
    ASSERT_TRUE(source);
    const SweepOutcome outcome = sweep_with(request, *source, 2);
    ASSERT_TRUE(outcome.completed) << outcome.error;
    const struct {
        double ratio, ratio_within, lag_deg;
    } independent[] = {{0.940, 0.005, 37.3}, {1.0017, 0.001, 5.5}};
    for (std::size_t i = 0; i < 2; ++i) {
        const ClosedLoopFigures f = outcome.results[i].figures.value();
        EXPECT_NEAR(f.amplitude_ratio, independent[i].ratio, independent[i].ratio_within) << i;
        EXPECT_NEAR(f.phase_lag_deg, independent[i].lag_deg, 0.2) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(, ParameterSweep,
                         ::testing::ValuesIn(test::runnable_here(parameter_sources,
                                                                 [](const ParameterSource& p) {
                                                                     return p.fmi_version == 0 ||
                                                                            test::fmu_runs_here(
                                                                                p.fmi_version);
                                                                 })),
                         [](const auto& source) { return std::string(source.param.name); });

TEST(RunSweep, APlainLibraryRefusesParametersOtherThanItsOwn) {
    SweepRequest request = quick_frequency_sweep("frequency=2000:2000:1");
    request.sweep = SweepGrid({axis("frequency=2000:2000:1"), axis("Kp=0.6:0.6:1")});
    const SweepOutcome outcome = sweep(request, 1);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.error,
              "a plain library has the controller's Kp built in (0.8); it cannot run with Kp = "
              "0.6");
}

}  // namespace
}  // namespace simhost
