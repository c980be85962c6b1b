// The cost of one block call as a simulator pays it: `simuser` called through
// the pointer resolved from a loaded private copy of the library, at
// dt = 1 us with the worked example's inputs, beside a baseline library that
// does only the work no step entry can avoid.
//
// The figures are in the counters, in ns per call; each benchmark's comment
// says what its Time column holds. Nothing here asserts a time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "support/library.h"

namespace {

using invctl::test::BlockLibrary;
using Clock = std::chrono::steady_clock;

constexpr double step = 1e-6;
constexpr int calls_per_period = 100;  // trunc(100 us / 1 us)
constexpr int calls_per_half_period = calls_per_period / 2;

// 50 Hz, 155.5 V reference, 2 A, 400 V bus, 100 V on the capacitor.
constexpr std::array<double, INVCTL_NUM_INPUTS> worked_example_inputs{50.0, 155.5, 2.0, 400.0,
                                                                      100.0};

// A private copy of a step-entry library, freshly loaded, with the simulation
// clock of its own run: call k is made at t = k * dt, as a simulator's time
// loop computes it.
class Run {
  public:
    explicit Run(const std::string& library_path)
        : library_(invctl::test::load_private_copy(library_path)), simuser_(library_.simuser()) {}

    void call() { call_with_step(step); }
    void call_with_step(double dt) {
        ++calls_;
        simuser_(static_cast<double>(calls_) * step, dt, in_.data(), out_.data());
    }
    void calls(int n) {
        for (int i = 0; i < n; ++i) call();
    }
    double counter() const { return out_[4]; }
    double sampling_marker() const { return out_[5]; }

  private:
    BlockLibrary library_;
    invctl_simuser_fn simuser_;
    std::int64_t calls_ = 0;
    std::array<double, INVCTL_NUM_INPUTS> in_ = worked_example_inputs;
    std::array<double, INVCTL_NUM_OUTPUTS> out_{};
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What reading the clock twice costs by itself (median of many back-to-back
// pairs). Every manually timed batch carries it once, so it is subtracted.
double clock_pair_overhead() {
    std::vector<double> samples(1001);
    for (double& sample : samples) {
        const auto start = Clock::now();
        const auto stop = Clock::now();
        sample = seconds(stop - start);
    }
    std::nth_element(samples.begin(), samples.begin() + 500, samples.end());
    return samples[500];
}

double nanoseconds_per_call(double total_seconds, double calls) {
    return calls > 0 ? total_seconds / calls * 1e9 : 0.0;
}

// Average over whole carrier periods, block and baseline in the same run.
//
// Each iteration times 10 carrier periods (1000 calls) of the block, then the
// same number of calls of the baseline, each with its own pair of clock reads
// (the Time column is the whole iteration, both batches). Interleaving the two
// means a change of clock speed or load during the run shifts both alike, so
// their ratio holds even on a busy machine where the times themselves wander.
// The clock pair's own cost is subtracted; it is below 0.1 ns per call anyway.
void BM_AverageCallOverCarrierPeriods(benchmark::State& state) {
    constexpr int calls_per_batch = 10 * calls_per_period;
    try {
        Run block(invctl::test::built_library_path());
        Run baseline(INVCTL_BASELINE_LIBRARY_PATH);
        const double overhead = clock_pair_overhead();
        double block_seconds = 0.0;
        double baseline_seconds = 0.0;
        for (auto _ : state) {
            const auto block_start = Clock::now();
            block.calls(calls_per_batch);
            const auto block_stop = Clock::now();
            baseline.calls(calls_per_batch);
            const auto baseline_stop = Clock::now();

            block_seconds += std::max(0.0, seconds(block_stop - block_start) - overhead);
            baseline_seconds += std::max(0.0, seconds(baseline_stop - block_stop) - overhead);
        }
        const double calls = static_cast<double>(state.iterations()) * calls_per_batch;
        state.counters["ns_per_call"] = nanoseconds_per_call(block_seconds, calls);
        state.counters["baseline_ns_per_call"] = nanoseconds_per_call(baseline_seconds, calls);
        state.counters["block_over_baseline"] =
            baseline_seconds > 0 ? block_seconds / baseline_seconds : 0.0;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_AverageCallOverCarrierPeriods);

// Plain calls back to back, the bulk of every carrier period.
//
// A counter that has been left above its peak climbs forever and never meets
// the valley or the peak again, so from then on every call is a plain call,
// at dt = 1 us and the worked inputs, with no clock read between calls. One
// call at 2 us while counting up puts it there: at 50 the peak for that call
// is 25, the counter passes 50 unnoticed, and back at 1 us the peak of 50 lies
// behind it. The Time column is one call. Each run of this function starts
// from a fresh copy, and even a billion calls keep the counter far below the
// int32 wrap, where it would come back to 0.
void BM_PlainCallsBackToBack(benchmark::State& state) {
    try {
        Run block(invctl::test::built_library_path());
        block.calls(calls_per_half_period - 1);
        block.call_with_step(2 * step);
        for (auto _ : state) block.call();
        // Guards the harness, not the block: no call here may have sampled.
        if (block.counter() != calls_per_half_period + static_cast<double>(state.iterations()) ||
            block.sampling_marker() != 0.0) {
            state.SkipWithError("the counter did not stay above its peak");
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_PlainCallsBackToBack);

// The three kinds of call, each timed on its own.
//
// A sampling call is always followed by a computing call, so no loop without
// a clock read between them can tell the two apart. Here every iteration
// takes one private copy through half a carrier period, from the computing
// call right after a sampling call to the next sampling call (calls 51 to 100
// of a run at 1 us, then 101 to 150, ...), and times three of its calls
// singly, each between two clock reads: the computing call, the plain call in
// the middle, and the sampling call. The 47 calls in between are the untimed
// way into the right phase (the Time column is the whole iteration, untimed
// calls and clock reads included).
//
// The cost of the clock pair itself is subtracted. What remains is the cost
// of one call that starts from a drained pipeline and is waited for, smaller
// than the back-to-back figure because part of the call overlaps the clock
// code: read the three as a comparison of the kinds, measured alike and in
// the same run, not as their share of the average.
void BM_EachKindOfCall(benchmark::State& state) {
    constexpr int plain_position = calls_per_half_period / 2;
    try {
        Run block(invctl::test::built_library_path());
        // Calls 1..50 end with the first sampling call, at the peak.
        block.calls(calls_per_half_period);
        const double overhead = clock_pair_overhead();
        double plain_seconds = 0.0;
        double sampling_seconds = 0.0;
        double computing_seconds = 0.0;
        const auto timed_call = [&block, overhead] {
            const auto start = Clock::now();
            block.call();
            const auto stop = Clock::now();
            return std::max(0.0, seconds(stop - start) - overhead);
        };
        for (auto _ : state) {
            const double computing = timed_call();
            block.calls(plain_position - 2);
            const double plain = timed_call();
            block.calls(calls_per_half_period - plain_position - 1);
            const double sampling = timed_call();
            // Guards the harness, not the block: the last call must sample.
            if (block.sampling_marker() != INVCTL_MARKER_HEIGHT) {
                state.SkipWithError("the timed sampling call did not sample");
                return;
            }
            computing_seconds += computing;
            plain_seconds += plain;
            sampling_seconds += sampling;
        }
        const auto calls = static_cast<double>(state.iterations());
        state.counters["plain_ns"] = nanoseconds_per_call(plain_seconds, calls);
        state.counters["sampling_ns"] = nanoseconds_per_call(sampling_seconds, calls);
        state.counters["computing_ns"] = nanoseconds_per_call(computing_seconds, calls);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_EachKindOfCall);

}  // namespace

BENCHMARK_MAIN();
