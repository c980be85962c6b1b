// Running a sweep: every point is one closed-loop run, the same run a single
// simhost run makes (run_closed_loop and its figures), on a pool of worker
// threads (parallel.h), each with a block of its own (point_blocks.h), the
// points planned by plan.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "sweep/plan.h"
#include "sweep/point_blocks.h"
#include "sweep/run_files.h"

namespace simhost {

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
                       RunFiles* files = nullptr);

// The same with the blocks of the library at `library` (open_point_blocks).
SweepOutcome run_sweep(const SweepRequest& request, const std::filesystem::path& library, int jobs,
                       const Cancellation& cancel,
                       const std::function<void(const SweepProgress&)>& progress);

}  // namespace simhost
