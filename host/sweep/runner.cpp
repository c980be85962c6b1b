/*
 * Runs a shard's points on worker threads and collects each result at its point's position. Costs
 * per grid point select the shard and set the starting order; task then plans a point, runs it on
 * its worker's block and, when files are given, opens and closes the point's file around the run.
 * Results need no lock because the vector is sized beforehand and each task writes its own
 * element, while the error texts are shared and guarded by a mutex.
 */
#include "sweep/runner.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <utility>

#include "base/platform.h"
#include "sweep/parallel.h"

namespace simhost {

int default_jobs() { return std::max(1, platform::usable_cores()); }

int sweep_workers(int jobs, std::int64_t points) {
    // 8 jobs for 3 points give 3 workers, and 0 jobs give 1. The inner max keeps the upper bound
    // at 1 for an empty shard, since clamp requires bounds in order.
    return static_cast<int>(std::clamp<std::int64_t>(jobs, 1, std::max<std::int64_t>(points, 1)));
}

SweepOutcome run_sweep(const SweepRequest& request, const PointBlocks& blocks, int jobs,
                       const Cancellation& cancel,
                       const std::function<void(const SweepProgress&)>& progress, RunFiles* files) {
    SweepOutcome outcome;
    const std::vector<double> costs = point_costs(request);
    outcome.points = shard_points(costs, request.shard);
    const auto count = static_cast<std::int64_t>(outcome.points.size());
    outcome.results.resize(outcome.points.size());

    // The longest runs first, so that no worker is left with a long one at
    // the end while the others wait. `order` holds positions in points.
    std::vector<std::int64_t> order(outcome.points.size());
    std::iota(order.begin(), order.end(), std::int64_t{0});
    // Costs are indexed by grid point but order holds positions, hence the double lookup. Points
    // 4, 6 and 9 costing 1, 5 and 5 give the order 1, 2, 0, with ties left in point order.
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
        // Both texts are tested, so a file failure that follows a block failure is dropped as
        // well, and the reverse.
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
        // Made at the worker's first point and reused for its later ones.
        if (!blocks_of_worker) blocks_of_worker = blocks.worker();
        CsvWriter* rows = nullptr;
        if (files) {
            const Made<CsvWriter*> opened = files->open(i);
            if (!opened) return failed(outcome.file_error, opened.reason());
            rows = *opened;
        }
        const PointRun ran =
            blocks_of_worker->run(point, request.figure_periods, cancel, rows, result);
        // Cancellation records no error text and leaves the point's file unclosed.
        if (ran.end == PointRun::End::cancelled) return false;
        if (ran.end == PointRun::End::failed) return failed(outcome.error, ran.why);
        if (Reason e = files ? files->close(i) : std::nullopt)
            return failed(outcome.file_error, *e);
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
    const Made<std::unique_ptr<PointBlocks>> blocks = open_point_blocks(library);
    if (!blocks) {
        // Returns with completed still false and no points or results.
        outcome.error = blocks.reason();
        return outcome;
    }
    return run_sweep(request, **blocks, jobs, cancel, progress);
}

}  // namespace simhost
