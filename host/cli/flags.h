// Flag helpers shared by the modes' flag sets.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "engine/simulation.h"

namespace simhost::cli {

// A floating-point flag, read with the same exact parser as the input file;
// a text that is no number, and one out of the double range, are refused
// each with its own reason.
CLI::Option* add_number(CLI::App& app, const std::string& flag, double& target,
                        const std::string& help);

// A TIME:VALUE flag (--load-step TIME:OHMS), one pair each time it is given,
// any number of times.
CLI::Option* add_timed_values(CLI::App& app, const std::string& flag,
                              std::vector<TimedValue>& target, const std::string& value_name,
                              const std::string& help);

// A flag that takes one value each time it is given, any number of times,
// every value kept in order (so the help shows no "...").
// A repeatable NAME=VALUE of the controller's parameters: the name one of
// parameter_table's, the value a number its rule takes.
CLI::Option* add_parameter_values(CLI::App& app, const std::string& flag,
                                  std::vector<std::pair<std::string, double>>& target,
                                  const std::string& help);

CLI::Option* add_repeatable(CLI::App& app, const std::string& flag,
                            std::vector<std::string>& target, const std::string& value_name,
                            const std::string& help);

}  // namespace simhost::cli
