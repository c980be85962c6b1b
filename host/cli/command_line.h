// simhost's command line, turned into a Request without touching anything
// outside the process: no file is looked at, nothing is loaded or written.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "cli/request.h"

namespace simhost::cli {

// --help or --version: print this on standard output and exit 0.
struct Help {
    std::string text;
};

using CommandLine = std::variant<Request, Help, Failure>;

// `arguments` are the words after the program's name. A flag that is
// unknown, malformed or given with flags of another mode is a Failure with
// exit_usage.
CommandLine parse_command_line(std::span<const std::string> arguments);

// Why the request cannot make a run, or nullopt: the time grid, the mode's
// own values and the output names, each checked against the others. Pure: it
// looks only at the request (whether two names are one file is
// check_distinct_files' question).
std::optional<Failure> validate(const Request& request);

}  // namespace simhost::cli
