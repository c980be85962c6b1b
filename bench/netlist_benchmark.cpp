// The cost of simhost --netlist beside the embedded engine: the shipped
// default netlist (ideal bridge, L, C, R) through ngspice and the same
// circuit embedded, 0.2 s at 1 us (200001 steps), each run from a fresh
// private copy of the block, both with the figures' window observed and no
// output file, in the same benchmark run.
//
// Counters of BM_NetlistBesideEmbedded: `netlist_ms` and `embedded_ms` per
// run, and `ratio`, their quotient (the netlist run is timed from the start
// of its process to its last step received). BM_NetlistTwoSeconds runs 2 s
// once and reports `child_peak_MiB`, the largest resident size of the
// process that ran ngspice, and `parent_peak_MiB`, this process's. Nothing
// here asserts a time.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "netlist_mode.h"
#include "simulation.h"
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
double netlist_run(const simhost::TimeGrid& grid) {
    const simhost::CircuitSetup circuit;
    simhost::NetlistFailure failure{};
    const simhost::NetlistPlanPtr plan =
        simhost::plan_netlist_run({netlist_file, {}, {}}, circuit, grid, failure);
    if (!plan) throw std::runtime_error(failure.message);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::fopen("/dev/null", "wb"),
                                                         &std::fclose);
    simhost::CsvWriter writer(sink.get());
    simhost::RowObserver rows(grid, writer);
    simhost::FigureWindow window(grid, circuit.frequency, simhost::default_figure_periods);
    BlockLibrary block = invctl::test::load_private_copy(invctl::test::built_library_path());
    std::optional<simhost::NetlistFailure> run_failure;
    const auto start = Clock::now();
    const simhost::RunReport report = simhost::run_netlist(*plan, block, simhost::RunControl{},
                                                           rows, nullptr, window, run_failure);
    const double elapsed = seconds_since(start);
    if (run_failure) throw std::runtime_error(run_failure->message);
    if (!report.completed || !window.figures())
        throw std::runtime_error("the run did not complete");
    return elapsed;
}

double embedded_run(const simhost::TimeGrid& grid) {
    const simhost::CircuitSetup circuit;
    simhost::FigureWindow window(grid, circuit.frequency, simhost::default_figure_periods);
    BlockLibrary block = invctl::test::load_private_copy(invctl::test::built_library_path());
    const auto start = Clock::now();
    const simhost::RunReport report =
        simhost::run_closed_loop(circuit, grid, block, simhost::RunControl{}, window);
    const double elapsed = seconds_since(start);
    if (!report.completed || !window.figures())
        throw std::runtime_error("the run did not complete");
    return elapsed;
}

void BM_NetlistBesideEmbedded(benchmark::State& state) {
    const simhost::TimeGrid grid = run_of(0.2);
    double netlist = 0.0, embedded = 0.0;
    try {
        for (auto _ : state) {
            const double n = netlist_run(grid);
            embedded += embedded_run(grid);
            netlist += n;
            state.SetIterationTime(n);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["netlist_ms"] = netlist / runs * 1e3;
    state.counters["embedded_ms"] = embedded / runs * 1e3;
    state.counters["ratio"] = netlist / embedded;
}
BENCHMARK(BM_NetlistBesideEmbedded)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NetlistTwoSeconds(benchmark::State& state) {
    const simhost::TimeGrid grid = run_of(2.0);
    try {
        for (auto _ : state) state.SetIterationTime(netlist_run(grid));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    rusage children{}, self{};
    getrusage(RUSAGE_CHILDREN, &children);  // the largest child waited for, in KiB
    getrusage(RUSAGE_SELF, &self);
    state.counters["child_peak_MiB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
    state.counters["parent_peak_MiB"] = static_cast<double>(self.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_NetlistTwoSeconds)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
