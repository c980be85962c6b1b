// The blocks a sweep's points run on, one of its own for every point, as
// freshly loaded with the point's controller parameters, and one point's
// run on one of them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cancellation.h"
#include "engine/blocks.h"
#include "engine/observers.h"
#include "engine/settling.h"
#include "engine/simulation.h"
#include "files/csv_writer.h"
#include "analysis/assumptions.h"
#include "sweep/plan.h"

namespace simhost {

// A point's figures as a single run reports them, and its settling.
struct PointResult : FigureReport {
    std::optional<double> settling_time;  // s, after the last load step (settling.h)
    std::vector<Departure> departures;    // from the block's operating assumptions
};

// One point's closed-loop run on `block`, in its state at load, with the
// observers its figures need and, when `rows` is given, the row observer a
// single run writes its output file with: the very run a single simhost run
// makes. The engine's report: not completed when cancelled, or refused.
template <Block B>
RunReport run_point(const SweepPoint& point, int figure_periods, B& block,
                    const Cancellation& cancel, CsvWriter* rows, PointResult& result) {
    RunControl control;
    control.cancel = &cancel;
    FigureWindow window(point.grid, point.circuit.frequency, figure_periods);
    std::optional<LoadStepSettling> settling;
    if (!point.circuit.load_steps.empty()) settling.emplace(point.circuit, point.grid);
    std::optional<RowObserver> row_observer;
    if (rows) row_observer.emplace(point.grid, *rows);
    const RunReport report =
        run_closed_loop(point.circuit, point.grid, block, control,
                        Observers{row_observer ? &*row_observer : nullptr, nullptr, &window,
                                  settling ? &*settling : nullptr});
    if (!report.completed) return report;
    static_cast<FigureReport&>(result) = window.report(point.controller);
    if (settling) result.settling_time = settling->settling_time(result.figures);
    result.departures =
        departures(RunFacts{point.grid, point.controller, &point.circuit, true, &result, {}});
    return report;
}

// How a point's run ended, as Worker::run says it: it ran; it was
// cancelled; or it failed, with why (its block could not be made, or the
// engine or the block refused the run).
struct PointRun {
    enum class End { ran, cancelled, failed };
    End end = End::ran;
    std::string why;  // when failed

    static PointRun ran() { return {}; }
    static PointRun cancelled() { return {End::cancelled, {}}; }
    static PointRun failed(std::string why) { return {End::failed, std::move(why)}; }
};

// The engine's report as a PointRun: failed with the engine's refusal, or
// cancelled when it stopped without one.
inline PointRun point_run(const RunReport& report) {
    if (report.refused) return PointRun::failed(*report.refused);
    return report.completed ? PointRun::ran() : PointRun::cancelled();
}

// Where a sweep's blocks come from: for every point a block of its own, as
// freshly loaded, with the point's controller parameters. The kind of block
// (a plain library, an FMU) is behind this; the point loop is the template
// above, so the block's step stays a direct call.
class PointBlocks {
  public:
    // What one worker thread runs its points on, one point after another.
    // It may keep what it made for one point for the next (a private copy of
    // a library, reloaded), but every point's run starts from a block in its
    // state at load.
    class Worker {
      public:
        virtual ~Worker() = default;
        // Makes the point's block and runs the point on it; failed when the
        // block could not be made (with these parameters) or refused the run.
        // `rows`, when given, gets the run's output rows (run_point).
        virtual PointRun run(const SweepPoint& point, int figure_periods,
                             const Cancellation& cancel, CsvWriter* rows, PointResult& result) = 0;
    };

    virtual ~PointBlocks() = default;
    // A worker's own; called from the worker thread, from every one at once.
    virtual std::unique_ptr<Worker> worker() const = 0;
    // What loading the blocks found that does not stop them running (an
    // FMU's damaged member for another platform), one phrase each.
    virtual std::vector<std::string> warnings() const { return {}; }
};

// Blocks from a factory: make(parameters) returns a Made block, refused
// when it cannot make one.
template <class Make>
class PointBlocksFrom final : public PointBlocks {
  public:
    explicit PointBlocksFrom(Make make) : make_(std::move(make)) {}

    std::unique_ptr<Worker> worker() const override { return std::make_unique<MadeFresh>(make_); }

  private:
    class MadeFresh final : public Worker {
      public:
        explicit MadeFresh(const Make& make) : make_(make) {}
        PointRun run(const SweepPoint& point, int figure_periods, const Cancellation& cancel,
                     CsvWriter* rows, PointResult& result) override {
            auto block = make_(point.controller);
            if (!block) return PointRun::failed(block.reason());
            return point_run(run_point(point, figure_periods, *block, cancel, rows, result));
        }

      private:
        const Make& make_;
    };

    Make make_;
};

// The blocks of the library at `path`, made once per sweep.
// - A plain library: a private copy of it per worker (one controller state
//   per loaded library), unloaded and loaded again for each point, so that
//   every point starts from a fresh controller without a file per point;
//   all copies are of one snapshot of the file taken now, so that a library
//   rebuilt during a sweep changes none of its points. It has the
//   controller's parameters built in and refuses any other values.
// - An FMU (names_fmu): the unit loaded once, one instance of it per point,
//   the point's controller parameters set before its initialisation; a step
//   that the FMU refuses fails the point.
// Why not, in one phrase without the path, when it cannot be loaded.
Made<std::unique_ptr<PointBlocks>> open_point_blocks(const std::filesystem::path& path);

// Why a plain library cannot run with `parameters` (naming the first that
// differs from its built-in value), or nullopt when they are its own.
std::optional<std::string> plain_library_refuses(const ControllerParameters& parameters);

}  // namespace simhost
