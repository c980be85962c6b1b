// Every mode of simhost's command line.
#pragma once

#include <memory>
#include <vector>

#include "cli/mode.h"

namespace simhost::cli {

// A fresh mode of each kind, in the order the help lists their flags; the
// first is the default, each other is selected by its own flag.
std::vector<std::unique_ptr<Mode>> every_mode();

}  // namespace simhost::cli
