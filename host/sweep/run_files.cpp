/*
 * Maps a grid point to its file name and back, and holds a sweep's temporary files and CSV
 * writers. create makes the first point's file ahead of the runs, open makes the others as their
 * runs begin, close writes out a point's rows, and commit renames the files at the end. The two
 * per-point vectors get their size in the constructor and keep it until destruction, so threads
 * working on different points touch different elements and need no lock.
 */
#include "sweep/run_files.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "engine/observers.h"

namespace simhost {
namespace {

constexpr std::string_view prefix = "point-";
constexpr std::string_view suffix = ".csv";
constexpr std::size_t least_digits = 4;

// Indices count from 0, so a grid of 10000 points ends at 9999 and keeps four digits, while one of
// 10001 takes five.
std::size_t index_width(const SweepGrid& grid) {
    const std::string largest = std::to_string(std::max<std::int64_t>(grid.size() - 1, 0));
    return std::max(least_digits, largest.size());
}

}  // namespace

std::string run_file_name(const SweepGrid& grid, std::int64_t point) {
    std::string index = std::to_string(point);
    const std::size_t width = index_width(grid);
    if (index.size() < width) index.insert(0, width - index.size(), '0');
    return std::string(prefix) + index + std::string(suffix);
}

std::optional<std::int64_t> run_file_point(const SweepGrid& grid, const std::string& name) {
    const std::size_t width = index_width(grid);
    // The exact length comes first, so the digit loop stays inside the name and unpadded indices
    // are refused: in a grid of 100 points "point-0007.csv" is point 7 and "point-7.csv" is
    // nothing.
    if (name.size() != prefix.size() + width + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return std::nullopt;
    }
    std::int64_t point = 0;
    for (std::size_t k = prefix.size(); k < prefix.size() + width; ++k) {
        if (name[k] < '0' || name[k] > '9') return std::nullopt;
        point = point * 10 + (name[k] - '0');
    }
    if (point >= grid.size()) return std::nullopt;
    return point;
}

// The grid is kept by reference and must outlive this object. files_ and writers_ are sized from
// points_, which is declared before them, because the parameter has been moved from by then.
RunFiles::RunFiles(std::filesystem::path directory, const SweepGrid& grid,
                   std::vector<std::int64_t> points)
    : directory_(std::move(directory)),
      grid_(grid),
      points_(std::move(points)),
      files_(points_.size()),
      writers_(points_.size()) {}

// Needs points_ sorted and the point among them: with points 3, 7 and 9, point 7 has slot 1, but
// an absent 8 would get 9's slot 2.
std::size_t RunFiles::slot(std::int64_t point) const {
    return static_cast<std::size_t>(std::lower_bound(points_.begin(), points_.end(), point) -
                                    points_.begin());
}

Made<std::unique_ptr<RunFiles>> RunFiles::create(const std::filesystem::path& directory,
                                                 const SweepGrid& grid,
                                                 std::vector<std::int64_t> points) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(directory, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
        return Refusal{"cannot write the run files into " + directory.string() +
                       ": not a directory"};
    }
    std::unique_ptr<RunFiles> files(new RunFiles(directory, grid, std::move(points)));
    if (files->count() > 0) {
        const std::int64_t point = files->points_.front();
        Made<PendingFile> first = PendingFile::create(files->target(point));
        if (!first) return Refusal{files->failure(point, first.reason())};
        files->files_.front().emplace(std::move(*first));
    }
    return files;
}

RunFiles::~RunFiles() {
    // Writers go before the files whose streams they were built on.
    writers_.clear();
    while (!files_.empty()) files_.pop_back();
}

std::filesystem::path RunFiles::target(std::int64_t point) const {
    return directory_ / run_file_name(grid_, point);
}

std::string RunFiles::failure(std::int64_t point, const std::string& why) const {
    return "cannot write " + target(point).string() + ": " + why;
}

Made<CsvWriter*> RunFiles::open(std::int64_t point) {
    const std::size_t slot = this->slot(point);
    std::optional<PendingFile>& file = files_[slot];
    if (!file) {
        Made<PendingFile> created = PendingFile::create(target(point));
        if (!created) return Refusal{failure(point, created.reason())};
        file.emplace(std::move(*created));
    }
    writers_[slot] = std::make_unique<CsvWriter>(file->stream());
    writers_[slot]->write_header(output_header);
    return writers_[slot].get();
}

Reason RunFiles::close(std::int64_t point) {
    const std::size_t slot = this->slot(point);
    // The writer's buffer goes with it: only the running points hold one.
    std::string why = writers_[slot]->finish();
    writers_[slot].reset();
    // The stream is closed after finish has handed over the buffered rows; if finish failed, its
    // reason is the one reported.
    if (why.empty()) why = files_[slot]->close_stream();
    if (!why.empty()) return failure(point, why);
    return std::nullopt;
}

std::string RunFiles::commit() {
    for (std::size_t k = 0; k < points_.size(); ++k) {
        // Stops at the first failure, when the points before k have already been renamed.
        if (std::string why = files_[k]->commit(); !why.empty()) return failure(points_[k], why);
    }
    return {};
}

}  // namespace simhost
