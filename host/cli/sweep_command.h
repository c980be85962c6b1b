// simhost's sweep mode, from a parsed command line to the published table
// and picture. The command line only parses and hands a SweepCommand over.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "base/exit_status.h"
#include "sweep/runner.h"

namespace simhost {

struct SweepCommand {
    SweepRequest request;
    std::vector<std::string> axis_texts;  // each --sweep as given
    bool yes = false;                     // --yes
    int jobs = 0;                         // --jobs; 0: one per core it may run on
    std::filesystem::path library;
    std::filesystem::path table;                // --output-file
    std::optional<std::filesystem::path> plot;  // --plot
    // --run-files: every point's own output file, in this directory.
    std::optional<std::filesystem::path> run_files;
};

// Parses the axes into command.request.sweep and checks everything that can
// be checked without running: the grid, every point's circuit and time
// grid, the picture, the output paths. Pure: runs nothing, writes nothing.
std::optional<Failure> prepare_sweep(SweepCommand& command, bool library_is_fmu);

// Runs a prepared sweep and publishes its table (and picture, and the
// points' own files): all complete, or none. Prints the summary on success. Stops when `cancel`
// is cancelled, with nothing written.
std::optional<Failure> execute_sweep(const SweepCommand& command, const Cancellation& cancel);

// The whole sweep's table from the tables of its --shard runs
// (sweep_join.h), written to `table` whole or not at all, and a summary.
// Exit 2 with one line naming the part and what is wrong when they do not
// make one sweep's table (a part of another sweep, a point missing or
// twice, a part cut short or unreadable), with nothing written; 1 when the
// table cannot be written. The caller refuses a `table` that is one of the
// parts (compared as files).
std::optional<Failure> execute_join(std::span<const std::filesystem::path> parts,
                                    const std::filesystem::path& table);

}  // namespace simhost
