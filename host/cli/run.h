// simhost from its arguments to its exit status.
#pragma once

#include <span>
#include <string>

namespace simhost::cli {

// Parses, validates, prepares (reads, loads and opens everything the run
// needs, so that a bad path fails before the first step), executes and
// publishes (the files complete or not at all, then the summary). Every
// failure is one line on stderr; returns the exit status.
int run(std::span<const std::string> arguments);

}  // namespace simhost::cli
