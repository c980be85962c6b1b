// The --netlist mode's flags: the netlist and how its sources and vectors
// are wired to the block (netlist_mode.h runs it).
#pragma once

#include <CLI/CLI.hpp>

#include "ngspice/netlist_mode.h"

namespace simhost::cli {

// Adds --netlist, which selects the mode, and --output and --input, which
// need it; all fill `flags`. Returns --netlist.
CLI::Option* add_netlist_flags(CLI::App& app, NetlistFlags& flags);

}  // namespace simhost::cli
