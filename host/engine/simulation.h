// simhost's engine: the block in closed loop with the embedded circuit, or
// open loop on recorded inputs. It knows no file format: what a run leaves
// behind is what the caller's observers (observers.h) collected.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "base/cancellation.h"
#include "base/reason.h"
#include "engine/blocks.h"
#include "engine/circuit.h"
#include "engine/input_rows.h"
#include "engine/observers.h"
#include "engine/plant.h"
#include "engine/settling.h"
#include "engine/signal_positions.h"
#include "engine/time_grid.h"
#include "invctl.h"

namespace simhost {

struct RunControl {
    const Cancellation* cancel = nullptr;  // none: the run always completes
    // Called between chunks of steps, never inside the per-step loop, with
    // the steps done and the total; it cannot stop the run.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
};

struct RunReport {
    std::int64_t steps = 0;     // calls of the block made
    double loop_seconds = 0.0;  // wall time of the time loop alone
    bool completed = false;     // false when the run was cancelled or refused
    // Why the run was refused before any call of the block (its first words
    // the entry point that refused it), or nothing when it ran. The engine
    // does not throw: a caller that cannot go on makes a Failure of this.
    Reason refused;
};

// The observers of one run, each there or not: a step costs one test per
// member, so a caller with optional outputs builds one set instead of a run
// per combination. Anything else with observe(const StepView&) (a test's
// recorder, the netlist's forwarder to its parent) can stand in its place.
struct Observers {
    RowObserver* rows = nullptr;
    PlotRecorder* plot = nullptr;
    FigureWindow* window = nullptr;
    LoadStepSettling* settling = nullptr;

    void observe(const StepView& s) const {
        if (rows) rows->observe(s);
        if (plot) plot->observe(s);
        if (window) window->observe(s);
        if (settling) settling->observe(s);
    }
};

// The bridge of an open-loop run: nothing drives a circuit.
struct NoBridge {
    BridgeDrive respond(const double*, double) const {
        return BridgeDrive{0.0, std::numeric_limits<double>::quiet_NaN()};
    }
};

// A step of the block, the same in every engine: the block is called once
// on this step's inputs, its outputs are held (out()) until the next step,
// the bridge responds to them and the observer sees the step. The embedded
// time loop calls it once per step; a plant that owns the clock (a circuit
// simulator calling back once per accepted time point) calls it from there,
// at t = start + n * dt, so the two cannot drift apart.
template <Block B, class Bridge, class Observer>
class BlockStep {
  public:
    BlockStep(B& block, double dt, Bridge& bridge, Observer& observer)
        : block_(block), dt_(dt), bridge_(bridge), observer_(observer) {}

    BridgeDrive operator()(std::int64_t n, double t, const double* in) {
        block_.step(t, dt_, in, out_);
        const BridgeDrive drive = bridge_.respond(out_, in[inputs::vdc]);
        observer_.observe(StepView{n, t, in, out_, drive.relative});
        return drive;
    }

    const double* out() const { return out_; }

  private:
    B& block_;
    double dt_;
    Bridge& bridge_;
    Observer& observer_;
    double out_[INVCTL_NUM_OUTPUTS] = {};
};

namespace detail {

inline constexpr std::int64_t chunk_steps = std::int64_t{1} << 16;

// The embedded time loop of run_plant, on a checked grid.
template <Plant P, class Step>
RunReport run_steps(const TimeGrid& grid, P& plant, Step& step, const RunControl& control) {
    RunReport report;
    const std::int64_t last = last_step(grid);
    double in[INVCTL_NUM_INPUTS] = {};
    std::int64_t n = 0;
    const auto started = std::chrono::steady_clock::now();
    while (n <= last) {
        const std::int64_t chunk_end = std::min(last + 1, n + chunk_steps);
        for (; n < chunk_end; ++n) {
            const double t = time_of(grid, n);
            plant.feed(n, t, in);
            plant.advance(step(n, t, in).voltage);
        }
        report.steps = n;
        if (control.progress) control.progress(n, last + 1);
        if (control.cancel && control.cancel->requested() && n <= last) break;
    }
    report.loop_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report.completed = n > last;
    return report;
}

// Inputs held from each row's step (step_at_or_after) until the next row's.
class ReplayPlant {
  public:
    ReplayPlant(std::span<const InputRow> rows, const TimeGrid& grid)
        : rows_(rows), grid_(grid), last_(last_step(grid)) {
        next_step_ = step_of(1);
    }

    void feed(std::int64_t n, double, double* in) {
        while (n >= next_step_) {
            current_ = next_++;
            next_step_ = step_of(next_);
        }
        const InputRow& r = rows_[current_];
        in[inputs::fr] = r.fr;
        in[inputs::vref] = r.vref;
        in[inputs::iL] = r.iL;
        in[inputs::vdc] = r.vdc;
        in[inputs::vc] = r.vc;
    }
    void advance(double) {}

  private:
    std::int64_t step_of(std::size_t row) const {
        return row < rows_.size() ? step_at_or_after(grid_, rows_[row].time, last_) : never;
    }

    std::span<const InputRow> rows_;
    TimeGrid grid_;
    std::int64_t last_;
    std::size_t current_ = 0;
    std::size_t next_ = 1;
    std::int64_t next_step_ = never;
};

static_assert(Plant<ReplayPlant>);

}  // namespace detail

// The report of a run refused for `reason`.
inline RunReport refused_run(std::string reason) {
    RunReport report;
    report.refused = std::move(reason);
    return report;
}

// Why `rows` cannot be replayed on `grid`, or nullopt when they can: the
// grid must pass check_time_grid, there must be a row, the first must take
// effect at the first step (the inputs before it are unknown), and their
// times must increase.
Reason check_replay(std::span<const InputRow> rows, const TimeGrid& grid);

// Whether the first of `rows` takes effect after the grid's first step (so
// the inputs before it are unknown); false for no rows. One of check_replay's
// conditions, for callers that name it in words of their own.
bool first_row_after_start(std::span<const InputRow> rows, const TimeGrid& grid);

// The embedded time loop over a plant and a bridge the caller composes: for
// every step n of the grid, plant.feed(n, t, in) writes the block's five
// inputs, the block steps, bridge.respond(out, in[3]) turns its outputs
// into a BridgeDrive, the observer sees the step, and plant.advance(v) moves
// the plant through the step with the bridge's voltage held. run_closed_loop
// and replay_inputs are this with their own plants. Refused (RunReport's
// `refused`), before any call of the block, when check_time_grid refuses
// the grid.
template <Plant P, class AnyBridge, Block B, class Observer = const Observers>
RunReport run_plant(const TimeGrid& grid, P& plant, AnyBridge& bridge, B& block,
                    const RunControl& control, Observer&& observer = Observers{}) {
    if (Reason fault = check_time_grid(grid)) return refused_run("run_plant: " + *fault);
    BlockStep<B, AnyBridge, std::remove_reference_t<Observer>> step(block, grid.step, bridge,
                                                                    observer);
    return detail::run_steps(grid, plant, step, control);
}

// Runs the circuit on the grid with `block` from this thread, which should
// be in its state at load for a run from rest, and the plant P made from the
// circuit (the embedded LC filter and load by default). The observer sees
// every step. Refused, before any call of the block, when P::check
// (check_time_grid, check_circuit) refuses them.
template <CircuitPlant P = LcPlant, Block B, class Observer = const Observers>
RunReport run_closed_loop(const CircuitSetup& circuit, const TimeGrid& grid, B& block,
                          const RunControl& control, Observer&& observer = Observers{}) {
    if (Reason fault = P::check(circuit, grid)) return refused_run(std::move(*fault));
    P plant(circuit, grid);
    Bridge bridge(circuit.model, parameters_of(block), grid.step);
    return run_plant(grid, plant, bridge, block, control, observer);
}

// Feeds the rows' inputs, each held from its step until the next row's.
// Refused, before any call of the block, when check_replay refuses the
// rows.
template <Block B, class Observer = const Observers>
RunReport replay_inputs(std::span<const InputRow> rows, const TimeGrid& grid, B& block,
                        const RunControl& control, Observer&& observer = Observers{}) {
    if (Reason fault = check_replay(rows, grid)) return refused_run("replay_inputs: " + *fault);
    detail::ReplayPlant plant(rows, grid);
    NoBridge bridge;
    return run_plant(grid, plant, bridge, block, control, observer);
}

}  // namespace simhost
