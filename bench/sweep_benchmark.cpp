// A sweep's speed-up on this machine's cores: the same points run by one
// worker and by the default number of workers (one per core), in one
// benchmark run, so that both see the same machine. The sweep is simhost's
// own (run_sweep): the default circuit with the switched bridge at 1 us per
// point, the load resistance swept, each run from a freshly loaded library
// (each worker's private copy, reloaded). Two cases: 120 points of 0.2 s,
// and 10 000 points of 1 ms, where loading the library for every point is
// most of the work.
//
// Counters: `serial_s` and `parallel_s`, the wall time of one sweep with
// --jobs 1 and with the default; `speedup` their ratio; `workers`; and
// `speedup_per_core` = speedup / min(workers, 16), the figure to hold
// against 0.7. `load_before` is the machine's one-minute load average when
// the benchmark started (other users' work shows there).
//
// BM_ShardSpread: what --shard's dealing leaves to each part. A sweep cut
// into 8 shards, each run alone on one worker, one after another, three
// times: the least CPU time of each, `shard_min_s` and `shard_max_s`, and `spread` = max / min
// (1 is an even deal; the slowest shard sets a cluster's wall time);
// `cost_spread`, the same for the costs the dealing evens out (point_costs). Two
// sweeps whose points differ in cost: a log frequency sweep (low frequencies
// run longer) and a grid over inductance and capacitance (the settling
// time follows the loop). Nothing here asserts a time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

#include "support/library.h"
#include "sweep/runner.h"

namespace {

using Clock = std::chrono::steady_clock;

double one_minute_load() {
#if defined(_WIN32)
    return -1.0;
#else
    double load[1] = {-1.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
#endif
}

simhost::SweepRequest resistance_sweep(std::int64_t points, double seconds) {
    simhost::SweepRequest request;
    request.stop_given = true;
    request.grid.stop = seconds;
    request.grid.step = 1e-6;
    request.sweep =
        simhost::SweepGrid({simhost::SweepAxis{"resistance", 10.0, 100.0, points, false}});
    return request;
}

double time_sweep(const simhost::SweepRequest& request, int jobs) {
    const auto start = Clock::now();
    const simhost::Cancellation never_cancelled;
    const simhost::SweepOutcome outcome =
        simhost::run_sweep(request, invctl::test::built_library_path(), jobs, never_cancelled,
                           [](const simhost::SweepProgress&) {});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome.completed ? seconds : -1.0;
}

void BM_SweepSpeedUp(benchmark::State& state) {
    const simhost::SweepRequest request =
        resistance_sweep(state.range(0), static_cast<double>(state.range(1)) * 1e-6);
    const int workers = simhost::default_jobs();
    const double load = one_minute_load();
    double serial = 0.0;
    double parallel = 0.0;
    for (auto _ : state) {
        const double s = time_sweep(request, 1);
        const double p = time_sweep(request, workers);
        if (s < 0.0 || p < 0.0) {
            state.SkipWithError("a sweep did not complete");
            return;
        }
        serial += s;
        parallel += p;
        state.SetIterationTime(p);
    }
    const double speedup = serial / parallel;
    state.counters["serial_s"] = serial / static_cast<double>(state.iterations());
    state.counters["parallel_s"] = parallel / static_cast<double>(state.iterations());
    state.counters["speedup"] = speedup;
    state.counters["workers"] = workers;
    state.counters["speedup_per_core"] = speedup / std::min(workers, 16);
    state.counters["load_before"] = load;
}
// 120 points of 0.2 s and 10 000 of 1 ms are the figures; 8 points keep the
// test command's brief run short.
BENCHMARK(BM_SweepSpeedUp)
    ->ArgNames({"points", "run_us"})
    ->Args({120, 200000})
    ->Args({10000, 1000})
    ->Args({8, 200000})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void BM_ShardSpread(benchmark::State& state) {
    simhost::SweepRequest request;
    request.circuit.model = simhost::BridgeModel::average;
    if (state.range(0) == 0) {
        request.sweep =
            simhost::SweepGrid({simhost::SweepAxis{"frequency", 5.0, 2000.0, 160, true}});
    } else {
        request.sweep =
            simhost::SweepGrid({simhost::SweepAxis{"inductance", 0.5e-3, 3e-3, 10, false},
                                simhost::SweepAxis{"capacitance", 10e-6, 50e-6, 10, false}});
    }
    constexpr std::int64_t shards = 8;
    const simhost::Cancellation never_cancelled;
    double least_cost = std::numeric_limits<double>::infinity();
    double most_cost = 0.0;
    const std::vector<double> costs = simhost::point_costs(request);
    for (std::int64_t k = 0; k < shards; ++k) {
        double cost = 0.0;
        for (std::int64_t i : simhost::shard_points(costs, simhost::Shard{k, shards})) {
            cost += costs[static_cast<std::size_t>(i)];
        }
        least_cost = std::min(least_cost, cost);
        most_cost = std::max(most_cost, cost);
    }
    // Each shard's least CPU time over the iterations: other work on the
    // machine only ever adds to it.
    std::vector<double> used(static_cast<std::size_t>(shards),
                             std::numeric_limits<double>::infinity());
    for (auto _ : state) {
        for (std::int64_t k = 0; k < shards; ++k) {
            request.shard = simhost::Shard{k, shards};
            const double before = cpu_seconds();
            const simhost::SweepOutcome outcome =
                simhost::run_sweep(request, invctl::test::built_library_path(), 1, never_cancelled,
                                   [](const simhost::SweepProgress&) {});
            double& u = used[static_cast<std::size_t>(k)];
            u = std::min(u, cpu_seconds() - before);
            if (!outcome.completed) {
                state.SkipWithError("a shard did not complete");
                return;
            }
        }
    }
    const double least = *std::min_element(used.begin(), used.end());
    const double most = *std::max_element(used.begin(), used.end());
    state.counters["shard_min_s"] = least;
    state.counters["shard_max_s"] = most;
    state.counters["spread"] = most / least;
    state.counters["cost_spread"] = most_cost / least_cost;
}
BENCHMARK(BM_ShardSpread)
    ->ArgName("sweep")  // 0: frequency=5:2000:160:log; 1: inductance x capacitance, 16 x 16
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
