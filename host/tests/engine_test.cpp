// The engine's rules, in process: where a time given by the user lands on
// the grid (the same for load and bus steps and for input-file rows), which
// steps get an output row, what replay_inputs accepts, the order in which a
// step calls the plant, the block, the bridge and the observers, and the
// carrier peak the bridge assumes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "controller/scheduler.h"
#include "engine/simulation.h"

namespace simhost {
namespace {

// An observer that keeps in[3] (the bus the block saw) and the time of every
// step.
struct BusTrace {
    std::vector<double> vdc;
    void observe(const StepView& s) { vdc.push_back(s.in[3]); }
};

// The step at which in[3] first differs from its value at step 0.
std::int64_t first_change(const std::vector<double>& v) {
    for (std::size_t n = 1; n < v.size(); ++n) {
        if (v[n] != v[0]) return static_cast<std::int64_t>(n);
    }
    return -1;
}

struct PlacementCase {
    const char* name;
    TimeGrid grid;
    double time;
    std::int64_t step;  // never: after the last step
};

class StepPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(StepPlacement, LandsOnTheStepWhoseTimeItIs) {
    const PlacementCase& c = GetParam();
    EXPECT_EQ(step_at_or_after(c.grid, c.time, last_step(c.grid)), c.step);
}

// Expected steps: the time over the step, to the nearest integer when the
// time is a whole number of steps (decimal times such as 5e-5 are not exact
// doubles, so n * 1e-6 misses them by an ulp either way), else rounded up.
const TimeGrid default_grid{};
INSTANTIATE_TEST_SUITE_P(
    , StepPlacement,
    ::testing::Values(
        PlacementCase{"FiftyMicroseconds", default_grid, 5e-5, 50},  // 50 * 1e-6 < 5e-5
        PlacementCase{"TenthOfASecond", default_grid, 0.1, 100000},  // 0.09999999999999999
        PlacementCase{"ExactStep", default_grid, 0.15, 150000},      // 150000 * 1e-6 == 0.15
        PlacementCase{"LastStep", default_grid, 0.2, 200000},        // 0.19999999999999998
        PlacementCase{"HalfwayRoundsUp", default_grid, 0.0999995, 100000},
        PlacementCase{"JustAfterAStep", default_grid, 0.1000005, 100001},
        PlacementCase{"AfterTheLastStep", default_grid, 0.2000005, never},
        PlacementCase{"AtTheStart", default_grid, 0.0, 0},
        PlacementCase{"BeforeTheStart", default_grid, -1.0, 0},
        PlacementCase{"FarBeyondTheRun", default_grid, 1e300, never},
        PlacementCase{"OffsetStart", TimeGrid{0.013, 0.05, 3e-6, 0.0}, 0.016, 1000}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A bus step and an input-file row at the same time reach the block at the
// same step: 5e-5 s is step 50 of 1 us for both.
TEST(TimePlacement, BusStepsAndInputRowsFollowTheSameRule) {
    TimeGrid grid;
    grid.stop = 1e-4;
    CircuitSetup circuit;
    circuit.vdc_steps.push_back({5e-5, 350.0});
    ControllerBlock closed_block;
    BusTrace closed;
    run_closed_loop(circuit, grid, closed_block, RunControl{}, closed);

    const InputRow rows[] = {{0.0, 50.0, 0.0, 0.0, 400.0, 0.0}, {5e-5, 50.0, 0.0, 0.0, 350.0, 0.0}};
    ControllerBlock open_block;
    BusTrace open;
    replay_inputs(rows, grid, open_block, RunControl{}, open);

    EXPECT_EQ(first_change(closed.vdc), 50);
    EXPECT_EQ(first_change(open.vdc), 50);
}

TEST(TimePlacement, BusStepAtTheStopTimeActsAtTheLastStep) {
    CircuitSetup circuit;
    circuit.vdc_steps.push_back({0.2, 300.0});
    ControllerBlock block;
    BusTrace trace;
    run_closed_loop(circuit, TimeGrid{}, block, RunControl{}, trace);
    ASSERT_EQ(trace.vdc.size(), 200001u);
    EXPECT_EQ(first_change(trace.vdc), 200000);
}

// A load step is seen only through the circuit: one at 0.1 s must give the
// run of one placed plainly on step 100000 (halfway to the step before),
// and not that of one on step 100001.
TEST(TimePlacement, LoadStepAtATenthOfASecondActsAtStep100000) {
    TimeGrid grid;
    grid.stop = 0.101;
    grid.output_interval = 0.0;
    const auto iL_of = [&grid](double step_time) {
        CircuitSetup circuit;
        circuit.model = BridgeModel::average;
        circuit.load_steps.push_back({step_time, 10.0});
        ControllerBlock block;
        struct {
            std::vector<double> iL;
            void observe(const StepView& s) { iL.push_back(s.in[2]); }
        } trace;
        run_closed_loop(circuit, grid, block, RunControl{}, trace);
        return trace.iL;
    };
    const std::vector<double> at_tenth = iL_of(0.1);
    EXPECT_EQ(at_tenth, iL_of(0.0999995));
    EXPECT_NE(at_tenth, iL_of(0.1000005));
}

// Counts the rows it is given.
struct RowCounter {
    std::int64_t rows = 0;
    std::vector<double> times;
    void write_row(std::span<const double> row) {
        ++rows;
        times.push_back(row[0]);
    }
};

struct IntervalCase {
    const char* name;
    double interval;
    std::int64_t rows;
};

class OutputRows : public ::testing::TestWithParam<IntervalCase> {};

// 0.2 s at 1 us: rows at 0 and every interval after, up to 0.2 s.
TEST_P(OutputRows, AreOnePerIntervalFromTheFirstStep) {
    TimeGrid grid;
    grid.output_interval = GetParam().interval;
    ControllerBlock block;
    RowCounter counter;
    RowObserver rows(grid, counter);
    run_closed_loop(CircuitSetup{}, grid, block, RunControl{}, rows);
    EXPECT_EQ(counter.rows, GetParam().rows);
    EXPECT_EQ(counter.times.front(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(, OutputRows,
                         ::testing::Values(IntervalCase{"Default", 1e-5, 20001},
                                           IntervalCase{"EveryStep", 0.0, 200001},
                                           IntervalCase{"TheWholeRun", 0.2, 2},
                                           IntervalCase{"LongerThanTheRun", 0.3, 1},
                                           IntervalCase{"NineTeraseconds", 9e12, 1},
                                           // 1e13 / 1e-6 steps is 1e19: past int64.
                                           IntervalCase{"TenTeraseconds", 1e13, 1},
                                           IntervalCase{"Largest", 1.7976931348623157e308, 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Counts its calls: the engine is generic over any block.
struct CountingBlock {
    int calls = 0;
    void step(double, double, const double*, double* out) {
        ++calls;
        for (int i = 0; i < INVCTL_NUM_OUTPUTS; ++i) out[i] = 0.0;
    }
};
static_assert(Block<CountingBlock>);

TEST(ReplayInputs, RefusesRowsItCannotReplayBeforeAnyCall) {
    TimeGrid grid;
    grid.stop = 1e-4;
    const InputRow late[] = {{2e-6, 50.0, 0.0, 0.0, 400.0, 0.0}};
    CountingBlock block;
    EXPECT_TRUE(replay_inputs(late, grid, block, RunControl{}).refused);
    EXPECT_TRUE(replay_inputs(std::span<const InputRow>{}, grid, block, RunControl{}).refused);
    const InputRow backwards[] = {{0.0, 50.0, 0.0, 0.0, 400.0, 0.0},
                                  {5e-6, 50.0, 0.0, 0.0, 400.0, 0.0},
                                  {5e-6, 50.0, 0.0, 0.0, 300.0, 0.0}};
    EXPECT_TRUE(replay_inputs(backwards, grid, block, RunControl{}).refused);
    EXPECT_EQ(block.calls, 0);
    // A row a millionth of a step after the start is at it.
    const InputRow almost[] = {{1e-12, 50.0, 0.0, 0.0, 400.0, 0.0}};
    const RunReport r = replay_inputs(almost, grid, block, RunControl{});
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(block.calls, 101);
}

// The engine's entry points check what they are given, whoever calls them
// (simhost checks the same before, to name the flag and exit 2): a grid or
// circuit that cannot make a run is refused with the checker's own message,
// before any call of the block. The observers built from it first stay
// defined (the sanitize preset runs this).
struct RefusedCase {
    const char* name;
    TimeGrid grid;
    CircuitSetup circuit;
    bool grid_refused;    // replay_inputs refuses it too
    const char* message;  // part of the refusal
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedRuns : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRuns, AreRefusedBeforeAnyCall) {
    const RefusedCase& c = GetParam();
    CountingBlock block;
    RowCounter counter;
    RowObserver rows(c.grid, counter);
    PlotRecorder plot = PlotRecorder::closed_loop(c.grid, c.circuit.frequency, {});
    FigureWindow window(c.grid, c.circuit.frequency, default_figure_periods);
    const auto refusal = [](const RunReport& report) -> std::string {
        EXPECT_FALSE(report.completed);
        return report.refused.value_or("(not refused)");
    };
    const std::string closed = refusal(
        run_closed_loop(c.circuit, c.grid, block, RunControl{}, Observers{&rows, &plot, &window}));
    EXPECT_NE(closed.find(c.message), std::string::npos) << closed;
    if (c.grid_refused) {
        const InputRow row[] = {{c.grid.start, 50.0, 0.0, 0.0, 400.0, 0.0}};
        const std::string open =
            refusal(replay_inputs(row, c.grid, block, RunControl{}, Observers{&rows, &plot}));
        EXPECT_NE(open.find(c.message), std::string::npos) << open;
    }
    EXPECT_EQ(block.calls, 0);
    EXPECT_EQ(counter.rows, 0);
}

CircuitSetup circuit_with(void (*change)(CircuitSetup&)) {
    CircuitSetup c;
    change(c);
    return c;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    , RefusedRuns,
    ::testing::Values(
        RefusedCase{"ZeroStep", TimeGrid{0.0, 0.2, 0.0, 1e-5}, {}, true, "--step-size must be"},
        RefusedCase{
            "NaNStart", TimeGrid{kNaN, 0.2, 1e-6, 1e-5}, {}, true, "--start-time must be finite"},
        RefusedCase{
            "StopBeforeStart", TimeGrid{0.0, -1.0, 1e-6, 1e-5}, {}, true, "is before --start-time"},
        RefusedCase{
            "TooManySteps", TimeGrid{0.0, 0.2, 1e-18, 1e-5}, {}, true, "at most 1e12 are allowed"},
        RefusedCase{"NegativeOutputInterval",
                    TimeGrid{0.0, 0.2, 1e-6, -1.0},
                    {},
                    true,
                    "--output-interval must be"},
        RefusedCase{"NoBus", TimeGrid{}, circuit_with([](CircuitSetup& c) { c.vdc = 0.0; }), false,
                    "--vdc must be positive"},
        RefusedCase{"NegativeLoadStep", TimeGrid{}, circuit_with([](CircuitSetup& c) {
                        c.load_steps.push_back({0.1, -1.0});
                    }),
                    false, "--load-step resistance must be positive"},
        RefusedCase{"StepTooCoarseForTheSwitchedBridge",
                    TimeGrid{0.0, 0.2, 1e-4, 1e-5},
                    {},
                    false,
                    "at most 5e-5 s"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The peak the bridge's carrier assumes, worked out by hand from the block's
// 10 kHz carrier: Ncont = trunc(100 us / dt), the peak Ncont / 2 rounded
// down; 0 where the block never samples.
TEST(CarrierPeak, IsHalfTheTruncatedStepsPerCarrierPeriod) {
    const struct {
        double dt;
        std::int64_t peak;
    } cases[] = {
        {1e-6, 50},             // 100.00000000000001 steps: 100, 50
        {3e-6, 16},             // 33.3: 33, 16
        {7e-7, 71},             // 142.86: 142, 71
        {6.4e-6, 7},            // 15.625: 15, 7
        {1e-9, 50000},          // 100000
        {5e-5, 1},              // 2 steps: the coarsest step that samples
        {5.1e-5, 0},            // 1.96: 1 step, peak 0, never met from the start
        {1e-4, 0},              // 1 step
        {4.7e-14, 1063829787},  // 2127659574 steps, still an int32
        {4.6e-14, 0},           // 2173913043 steps: beyond int32
        {-1e-6, 0},             // -100: the counter never meets a negative peak
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invctl::carrier_peak_steps(invctl::LibraryParameters{}, c.dt), c.peak)
            << "dt " << c.dt;
        EXPECT_EQ(invctl::carrier_peak_steps(invctl::RuntimeParameters{}, c.dt), c.peak)
            << "dt " << c.dt;
    }
}

// Another carrier: Ncont = trunc((1 / fc) / dt), from the parameters the
// block runs with, not the built-in 10 kHz.
TEST(CarrierPeak, FollowsTheBlocksOwnCarrierFrequency) {
    const struct {
        double fc, dt;
        std::int64_t peak;
    } cases[] = {
        {5e3, 1e-6, 100},  // 200 us / 1 us = 200.00000000000003: 200, 100
        {20e3, 1e-6, 25},  // 50 us / 1 us = 50.00000000000001: 50, 25
        {7e3, 1e-6, 71},   // 142.857: 142, 71
        {20e3, 7e-6, 3},   // 7.14: 7, 3
        {20e3, 3e-5, 0},   // 1.67: 1, 0: it never samples, though 10 kHz would
        {0.0, 1e-6, 0},    // an infinite period: beyond int32
    };
    for (const auto& c : cases) {
        invctl::RuntimeParameters p;
        p.fc = c.fc;
        EXPECT_EQ(invctl::carrier_peak_steps(p, c.dt), c.peak) << "fc " << c.fc << ", dt " << c.dt;
    }
}

// The switched bridge needs the block's carrier to sample: at least two
// steps per period of 1 / 10 kHz = 100 us (so steps of at most 50 us), and
// fewer than 2^31 (so steps above 100 us / 2^31 = 4.66e-14 s). Each refusal
// names its own bound.
TEST(CheckCircuit, NamesTheBoundAStepSizeMisses) {
    const auto message = [](double step) {
        TimeGrid grid;
        grid.step = step;
        grid.stop = 1000 * step;
        return check_circuit(CircuitSetup{}, grid);
    };
    EXPECT_FALSE(message(5e-5));
    EXPECT_FALSE(message(4.7e-14));
    const std::optional<std::string> coarse = message(5.1e-5);
    ASSERT_TRUE(coarse);
    EXPECT_NE(coarse->find("at most 5e-5 s"), std::string::npos) << *coarse;
    const std::optional<std::string> fine = message(1e-14);
    ASSERT_TRUE(fine);
    EXPECT_NE(fine->find("more than 4.656612873077393e-14 s"), std::string::npos) << *fine;
}

// A block on a 20 kHz carrier (50 us): steps of at most 25 us, so 30 us,
// which the built-in 10 kHz carrier takes, is refused for it.
TEST(CheckCircuit, HoldsTheStepToTheBlocksOwnCarrier) {
    TimeGrid grid;
    grid.step = 3e-5;
    grid.stop = 0.03;
    invctl::RuntimeParameters fast;
    fast.fc = 20e3;
    EXPECT_FALSE(check_circuit(CircuitSetup{}, grid));
    const std::optional<std::string> refused = check_circuit(CircuitSetup{}, grid, fast);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("--step-size must be at most 2.5e-5 s"), std::string::npos) << *refused;
}

// The zoom is two periods of the block's own carrier: at 20 kHz and 1 us a
// peak of 25 steps (trunc(50.00000000000001) / 2), so the last 4 x 25 = 100
// steps of an open-loop run, against 200 on the built-in carrier.
TEST(PlotRecorder, ZoomsOnTwoPeriodsOfTheBlocksOwnCarrier) {
    TimeGrid grid;
    grid.stop = 1e-3;  // steps 0 to 1000
    invctl::RuntimeParameters fast;
    fast.fc = 20e3;
    for (const auto& [p, peak] :
         {std::pair{invctl::RuntimeParameters{}, 50}, std::pair{fast, 25}}) {
        PlotRecorder recorder = PlotRecorder::open_loop(grid, p);
        const double in[INVCTL_NUM_INPUTS] = {};
        const double out[INVCTL_NUM_OUTPUTS] = {};
        for (std::int64_t n = 0; n <= 1000; ++n) {
            recorder.observe(StepView{n, time_of(grid, n), in, out, 0.0});
        }
        const PlotData plot = recorder.take();
        EXPECT_EQ(plot.carrier_peak, peak);
        ASSERT_EQ(plot.zoom.size(), static_cast<std::size_t>(4 * peak));
        EXPECT_EQ(plot.zoom.front().t, time_of(grid, 1001 - 4 * peak));
    }
}

// What the parts of a run were called with, in order: a plant, a block, a
// bridge and an observer that write into one log. Each step's bus is
// 400 + n, the block's uk ten times the bus it is given and the bridge's
// voltage uk + 1 (its relative value the bus), so every value in the log
// tells which step's value reached which part.
struct Event {
    std::string what;
    double a = 0.0, b = 0.0, c = 0.0;
    bool operator==(const Event&) const = default;
    friend void PrintTo(const Event& e, std::ostream* os) {
        *os << e.what << "(" << e.a << ", " << e.b << ", " << e.c << ")";
    }
};
using Log = std::vector<Event>;

struct LoggingPlant {
    Log& log;
    void feed(std::int64_t n, double t, double* in) {
        log.push_back({"feed", static_cast<double>(n), t});
        const double fed[INVCTL_NUM_INPUTS] = {50.0, 1.0, 2.0, 400.0 + static_cast<double>(n), 3.0};
        std::copy(fed, fed + INVCTL_NUM_INPUTS, in);
    }
    void advance(double v) { log.push_back({"advance", v}); }
};
struct LoggingBlock {
    Log& log;
    void step(double t, double dt, const double* in, double* out) {
        log.push_back({"step", t, dt, in[3]});
        std::fill(out, out + INVCTL_NUM_OUTPUTS, 0.0);
        out[0] = 10.0 * in[3];
    }
};
struct LoggingBridge {
    Log& log;
    BridgeDrive respond(const double* out, double vdc) {
        log.push_back({"respond", out[0], vdc});
        return BridgeDrive{out[0] + 1.0, vdc};
    }
};
struct LoggingObserver {
    Log& log;
    void observe(const StepView& s) {
        log.push_back({"observe", static_cast<double>(s.n), s.t, s.in[3]});
        log.push_back({"seen", s.out[0], s.bridge});
    }
};

// What step n at time t must log: fed, stepped on its own inputs, the
// bridge on its outputs and bus, the observer, then the plant advanced with
// the bridge's voltage.
Log one_step(double n, double t, double dt) {
    const double bus = 400.0 + n;
    return {{"feed", n, t},         {"step", t, dt, bus},      {"respond", 10.0 * bus, bus},
            {"observe", n, t, bus}, {"seen", 10.0 * bus, bus}, {"advance", 10.0 * bus + 1.0}};
}

TEST(RunPlant, FeedsStepsRespondsObservesAndAdvancesOncePerStepInThatOrder) {
    // 1 s to 2 s in quarter seconds: steps 0 to 4 at exact times, both ends
    // included.
    const TimeGrid grid{1.0, 2.0, 0.25, 0.0};
    Log log;
    LoggingPlant plant{log};
    LoggingBlock block{log};
    LoggingBridge bridge{log};
    const RunReport report =
        run_plant(grid, plant, bridge, block, RunControl{}, LoggingObserver{log});
    EXPECT_TRUE(report.completed);
    EXPECT_EQ(report.steps, 5);
    Log expected;
    const double times[] = {1.0, 1.25, 1.5, 1.75, 2.0};
    for (int n = 0; n < 5; ++n) {
        const Log step = one_step(n, times[n], 0.25);
        expected.insert(expected.end(), step.begin(), step.end());
    }
    EXPECT_EQ(log, expected);

    // A grid the engine refuses: nothing is called.
    log.clear();
    const TimeGrid refused{1.0, 2.0, 0.0, 0.0};
    EXPECT_TRUE(
        run_plant(refused, plant, bridge, block, RunControl{}, LoggingObserver{log}).refused);
    EXPECT_TRUE(log.empty());
}

// A plant that owns the clock (ngspice's) calls BlockStep once per step with
// its own inputs: the same order, the drive returned, and the outputs held
// for it until the next call.
TEST(BlockStep, StepsRespondsAndObservesThenHoldsTheOutputs) {
    Log log;
    LoggingBlock block{log};
    LoggingBridge bridge{log};
    LoggingObserver observer{log};
    BlockStep step(block, 1e-6, bridge, observer);
    for (const std::int64_t n : {7, 8}) {
        log.clear();
        const double t = n == 7 ? 0.5 : 0.75;
        double in[INVCTL_NUM_INPUTS] = {50.0, 1.0, 2.0, 400.0 + static_cast<double>(n), 3.0};
        const BridgeDrive drive = step(n, t, in);
        const double bus = in[3];
        EXPECT_EQ(drive.voltage, 10.0 * bus + 1.0);
        EXPECT_EQ(drive.relative, bus);
        EXPECT_EQ(step.out()[0], 10.0 * bus);
        Log expected = one_step(static_cast<double>(n), t, 1e-6);
        expected.erase(expected.begin());  // the plant feeds, not BlockStep
        expected.pop_back();               // nor does it advance the plant
        EXPECT_EQ(log, expected);
    }
}

// The switched bridge's gate is the comparison's state at any bus voltage:
// what drives a netlist's switches (--output SOURCE=gate) while its DC link
// is still at 0 V. With the counter at 0 in this and the previous call, the
// carrier is at its valley, -1: uk = 0.5 is above it, uk = -2 below.
TEST(SwitchedBridge, GateFollowsTheComparisonWhateverTheBusVoltage) {
    for (const double vdc : {400.0, 0.0, -5.0}) {
        Bridge bridge(BridgeModel::switched, {}, 1e-6);
        double out[INVCTL_NUM_OUTPUTS] = {0.5, 0, 0, 0, 0, 0};
        const BridgeDrive above = bridge.respond(out, vdc);
        EXPECT_EQ(above.relative, 1.0) << vdc;
        EXPECT_EQ(above.voltage, vdc) << vdc;
        out[0] = -2.0;
        const BridgeDrive below = bridge.respond(out, vdc);
        EXPECT_EQ(below.relative, -1.0) << vdc;
        EXPECT_EQ(below.voltage, -vdc) << vdc;
    }
}

}  // namespace
}  // namespace simhost
