// The --netlist mode's flags as given, a plain value: what the command line
// fills and plan_netlist_run (netlist_run.h) reads.
#pragma once

#include <string>
#include <vector>

namespace simhost {

struct NetlistFlags {
    std::string file;
    std::vector<std::string> outputs;     // SOURCE=SIGNAL
    std::vector<std::string> inputs;      // INPUT=VECTOR
    std::vector<std::string> tolerances;  // NAME=VALUE
    double stall_timeout = 60.0;          // s of wall time without a step
};

}  // namespace simhost
