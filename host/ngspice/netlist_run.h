// simhost --netlist: the block in closed loop with the user's ngspice
// netlist instead of the embedded circuit. Everything is read and checked
// before anything runs; the run itself happens in a process of its own,
// which streams every step back to the same observers as the embedded
// engine's (rows, plot, figures).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "blocks/block_library.h"
#include "engine/circuit.h"
#include "engine/observers.h"
#include "engine/simulation.h"
#include "engine/time_grid.h"
#include "ngspice/netlist_flags.h"

namespace simhost {

// What a checked request carries to the run; opaque to the caller.
struct NetlistPlan;
struct NetlistPlanDeleter {
    void operator()(NetlistPlan* plan) const;
};
using NetlistPlanPtr = std::unique_ptr<NetlistPlan, NetlistPlanDeleter>;

// Reads the netlist and parses the wiring. The circuit gives the reference
// (--frequency, --amplitude), the bridge model and --vdc for a block input
// that is not wired. Names are checked against the circuit itself at the
// start of the run, before its first step. Never null: throws a Failure,
// exit_input_file for the netlist or the wiring (nothing ran),
// exit_run_failed where ngspice cannot be run at all.
NetlistPlanPtr plan_netlist_run(const NetlistFlags& flags, const CircuitSetup& circuit,
                                const TimeGrid& grid);

// The cards of the user's file that simhost does not run (its .tran and
// other analyses, its output requests), to tell the user.
const std::vector<std::string>& set_aside_cards(const NetlistPlan& plan);

// What a run tells besides its steps.
struct NetlistOutcome {
    // Set: the report is not completed. exit_input_file when ngspice refused
    // the netlist, exit_run_failed when it stopped, crashed or stalled.
    std::optional<Failure> failure;
    std::vector<std::string> warnings;  // one line each; the run stands
    std::string tolerances;             // in force, with their sources, one line
};

// Runs the plan with `block` in closed loop; every step goes to the
// observers. A run in which ngspice completes no step for
// the flags' stall time is ended and fails, saying where it was stuck. A
// completed run whose wired iL and vc never moved while a driven source did
// gets a warning that names them.
RunReport run_netlist(const NetlistPlan& plan, BlockLibrary& block, const RunControl& control,
                      const Observers& observers, NetlistOutcome& outcome);

}  // namespace simhost
