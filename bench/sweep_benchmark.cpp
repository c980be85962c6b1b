// A sweep's speed-up on this machine's cores: the same points run by one
// worker and by the default number of workers (one per core), in one
// benchmark run, so that both see the same machine. The sweep is simhost's
// own (run_sweep): 0.2 s of the default circuit with the switched bridge at
// 1 us per point, the load resistance swept, each run from a freshly loaded
// private copy of the library.
//
// Counters: `serial_s` and `parallel_s`, the wall time of one sweep with
// --jobs 1 and with the default; `speedup` their ratio; `workers`; and
// `speedup_per_core` = speedup / min(workers, 16), the figure to hold
// against 0.7. `load_before` is the machine's one-minute load average when
// the benchmark started (other users' work shows there). Nothing here
// asserts a time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "support/library.h"
#include "sweep_command.h"
#include "sweep_runner.h"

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

simhost::SweepRequest resistance_sweep(std::int64_t points) {
    simhost::SweepRequest request;
    request.stop_given = true;
    request.grid.stop = 0.2;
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
    const simhost::SweepRequest request = resistance_sweep(state.range(0));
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
// 120 points is the figure; 8 points keeps the test command's brief run
// short.
BENCHMARK(BM_SweepSpeedUp)
    ->ArgName("points")
    ->Arg(120)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
