// The cost of simhost --netlist beside the embedded engine: the shipped
// default netlist (ideal bridge, L, C, R) through ngspice and the same
// circuit embedded, 0.2 s at 1 us (200001 steps), each run from a fresh
// private copy of the block, both with the figures' window observed and no
// output file, in the same benchmark run.
//
// Counters of BM_NetlistBesideEmbedded: `netlist_ms` and `embedded_ms` per
// run, and `ratio`, their quotient (the netlist run is timed from the start
// of its process to its last step received). BM_NetlistToleranceCost times
// the netlist at simhost's tolerances and at ngspice's own (reltol 1e-3,
// trtol 7) and reports `cost`, their quotient. BM_NetlistPeakMemory runs
// 0.2 s and then 10 s once each and reports, after each, the largest
// resident size of any process that ran ngspice so far (`short_child_MiB`,
// `long_child_MiB`: the second bounds the 10 s run's peak from above) and
// this process's (`short_parent_MiB`, `long_parent_MiB`), and
// `long_over_short`, the children's quotient. Nothing here asserts a time or
// a size.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/simulation.h"
#include "files/csv_writer.h"
#include "ngspice/netlist_run.h"
#include "support/library.h"

namespace {

using Clock = std::chrono::steady_clock;
using invctl::test::BlockLibrary;

const std::string netlist_file = SIMHOST_EXAMPLES_DIR "/inverter.cir";

simhost::TimeGrid run_of(double seconds) {
    simhost::TimeGrid grid;
    grid.stop = seconds;
    grid.output_interval = 2.0 * seconds;  // the row of step 0 alone
    return grid;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One run of the netlist; throws when it does not complete.
double netlist_run(const simhost::TimeGrid& grid, std::vector<std::string> tolerances = {}) {
    const simhost::CircuitSetup circuit;
    simhost::NetlistFlags flags;
    flags.file = netlist_file;
    flags.tolerances = std::move(tolerances);
    simhost::NetlistPlanPtr plan;
    try {
        plan = simhost::plan_netlist_run(flags, circuit, grid);
    } catch (const simhost::Failure& failure) {
        throw std::runtime_error(failure.message);
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::fopen("/dev/null", "wb"),
                                                         &std::fclose);
    simhost::CsvWriter writer(sink.get());
    simhost::RowObserver rows(grid, writer);
    simhost::FigureWindow window(grid, circuit.frequency, simhost::default_figure_periods);
    BlockLibrary block = invctl::test::load_private_copy(invctl::test::built_library_path());
    simhost::NetlistOutcome outcome;
    const auto start = Clock::now();
    const simhost::RunReport report = simhost::run_netlist(
        *plan, block, simhost::RunControl{}, simhost::Observers{&rows, nullptr, &window}, outcome);
    const double elapsed = seconds_since(start);
    if (outcome.failure) throw std::runtime_error(outcome.failure->message);
    if (!report.completed || !window.figures())
        throw std::runtime_error("the run did not complete");
    return elapsed;
}

double embedded_run(const simhost::TimeGrid& grid) {
    const simhost::CircuitSetup circuit;
    simhost::FigureWindow window(grid, circuit.frequency, simhost::default_figure_periods);
    BlockLibrary block = invctl::test::load_private_copy(invctl::test::built_library_path());
    const auto start = Clock::now();
    const simhost::RunReport report = simhost::run_closed_loop(
        circuit, grid, block, simhost::RunControl{}, simhost::Observers{nullptr, nullptr, &window});
    const double elapsed = seconds_since(start);
    if (!report.completed || !window.figures())
        throw std::runtime_error("the run did not complete");
    return elapsed;
}

// Runs `measured` and then `beside` in each iteration, so that the
// machine's load falls on both alike; the iteration's time is measured's.
// The counters: each one's mean time, ms, under its name, and the ratio of
// the two under `ratio`.
void by_turns(benchmark::State& state, const std::function<double()>& measured,
              const std::function<double()>& beside, const std::string& measured_ms,
              const std::string& beside_ms, const std::string& ratio) {
    double measured_s = 0.0, beside_s = 0.0;
    try {
        for (auto _ : state) {
            const double n = measured();
            beside_s += beside();
            measured_s += n;
            state.SetIterationTime(n);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters[measured_ms] = measured_s / runs * 1e3;
    state.counters[beside_ms] = beside_s / runs * 1e3;
    state.counters[ratio] = measured_s / beside_s;
}

void BM_NetlistBesideEmbedded(benchmark::State& state) {
    const simhost::TimeGrid grid = run_of(0.2);
    by_turns(
        state, [&] { return netlist_run(grid); }, [&] { return embedded_run(grid); }, "netlist_ms",
        "embedded_ms", "ratio");
}
BENCHMARK(BM_NetlistBesideEmbedded)->UseManualTime()->Unit(benchmark::kMillisecond);

// simhost's tolerances (the netlist sets none) against ngspice's own.
void BM_NetlistToleranceCost(benchmark::State& state) {
    const simhost::TimeGrid grid = run_of(0.2);
    by_turns(
        state, [&] { return netlist_run(grid); },
        [&] {
            return netlist_run(grid, {"reltol=1e-3", "trtol=7"});
        },
        "simhost_tolerances_ms", "ngspice_tolerances_ms", "cost");
}
BENCHMARK(BM_NetlistToleranceCost)->UseManualTime()->Unit(benchmark::kMillisecond);

// The largest resident sizes so far, MiB: of the children waited for, and
// of this process.
std::pair<double, double> peaks() {
    rusage children{}, self{};
    getrusage(RUSAGE_CHILDREN, &children);  // KiB
    getrusage(RUSAGE_SELF, &self);
    return {static_cast<double>(children.ru_maxrss) / 1024.0,
            static_cast<double>(self.ru_maxrss) / 1024.0};
}

void BM_NetlistPeakMemory(benchmark::State& state) {
    std::pair<double, double> short_run, long_run;
    try {
        for (auto _ : state) {
            double elapsed = netlist_run(run_of(0.2));
            short_run = peaks();
            elapsed += netlist_run(run_of(10.0));
            long_run = peaks();
            state.SetIterationTime(elapsed);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["short_child_MiB"] = short_run.first;
    state.counters["long_child_MiB"] = long_run.first;
    state.counters["short_parent_MiB"] = short_run.second;
    state.counters["long_parent_MiB"] = long_run.second;
    state.counters["long_over_short"] = long_run.first / short_run.first;
}
BENCHMARK(BM_NetlistPeakMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
