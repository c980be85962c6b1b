/*
 * Keeps one CSV file for each point of a sweep's range, named by the point's zero-padded index.
 * Creation makes the object and the first point's file, open gives a point its writer, close ends
 * that point's output, and commit then goes through the files in point order. Files and writers
 * sit in two parallel vectors, indexed by the point minus the range's first. Each point must be
 * opened before it is closed, and all of them before the commit.
 */
#include "sweep_run_files.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "observers.h"

namespace simhost {
namespace {

constexpr std::string_view prefix = "point-";
constexpr std::string_view suffix = ".csv";
constexpr std::size_t least_digits = 4;

// The width comes from the whole grid, not the range, so every range of a grid names a point
// alike. 10000 points end at 9999 and take 4 digits; 10001 take 5.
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
    // Only the exact padded length passes: in a grid of 50 points, point-7.csv is refused and
    // point-0007.csv gives 7.
    if (name.size() != prefix.size() + width + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return std::nullopt;
    }
    std::int64_t point = 0;
    for (std::size_t k = prefix.size(); k < prefix.size() + width; ++k) {
        if (name[k] < '0' || name[k] > '9') return std::nullopt;
        point = point * 10 + (name[k] - '0');
    }
    // The padding leaves room for indices beyond the grid, such as 0050 among 50 points.
    if (point >= grid.size()) return std::nullopt;
    return point;
}

RunFiles::RunFiles(std::filesystem::path directory, const SweepGrid& grid, PointRange range)
    : directory_(std::move(directory)),
      grid_(grid),
      range_(range),
      files_(static_cast<std::size_t>(range.end - range.first)),
      writers_(static_cast<std::size_t>(range.end - range.first)) {}

std::unique_ptr<RunFiles> RunFiles::create(const std::filesystem::path& directory,
                                           const SweepGrid& grid, PointRange range,
                                           std::string& error) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(directory, ec);
    // A directory that does not exist yet passes here; if it cannot be used, creating the first
    // file below reports it.
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
        error = "cannot write the run files into " + directory.string() + ": not a directory";
        return nullptr;
    }
    std::unique_ptr<RunFiles> files(new RunFiles(directory, grid, range));
    if (files->count() > 0) {
        std::string why;
        std::optional<PendingFile> first = PendingFile::create(files->target(range.first), why);
        if (!first) {
            error = files->failure(range.first, why);
            return nullptr;
        }
        // Slot 0 belongs to the range's first point, and open reuses this file instead of creating
        // it again.
        files->files_.front().emplace(std::move(*first));
    }
    return files;
}

RunFiles::~RunFiles() {
    // Writers go first because they write into the files' streams.
    writers_.clear();
    while (!files_.empty()) files_.pop_back();
}

std::filesystem::path RunFiles::target(std::int64_t point) const {
    return directory_ / run_file_name(grid_, point);
}

std::string RunFiles::failure(std::int64_t point, const std::string& why) const {
    return "cannot write " + target(point).string() + ": " + why;
}

CsvWriter* RunFiles::open(std::int64_t point, std::string& error) {
    const auto slot = static_cast<std::size_t>(point - range_.first);
    std::optional<PendingFile>& file = files_[slot];
    if (!file) {
        std::string why;
        std::optional<PendingFile> created = PendingFile::create(target(point), why);
        if (!created) {
            error = failure(point, why);
            return nullptr;
        }
        file.emplace(std::move(*created));
    }
    // The returned pointer stays owned here and is valid until this point is closed.
    writers_[slot] = std::make_unique<CsvWriter>(file->stream());
    writers_[slot]->write_header(output_header);
    return writers_[slot].get();
}

bool RunFiles::close(std::int64_t point, std::string& error) {
    const auto slot = static_cast<std::size_t>(point - range_.first);
    // The writer's buffer goes with it: only the running points hold one.
    std::string why = writers_[slot]->finish();
    writers_[slot].reset();
    // The writer's error takes precedence, and the stream is then not closed here.
    if (why.empty()) why = files_[slot]->close_stream();
    if (!why.empty()) {
        error = failure(point, why);
        return false;
    }
    return true;
}

std::string RunFiles::commit() {
    for (std::int64_t point = range_.first; point < range_.end; ++point) {
        std::optional<PendingFile>& file = files_[static_cast<std::size_t>(point - range_.first)];
        // Stops at the first failure, with the earlier points already committed.
        if (std::string why = file->commit(); !why.empty()) return failure(point, why);
    }
    return {};
}

}  // namespace simhost
