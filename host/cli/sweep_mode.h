// Sweeps (--sweep): one closed-loop run per point of a grid over the
// circuit's and the reference's values, their figures in one table.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/reason.h"
#include "cli/mode.h"
#include "sweep/runner.h"

namespace simhost::cli {

class SweepMode final : public Mode {
  public:
    CircuitSetup circuit;           // the circuit's flags, taken once selected
    std::vector<std::string> axes;  // each --sweep as given
    int jobs = 0;                   // 0: one per core
    std::string shard;              // K/N as given; empty: every point
    bool yes = false;
    bool stop_given = false;  // else each point runs as long as its figures need
    std::optional<std::filesystem::path> run_files;  // --run-files DIR

    // --sweep, which selects the mode, and the flags only a sweep takes.
    CLI::Option* add_flags(CLI::App& app, SharedFlags& shared) override;
    std::optional<Failure> take(const CLI::App& app, const SharedFlags& shared,
                                Request& request) override;
    Reason check(const Request& request) const override;
    // A sweep's page holds its points, not their steps.
    Reason check_page(const Request& request) const override;
    void run(const Request& request, const Cancellation& cancel) const override;

    // The request the runner takes, with the axes parsed and the shard, and
    // the workers, everything checked that can be without running: the grid,
    // every point's circuit and time grid, the picture, the points' files.
    // Pure: runs nothing, writes nothing. Throws Failure (exit_usage).
    struct Plan {
        SweepRequest request;
        int jobs;  // at least 1
    };
    Plan plan(const Request& request, bool library_is_fmu) const;
};

}  // namespace simhost::cli
