// The tolerances ngspice's transient analysis runs at: which are in force,
// and where each comes from. simhost owns the analysis, so it owns its
// accuracy too: a netlist that sets none of them runs at tolerances that keep
// a linear filter within a millivolt of its exact solution, not at ngspice's
// own defaults; a netlist's own .options win over those, and a
// --tolerance flag wins over both.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/reason.h"

namespace simhost::ngspice {

struct ToleranceSpec {
    const char* name;                  // lower case, as ngspice's .options takes it
    double ngspice_default;            // what ngspice 39 runs at when nothing sets it
    std::optional<double> by_simhost;  // where the netlist sets none
};

// The tolerances simhost reports and may set: the truncation-error and
// convergence tolerances of a transient analysis. At ngspice's own reltol
// (1e-3) and trtol (7) a bridge decision can flip and vc then strays by volts
// from the exact solution; at reltol 1e-4 with trtol 1 the circuits measured
// in docs/ngspice.md stay within a millivolt, at about the same cost, all but
// one that the block's loop does not hold (there any difference grows).
inline constexpr ToleranceSpec tolerance_specs[] = {
    {"reltol", 1e-3, 1e-4},          {"trtol", 7.0, 1.0},
    {"abstol", 1e-12, std::nullopt}, {"vntol", 1e-6, std::nullopt},
    {"chgtol", 1e-14, std::nullopt},
};

struct ToleranceSetting {
    std::string name;  // one of tolerance_specs
    double value;
};

// "NAME=VALUE" of --tolerance: a name of tolerance_specs (any case) and a
// positive finite number. Returns the reason when the text is not one.
Reason parse_tolerance(std::string_view text, ToleranceSetting& setting);

// The tolerances named in the .options (.option, .opt) cards of a netlist's
// own lines, with their "+" continuations: lower case, each once.
std::vector<std::string> tolerances_named(std::span<const std::string> lines);

// The values ngspice prints for its "option" command (its lines, "stdout "
// taken off): every tolerance of tolerance_specs it names.
std::vector<ToleranceSetting> parse_option_listing(std::span<const std::string> lines);

struct ToleranceChoice {
    std::vector<ToleranceSetting> to_set;  // what simhost sets with ngspice's "option"
    std::string summary;                   // one line: each value in force and its source
};

// What the analysis runs at, from the values in force after the netlist is
// loaded (`in_force`), the tolerances the netlist's own lines name and the
// flags. The netlist sets a tolerance when its lines name it or when the
// value in force is not ngspice's default (a file it includes set it).
ToleranceChoice choose_tolerances(std::span<const ToleranceSetting> in_force,
                                  std::span<const std::string> named_by_netlist,
                                  std::span<const ToleranceSetting> flags);

}  // namespace simhost::ngspice
