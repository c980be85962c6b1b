// simhost's command line, turned into a Request without touching anything
// outside the process: no file is looked at, nothing is loaded or written.
#pragma once

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/request.h"

namespace simhost::cli {

// --help or --version: print this on standard output and exit 0.
struct Help {
    std::string text;
};

using CommandLine = std::variant<Request, Help, Failure>;

// What --version prints: the version, then the licence the project is
// under (the LICENSE file of every release).
std::string version_text();

// One flag as --help lists it: its name, the kind of value it takes, what
// it does and its default ("" for none).
struct FlagHelp {
    std::string name;
    std::string value;
    std::string description;
    std::string default_value;
};

// Every flag --help lists, in its order, from the definitions the parse
// uses: what the manual page is written from.
std::vector<FlagHelp> describe_flags();

// The paragraph --help opens with.
std::string command_description();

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
