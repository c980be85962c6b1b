// The cost of one closed-loop step as simhost pays it: the default circuit
// with the switched bridge, 1 s simulated at 1 us (1000001 steps), the block
// loaded from a fresh private copy of the library for every run, in three
// cases of output: none, a row every 10 us, a row every step. Rows go to a
// real file in a temporary directory, through the same pending file and
// writer as simhost's, so the formatting and the writes are all paid.
//
// The Time column is one whole run. The figures are in the counters, in ns
// per step: `ns_per_step` from the start of the run to the committed file
// (creating it, the loop, the last flush, the rename), `loop_ns_per_step` for
// the time loop alone. Loading the library and removing the file afterwards
// are not timed. Nothing here asserts a time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/platform.h"
#include "engine/simulation.h"
#include "files/csv_writer.h"
#include "files/output_file.h"
#include "support/library.h"

namespace {

using Clock = std::chrono::steady_clock;
using invctl::test::BlockLibrary;
namespace fs = std::filesystem;

enum class Rows { none, every_10us, every_step };

simhost::TimeGrid one_second_at_1us(Rows rows) {
    simhost::TimeGrid grid;
    grid.start = 0.0;
    grid.stop = 1.0;
    grid.step = 1e-6;
    grid.output_interval = rows == Rows::every_step ? 0.0 : 1e-5;
    return grid;
}

// A directory of its own under the system's temporary directory, removed
// with everything in it when the benchmark ends.
class TemporaryDirectory {
  public:
    TemporaryDirectory()
        : path_(fs::temp_directory_path() /
                ("simhost-benchmark-" + std::to_string(simhost::platform::process_id()))) {
        fs::create_directories(path_);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// One run as simhost makes it: with an output file, the file is created,
// given its header, filled by the loop, flushed and renamed into place.
// The figures' window is observed in every case, as simhost does.
simhost::RunReport run_once(const simhost::CircuitSetup& circuit, const simhost::TimeGrid& grid,
                            invctl::test::BlockLibrary& block,
                            const std::optional<fs::path>& output, bool& has_figures) {
    simhost::FigureWindow window(grid, circuit.frequency, simhost::default_figure_periods);
    if (!output) {
        const simhost::RunReport report =
            simhost::run_closed_loop(circuit, grid, block, simhost::RunControl{},
                                     simhost::Observers{nullptr, nullptr, &window});
        has_figures = window.figures().has_value();
        return report;
    }
    simhost::Made<simhost::PendingFile> file = simhost::PendingFile::create(*output);
    if (!file) throw std::runtime_error("cannot create " + output->string() + ": " + file.reason());
    simhost::CsvWriter writer(file->stream());
    writer.write_header(simhost::output_header);
    simhost::RowObserver rows(grid, writer);
    simhost::RunReport report = simhost::run_closed_loop(
        circuit, grid, block, simhost::RunControl{}, simhost::Observers{&rows, nullptr, &window});
    has_figures = window.figures().has_value();
    if (std::string e = writer.finish(); !e.empty()) throw std::runtime_error("write: " + e);
    if (std::string e = file->commit(); !e.empty()) throw std::runtime_error("commit: " + e);
    return report;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_SwitchedClosedLoopOneSecond(benchmark::State& state, Rows rows) {
    const simhost::CircuitSetup circuit;  // the defaults: switched bridge, 48 ohm
    const simhost::TimeGrid grid = one_second_at_1us(rows);
    const std::int64_t steps_per_run = simhost::last_step(grid) + 1;
    try {
        const TemporaryDirectory directory;
        std::optional<fs::path> output;
        if (rows != Rows::none) output = directory.path() / "result.csv";
        double run_seconds = 0.0;
        double loop_seconds = 0.0;
        for (auto _ : state) {
            BlockLibrary block =
                invctl::test::load_private_copy(invctl::test::built_library_path());
            const auto start = Clock::now();
            bool has_figures = false;
            const simhost::RunReport report = run_once(circuit, grid, block, output, has_figures);
            const auto stop = Clock::now();
            state.SetIterationTime(seconds(stop - start));
            run_seconds += seconds(stop - start);
            loop_seconds += report.loop_seconds;
            // Guards the harness, not simhost: the whole second was run.
            if (!report.completed || report.steps != steps_per_run || !has_figures) {
                state.SkipWithError("the run did not complete");
                return;
            }
            if (output) fs::remove(*output);
        }
        const double steps = static_cast<double>(state.iterations() * steps_per_run);
        state.counters["ns_per_step"] = run_seconds / steps * 1e9;
        state.counters["loop_ns_per_step"] = loop_seconds / steps * 1e9;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK_CAPTURE(BM_SwitchedClosedLoopOneSecond, no_output, Rows::none)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SwitchedClosedLoopOneSecond, row_every_10us, Rows::every_10us)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SwitchedClosedLoopOneSecond, row_every_step, Rows::every_step)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
