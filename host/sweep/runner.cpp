#include "sweep/runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>
#include <tuple>
#include <utility>

#include "base/number_text.h"
#include "base/platform.h"
#include "blocks/loaded_block.h"

namespace simhost {
namespace {

constexpr double settling_factor = 1e-8;
constexpr double longest_settling = 2.0;  // s
constexpr double fallback_settling_periods = 10.0;

double& circuit_value(CircuitSetup& c, std::string_view name) {
    if (name == "frequency") return c.frequency;
    if (name == "amplitude") return c.amplitude;
    if (name == "vdc") return c.vdc;
    if (name == "inductance") return c.inductance;
    if (name == "capacitance") return c.capacitance;
    return c.resistance;
}

double& controller_value(ControllerParameters& p, std::string_view name) {
    if (name == "Vbase") return p.Vbase;
    if (name == "Ibase") return p.Ibase;
    if (name == "KiT") return p.KiT;
    if (name == "Kp") return p.Kp;
    return p.fc;
}

// The resistance in force after the last load step: the figures' window
// comes after it.
double final_resistance(const CircuitSetup& c) {
    double resistance = c.resistance;
    double latest = -std::numeric_limits<double>::infinity();
    for (const TimedValue& s : c.load_steps) {
        if (s.time >= latest) {
            latest = s.time;
            resistance = s.value;
        }
    }
    return resistance;
}

// The values an FMU takes: the gains, bases and carrier positive, as the
// control law divides by the bases and the carrier sets the sampling.
std::optional<std::string> check_controller(const ControllerParameters& p) {
    for (const auto& [name, value] :
         {std::pair{"Vbase", p.Vbase}, std::pair{"Ibase", p.Ibase}, std::pair{"KiT", p.KiT},
          std::pair{"Kp", p.Kp}, std::pair{"fc", p.fc}}) {
        if (!positive_finite(value)) {
            return std::string(name) + " must be positive and finite, not " + shortest_text(value);
        }
    }
    return std::nullopt;
}

}  // namespace

double settling_time(const CircuitSetup& circuit, double step,
                     const ControllerParameters& controller) {
    const double fallback = fallback_settling_periods / circuit.frequency;
    const LoopCircuit loop_circuit{circuit.inductance, circuit.capacitance,
                                   final_resistance(circuit), step};
    // Most sweeps leave the loop alone (a frequency sweep, say): the last
    // answer is kept per thread, as it is asked for every point several times.
    struct Cached {
        LoopCircuit circuit;
        ControllerParameters controller;
        std::optional<double> intervals;  // nullopt: no settling within the limit
        double interval;
    };
    thread_local std::optional<Cached> cache;
    const auto same = [&](const Cached& c) {
        return c.circuit.inductance == loop_circuit.inductance &&
               c.circuit.capacitance == loop_circuit.capacitance &&
               c.circuit.resistance == loop_circuit.resistance &&
               c.circuit.step == loop_circuit.step && c.controller.Vbase == controller.Vbase &&
               c.controller.Ibase == controller.Ibase && c.controller.KiT == controller.KiT &&
               c.controller.Kp == controller.Kp && c.controller.fc == controller.fc;
    };
    if (!cache || !same(*cache)) {
        const std::optional<SampledLoop> loop = SampledLoop::build(loop_circuit, controller);
        Cached fresh{loop_circuit, controller, std::nullopt, 0.0};
        if (loop) {
            const auto limit = static_cast<std::int64_t>(longest_settling / loop->interval());
            if (const std::optional<std::int64_t> k =
                    loop->settling_intervals(settling_factor, limit)) {
                fresh.intervals = static_cast<double>(*k);
                fresh.interval = loop->interval();
            }
        }
        cache = fresh;
    }
    return cache->intervals ? *cache->intervals * cache->interval : fallback;
}

SweepPoint plan_point(const SweepRequest& request, std::int64_t index) {
    SweepPoint p{request.sweep.values(index), request.circuit, request.grid, request.controller};
    const std::span<const SweepAxis> axes = request.sweep.axes();
    for (std::size_t j = 0; j < axes.size(); ++j) {
        const std::optional<SweepName> name = classify_sweep_name(axes[j].name);
        if (!name) continue;  // refused by check_sweep
        switch (name->target) {
            case SweepTarget::circuit:
                circuit_value(p.circuit, name->circuit_name) = p.values[j];
                break;
            case SweepTarget::load_step:
                p.circuit.load_steps.at(name->index).value = p.values[j];
                break;
            case SweepTarget::vdc_step:
                p.circuit.vdc_steps.at(name->index).value = p.values[j];
                break;
            case SweepTarget::controller:
                controller_value(p.controller, name->circuit_name) = p.values[j];
                break;
        }
    }
    if (!request.stop_given) {
        const CircuitSetup& c = p.circuit;
        // The soft start lasts Tiempo reference periods from t = 0.
        double last_disturbance = std::max(p.grid.start, p.controller.Tiempo / c.frequency);
        for (const auto* steps : {&c.load_steps, &c.vdc_steps}) {
            for (const TimedValue& s : *steps)
                last_disturbance = std::max(last_disturbance, s.time);
        }
        p.grid.stop = last_disturbance + settling_time(c, p.grid.step, p.controller) +
                      static_cast<double>(request.figure_periods) / c.frequency;
    }
    return p;
}

std::optional<std::string> check_points(const SweepRequest& request) {
    const std::int64_t n = request.sweep.size();
    // A point whose run is shorter than its figure periods has no figures:
    // the whole sweep would publish nothing but gaps.
    double needed = 0.0;
    bool short_point = false;
    for (std::int64_t i = 0; i < n; ++i) {
        // The values alone first: the stop time is planned from them.
        SweepRequest fixed = request;
        fixed.stop_given = true;
        const SweepPoint values_only = plan_point(fixed, i);
        std::optional<std::string> e = check_circuit(values_only.circuit, values_only.grid);
        if (!e) e = check_controller(values_only.controller);
        if (!e) {
            const SweepPoint p = request.stop_given ? values_only : plan_point(request, i);
            e = check_time_grid(p.grid);
            if (!e && request.stop_given) {
                needed =
                    std::max(needed, p.grid.start + request.figure_periods / p.circuit.frequency);
                short_point |=
                    !long_enough_for_figures(p.grid, p.circuit.frequency, request.figure_periods);
            }
        }
        if (e) {
            std::string at;
            const std::span<const SweepAxis> axes = request.sweep.axes();
            for (std::size_t j = 0; j < axes.size(); ++j) {
                at += (j ? ", " : "") + axes[j].name + "=" + message_number(values_only.values[j]);
            }
            return "--sweep: at " + at + ": " + *e;
        }
    }
    if (short_point) {
        return "--stop-time " + message_number(request.grid.stop) +
               " s leaves some points shorter than their " +
               std::to_string(request.figure_periods) +
               " reference periods of figures; the shortest stop time that gives every "
               "point its figures is " +
               time_text(needed) +
               " s (or leave --stop-time out: each point then runs "
               "until it has settled)";
    }
    return std::nullopt;
}

std::vector<double> point_costs(const SweepRequest& request) {
    // A sample of the figures' window costs about five steps more than a
    // step does (measured on the default circuit at 1 us: 150 ns a step in
    // the window, 24 ns with the average bridge and 31 ns with the switched
    // one outside it), so that a low frequency's long window counts.
    constexpr double window_sample_weight = 5.0;
    const std::int64_t n = request.sweep.size();
    std::vector<double> costs(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const SweepPoint p = plan_point(request, i);
        const auto samples =
            FigureWindow::samples(p.grid, p.circuit.frequency, request.figure_periods);
        costs[static_cast<std::size_t>(i)] = static_cast<double>(last_step(p.grid) + 1) +
                                             window_sample_weight * static_cast<double>(samples);
    }
    return costs;
}

bool run_in_parallel(int jobs, std::span<const std::int64_t> order,
                     const std::function<bool(int worker, std::int64_t i)>& task,
                     const std::function<bool(std::int64_t done)>& monitor) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::int64_t done = 0;
    int running = jobs;

    const auto work = [&](int worker) {
        for (;;) {
            if (stop.load()) break;
            const std::size_t k = next.fetch_add(1);
            if (k >= order.size()) break;
            const bool ok = task(worker, order[k]);
            const std::lock_guard<std::mutex> lock(mutex);
            if (ok) ++done;
            if (!ok) stop.store(true);
        }
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_all();
    };

    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(jobs));
    for (int w = 0; w < jobs; ++w) threads.emplace_back(work, w);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(100));
            const std::int64_t now_done = done;
            lock.unlock();
            if (!monitor(now_done)) stop.store(true);
            lock.lock();
        }
    }
    for (std::thread& t : threads) t.join();
    return !stop.load() && done == static_cast<std::int64_t>(order.size());
}

namespace {

// A plain library's blocks: per worker a private copy of one snapshot,
// its state put back as loaded before every point (LoadState): no loader
// and no file per point. Where that cannot be done the copy is unloaded and
// loaded again, and only where the loader keeps it loaded (so that its
// state would carry over) is a new copy made.
class LibraryBlocks final : public PointBlocks {
  public:
    explicit LibraryBlocks(BlockLibrary snapshot) : snapshot_(std::move(snapshot)) {}

    std::unique_ptr<Worker> worker() const override {
        return std::make_unique<CopyOfItsOwn>(snapshot_);
    }

  private:
    class CopyOfItsOwn final : public Worker {
      public:
        explicit CopyOfItsOwn(const BlockLibrary& snapshot) : snapshot_(snapshot) {}

        bool run(const SweepPoint& point, int figure_periods, const Cancellation& cancel,
                 CsvWriter* rows, PointResult& result, std::string& error) override {
            if (std::optional<std::string> e = plain_library_refuses(point.controller)) {
                error = *e;
                return false;
            }
            if (copy_ && as_loaded_) {
                as_loaded_->restore();
            } else if (copy_) {
                std::optional<BlockLibrary> fresh = BlockLibrary::reload(std::move(*copy_));
                copy_.reset();
                if (fresh) copy_.emplace(std::move(*fresh));
            }
            if (!copy_) {
                std::optional<BlockLibrary> made = snapshot_.another_copy(error);
                if (!made) return false;
                copy_.emplace(std::move(*made));
                as_loaded_ = copy_->load_state();
            }
            return run_point(point, figure_periods, *copy_, cancel, rows, result);
        }

      private:
        const BlockLibrary& snapshot_;
        std::optional<BlockLibrary> copy_;    // loaded, for the point that ran last
        std::optional<LoadState> as_loaded_;  // copy_'s state at load, if it can be put back
    };

    BlockLibrary snapshot_;
};

// An FMU's blocks: one unit, loaded once, and a new instance of it per
// point with the point's parameters set before initialisation. All six are
// set, so that a point's parameters are what the table and the planned run
// length assumed, whatever start values the FMU declares.
class FmuBlocks final : public PointBlocks {
  public:
    explicit FmuBlocks(std::shared_ptr<const FmuUnit> unit) : unit_(std::move(unit)) {}

    std::unique_ptr<Worker> worker() const override { return std::make_unique<Instances>(unit_); }

  private:
    class Instances final : public Worker {
      public:
        explicit Instances(const std::shared_ptr<const FmuUnit>& unit) : unit_(unit) {}
        bool run(const SweepPoint& point, int figure_periods, const Cancellation& cancel,
                 CsvWriter* rows, PointResult& result, std::string& error) override;

      private:
        const std::shared_ptr<const FmuUnit>& unit_;
    };

    std::shared_ptr<const FmuUnit> unit_;
};

bool FmuBlocks::Instances::run(const SweepPoint& point, int figure_periods,
                               const Cancellation& cancel, CsvWriter* rows, PointResult& result,
                               std::string& error) {
    std::optional<FmuBlock> block = FmuBlock::instantiate(unit_, error);
    if (!block) return false;
    const ControllerParameters& p = point.controller;
    for (const auto& [name, value] :
         {std::pair{"Vbase", p.Vbase}, std::pair{"Ibase", p.Ibase}, std::pair{"KiT", p.KiT},
          std::pair{"Kp", p.Kp}, std::pair{"fc", p.fc}, std::pair{"Tiempo", p.Tiempo}}) {
        if (!block->set_parameter(name, value, error)) return false;
    }
    if (!block->initialize(point.grid.start, point.grid.step, error)) return false;
    if (!run_point(point, figure_periods, *block, cancel, rows, result)) return false;
    if (!block->fault().empty()) {
        error = block->fault();
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> plain_library_refuses(const ControllerParameters& p) {
    const ControllerParameters own;
    for (const auto& [name, value, built_in] :
         {std::tuple{"Vbase", p.Vbase, own.Vbase}, std::tuple{"Ibase", p.Ibase, own.Ibase},
          std::tuple{"KiT", p.KiT, own.KiT}, std::tuple{"Kp", p.Kp, own.Kp},
          std::tuple{"fc", p.fc, own.fc}, std::tuple{"Tiempo", p.Tiempo, own.Tiempo}}) {
        if (!(value == built_in)) {
            return std::string("a plain library has the controller's ") + name + " built in (" +
                   shortest_text(built_in) + "); it cannot run with " + name + " = " +
                   shortest_text(value);
        }
    }
    return std::nullopt;
}

std::unique_ptr<PointBlocks> open_point_blocks(const std::filesystem::path& path,
                                               std::string& error) {
    if (names_fmu(path)) {
        std::shared_ptr<const FmuUnit> unit = FmuUnit::open(path, error);
        if (!unit) return nullptr;
        return std::make_unique<FmuBlocks>(std::move(unit));
    }
    std::optional<BlockLibrary> snapshot = BlockLibrary::open_private_copy(path, error);
    if (!snapshot) return nullptr;
    return std::make_unique<LibraryBlocks>(std::move(*snapshot));
}

int default_jobs() { return std::max(1, platform::usable_cores()); }

int sweep_workers(int jobs, std::int64_t points) {
    return static_cast<int>(std::clamp<std::int64_t>(jobs, 1, std::max<std::int64_t>(points, 1)));
}

SweepOutcome run_sweep(const SweepRequest& request, const PointBlocks& blocks, int jobs,
                       const Cancellation& cancel,
                       const std::function<void(const SweepProgress&)>& progress,
                       PointRowFiles* files) {
    SweepOutcome outcome;
    const std::vector<double> costs = point_costs(request);
    outcome.points = shard_points(costs, request.shard);
    const auto count = static_cast<std::int64_t>(outcome.points.size());
    outcome.results.resize(outcome.points.size());

    // The longest runs first, so that no worker is left with a long one at
    // the end while the others wait. `order` holds positions in points.
    std::vector<std::int64_t> order(outcome.points.size());
    std::iota(order.begin(), order.end(), std::int64_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        const auto cost = [&](std::int64_t k) {
            return costs[static_cast<std::size_t>(outcome.points[static_cast<std::size_t>(k)])];
        };
        return cost(a) > cost(b);
    });
    jobs = sweep_workers(jobs, count);
    // Each slot is made and used by its own worker thread only.
    std::vector<std::unique_ptr<PointBlocks::Worker>> workers(static_cast<std::size_t>(jobs));

    std::mutex error_mutex;
    // The first failure only: the ones it brings about in other workers say
    // nothing more.
    const auto failed = [&](std::string& field, std::string error) {
        const std::lock_guard<std::mutex> lock(error_mutex);
        if (outcome.error.empty() && outcome.file_error.empty()) field = std::move(error);
        return false;
    };
    const auto task = [&](int worker, std::int64_t k) {
        if (cancel.requested()) return false;
        const std::int64_t i = outcome.points[static_cast<std::size_t>(k)];
        const SweepPoint point = plan_point(request, i);
        PointResult& result = outcome.results[static_cast<std::size_t>(k)];
        std::unique_ptr<PointBlocks::Worker>& blocks_of_worker =
            workers[static_cast<std::size_t>(worker)];
        if (!blocks_of_worker) blocks_of_worker = blocks.worker();
        std::string error;
        CsvWriter* rows = nullptr;
        if (files) {
            rows = files->open(i, error);
            if (!rows) return failed(outcome.file_error, error);
        }
        if (!blocks_of_worker->run(point, request.figure_periods, cancel, rows, result, error)) {
            return error.empty() ? false : failed(outcome.error, error);
        }
        if (files && !files->close(i, error)) return failed(outcome.file_error, error);
        return true;
    };
    outcome.completed = run_in_parallel(jobs, order, task, [&](std::int64_t done) {
        progress(SweepProgress{done, count});
        return !cancel.requested();
    });
    return outcome;
}

SweepOutcome run_sweep(const SweepRequest& request, const std::filesystem::path& library, int jobs,
                       const Cancellation& cancel,
                       const std::function<void(const SweepProgress&)>& progress) {
    SweepOutcome outcome;
    const std::unique_ptr<PointBlocks> blocks = open_point_blocks(library, outcome.error);
    if (!blocks) return outcome;
    return run_sweep(request, *blocks, jobs, cancel, progress);
}

}  // namespace simhost
