// Running a sweep: every point is one closed-loop run, the same run a single
// simhost run makes (run_closed_loop and its figures), on a pool of worker
// threads, each with a block of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/blocks.h"
#include "engine/observers.h"
#include "engine/simulation.h"
#include "files/csv_writer.h"
#include "sweep/grid.h"
#include "sweep/sampled_loop.h"
#include "engine/settling.h"

namespace simhost {

struct SweepRequest {
    CircuitSetup circuit;     // the flags as given; swept values replace theirs
    TimeGrid grid;            // output_interval: the rows of the points' own files
    bool stop_given = false;  // --stop-time given: every point stops there
    SweepGrid sweep;
    ControllerParameters controller;  // the block's; swept only through an FMU
    int figure_periods = 5;
    Shard shard;
    bool sharded = false;  // --shard given: the table is a part for --join
};

// One point's run, ready to go.
struct SweepPoint {
    std::vector<double> values;  // one per axis
    CircuitSetup circuit;
    TimeGrid grid;
    ControllerParameters controller;
};

// The time a run needs after its last disturbance (the soft start's end, a
// step of the load or the bus, or the run's start from rest) before its
// figures window: until every deviation from the steady state of the sampled
// loop (sampled_loop.h) has shrunk by 1e-8. Ten reference periods where the
// loop has no sampling instant, is unstable or takes longer than 2 s.
double settling_time(const CircuitSetup& circuit, double step,
                     const ControllerParameters& controller);

// The point's circuit and grid. Without --stop-time the run ends after the
// soft start (Tiempo = 4 reference periods from t = 0), the last step of load
// or bus, settling_time(), and then the figure periods.
SweepPoint plan_point(const SweepRequest& request, std::int64_t point);

// Why some point cannot be run (the first such, naming it), or nullopt.
std::optional<std::string> check_points(const SweepRequest& request);

// What each point of the grid costs to run, in simulation steps (a sample
// of the figures' window counted as several), for dealing shards.
std::vector<double> point_costs(const SweepRequest& request);

// A point's figures as a single run reports them, and its settling.
struct PointResult : FigureReport {
    std::optional<double> settling_time;  // s, after the last load step (settling.h)
};

// Calls task(worker, i) for every i of `order` on `jobs` threads (worker 0
// .. jobs - 1), each i once, taking them in the order given. Meanwhile the
// calling thread calls monitor(done) every 100 ms and at the end; when it
// returns false, or a task returns false, no further task starts and
// run_in_parallel returns false once the running ones have ended.
bool run_in_parallel(int jobs, std::span<const std::int64_t> order,
                     const std::function<bool(int worker, std::int64_t i)>& task,
                     const std::function<bool(std::int64_t done)>& monitor);

struct SweepProgress {
    std::int64_t done = 0;
    std::int64_t total = 0;
};

struct SweepOutcome {
    bool completed = false;            // false: interrupted, a block not made, a file not written
    std::string error;                 // why not, when a block failed
    std::string file_error;            // why not, when a point's own file failed
    std::vector<std::int64_t> points;  // the shard's points, in increasing order
    std::vector<PointResult> results;  // results[k] for points[k]
};

// One point's closed-loop run on `block`, in its state at load, with the
// observers its figures need and, when `rows` is given, the row observer a
// single run writes its output file with: the very run a single simhost run
// makes. False when cancelled.
template <Block B>
bool run_point(const SweepPoint& point, int figure_periods, B& block, const Cancellation& cancel,
               CsvWriter* rows, PointResult& result) {
    RunControl control;
    control.cancel = &cancel;
    FigureWindow window(point.grid, point.circuit.frequency, figure_periods);
    std::optional<LoadStepSettling> settling;
    if (!point.circuit.load_steps.empty()) settling.emplace(point.circuit, point.grid);
    std::optional<RowObserver> row_observer;
    if (rows) row_observer.emplace(point.grid, *rows);
    const bool completed =
        run_closed_loop(point.circuit, point.grid, block, control,
                        Observers{row_observer ? &*row_observer : nullptr, nullptr, &window,
                                  settling ? &*settling : nullptr})
            .completed;
    if (!completed) return false;
    static_cast<FigureReport&>(result) = window.report(point.controller);
    if (settling) result.settling_time = settling->settling_time(result.figures);
    return true;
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
        // Makes the point's block and runs the point on it. False with
        // `error` set when the block could not be made (with these
        // parameters), false with `error` empty when cancelled.
        // `rows`, when given, gets the run's output rows (run_point).
        virtual bool run(const SweepPoint& point, int figure_periods, const Cancellation& cancel,
                         CsvWriter* rows, PointResult& result, std::string& error) = 0;
    };

    virtual ~PointBlocks() = default;
    // A worker's own; called from the worker thread, from every one at once.
    virtual std::unique_ptr<Worker> worker() const = 0;
};

// Blocks from a factory: make(parameters, error) returns an optional block,
// nullopt with `error` set when it cannot make one.
template <class Make>
class PointBlocksFrom final : public PointBlocks {
  public:
    explicit PointBlocksFrom(Make make) : make_(std::move(make)) {}

    std::unique_ptr<Worker> worker() const override { return std::make_unique<MadeFresh>(make_); }

  private:
    class MadeFresh final : public Worker {
      public:
        explicit MadeFresh(const Make& make) : make_(make) {}
        bool run(const SweepPoint& point, int figure_periods, const Cancellation& cancel,
                 CsvWriter* rows, PointResult& result, std::string& error) override {
            auto block = make_(point.controller, error);
            if (!block) return false;
            return run_point(point, figure_periods, *block, cancel, rows, result);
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
// nullptr, with `error` one phrase without the path, when it cannot be
// loaded.
std::unique_ptr<PointBlocks> open_point_blocks(const std::filesystem::path& path,
                                               std::string& error);

// Why a plain library cannot run with `parameters` (naming the first that
// differs from its built-in value), or nullopt when they are its own.
std::optional<std::string> plain_library_refuses(const ControllerParameters& parameters);

// Where the points' own output rows go when a sweep keeps them
// (--run-files): for each point a CSV writer that has its header, as a
// single run's output file begins. Called from every worker thread at once,
// for different points.
class PointRowFiles {
  public:
    virtual ~PointRowFiles() = default;
    // Point i's writer, before its run; nullptr with `error` set when its
    // file cannot be made.
    virtual CsvWriter* open(std::int64_t point, std::string& error) = 0;
    // After point i's completed run: its rows written out. False with
    // `error` set when they could not be.
    virtual bool close(std::int64_t point, std::string& error) = 0;
};

// The workers a sweep of `points` points runs on when `jobs` are asked
// for: never more than points (at least 1).
int sweep_workers(int jobs, std::int64_t points);

// --jobs' default: the cores this process may run on (its CPU affinity, as
// taskset or a batch system's allocation sets it), at least 1.
int default_jobs();

// Runs the shard's points of a checked request on sweep_workers(jobs, its
// points) workers, each point on a block of its own from `blocks`, its rows
// into `files` when given. Once `cancel` is requested every run stops within a chunk of
// steps, no further run starts and the outcome is incomplete. `progress` is
// called on this thread about every 100 ms.
SweepOutcome run_sweep(const SweepRequest& request, const PointBlocks& blocks, int jobs,
                       const Cancellation& cancel,
                       const std::function<void(const SweepProgress&)>& progress,
                       PointRowFiles* files = nullptr);

// The same with the blocks of the library at `library` (open_point_blocks).
SweepOutcome run_sweep(const SweepRequest& request, const std::filesystem::path& library, int jobs,
                       const Cancellation& cancel,
                       const std::function<void(const SweepProgress&)>& progress);

}  // namespace simhost
