// A sweep's per-point output files (--run-files DIR): point i's rows in
// DIR/run_file_name(grid, i), the very file a single run with the point's
// values and the sweep's other flags writes as its --output-file. Each is
// written under a temporary name beside its target (output_file.h) and
// renamed into place only by commit(), once every point has run: a sweep
// that is interrupted or fails leaves none of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/reason.h"
#include "files/csv_writer.h"
#include "files/output_file.h"
#include "sweep/grid.h"

namespace simhost {

// point-<index>.csv, the index in the whole grid (so that shards' files sit
// side by side in one directory and a point's name is the same whatever
// shard ran it), with leading zeros to four digits or the width of the
// grid's largest index, so that the names sort in point order.
std::string run_file_name(const SweepGrid& grid, std::int64_t point);

// The point whose file `name` would be in `grid`, or nullopt.
std::optional<std::int64_t> run_file_point(const SweepGrid& grid, const std::string& name);

// For each point a CSV writer that has its header, as a single run's output
// file begins. open and close are called from every worker thread at once,
// for different points.
class RunFiles {
  public:
    // For `points` (in increasing order). Checks the directory now, before any run,
    // by creating the first point's temporary file (and the directory, if
    // it is missing); or why not (a whole message) when it cannot.
    static Made<std::unique_ptr<RunFiles>> create(const std::filesystem::path& directory,
                                                  const SweepGrid& grid,
                                                  std::vector<std::int64_t> points);
    // Removes every temporary file not committed, the first point's last so
    // that a directory it created is empty when it goes.
    ~RunFiles();
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

    // Point i's writer, before its run; or why its file cannot be made.
    Made<CsvWriter*> open(std::int64_t point);
    // After point i's completed run: its rows written out, or why they
    // could not be.
    Reason close(std::int64_t point);

    // Renames every point's file into place, in point order. Empty, or the
    // first failure as a whole message.
    std::string commit();

    std::int64_t count() const { return static_cast<std::int64_t>(points_.size()); }

  private:
    RunFiles(std::filesystem::path directory, const SweepGrid& grid,
             std::vector<std::int64_t> points);
    std::size_t slot(std::int64_t point) const;
    std::filesystem::path target(std::int64_t point) const;
    std::string failure(std::int64_t point, const std::string& why) const;

    std::filesystem::path directory_;
    const SweepGrid& grid_;
    std::vector<std::int64_t> points_;
    // Indexed by slot(point); each slot touched by one worker only.
    std::vector<std::optional<PendingFile>> files_;
    std::vector<std::unique_ptr<CsvWriter>> writers_;  // only while the point runs
};

}  // namespace simhost
