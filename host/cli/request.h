// What the user asked simhost to do, as a plain value: the command line's
// flags once parsed, before anything is read, loaded or written.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/exit_status.h"
#include "controller/parameters.h"
#include "engine/time_grid.h"

namespace simhost::cli {

class Mode;

struct Request {
    // The mode the flags selected, with its own flags (cli/mode.h).
    std::shared_ptr<const Mode> mode;
    TimeGrid grid;
    std::filesystem::path library;  // empty: the block beside simhost
    std::filesystem::path output = "out/result.csv";
    std::optional<std::filesystem::path> plot;
    // --set: controller parameters (src/controller/parameters.h) given
    // values for a single run through an FMU, in the order given, each name
    // a parameter's and each value within its rule.
    std::vector<std::pair<std::string, double>> parameters;
};

// The controller's parameters the request's block runs with: the built-in
// ones, with the --set values over them (a plain library, which refuses
// --set, runs the built-in ones).
invctl::RuntimeParameters controller_parameters(const Request& request);

}  // namespace simhost::cli
