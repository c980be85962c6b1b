// Whether two of the run's file names are one file.
#pragma once

#include <filesystem>
#include <optional>

#include "cli/request.h"

namespace simhost::cli {

// True when writing `a` and writing (or reading) `b` would touch the same
// file, however each is spelt: both existing and the same file (device and
// inode, or the file index on Windows), or both still to be created at the
// same place once links are followed. Two existing names of something that
// is not a regular file (a terminal, a pipe) are the same only when spelt
// the same: both write into it, and nothing is replaced.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The request's outputs (CSV, picture) checked against each other and
// against what the run reads (the input file, the block `library`): a
// Failure with exit_usage naming the two flags when two are one file, so
// that nothing is overwritten by the run's own output.
std::optional<Failure> check_distinct_files(const Request& request,
                                            const std::filesystem::path& library);

}  // namespace simhost::cli
