// One ngspice session in this process: libngspice loaded at run time, the
// prepared netlist given to it, every wired name checked against the
// circuit, then the transient analysis with the block in the loop.
//
// ngspice 39 cannot be started twice in one process and may crash on a bad
// netlist, so a session runs in a process of its own (isolated_run.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ngspice/tolerances.h"
#include "ngspice/wiring.h"

namespace simhost::ngspice {

struct SessionSetup {
    std::vector<std::string> lines;             // the prepared netlist (netlist.h)
    std::filesystem::path directory;            // where the netlist's .include files are looked up
    double start = 0.0;                         // s, the block's time at step 0 (for messages)
    double step = 1e-6;                         // s
    std::int64_t last = 0;                      // the last step; step n is at ngspice time n * step
    Wiring wiring;                              // checked against the circuit before the analysis
    std::vector<std::string> tolerances_named;  // by the netlist's own .options
    std::vector<ToleranceSetting> tolerance_flags;
};

// Where the session is, for a caller that must say where it got stuck.
enum class SessionPhase { loading, operating_point, transient };

struct SessionFailure {
    enum class Kind {
        unavailable,  // libngspice cannot be loaded or started
        netlist,      // the netlist or its wiring is wrong; nothing ran
        run,          // the analysis stopped before the last step
    };
    Kind kind;
    std::string message;  // one line
};

// What the session calls once per step, at each accepted time point that
// is a whole step, in order, never for a rejected or retried one.
class Stepper {
  public:
    // measured[k] is the value of setup.wiring.inputs[k]'s vector at step n;
    // sources[k] is set for setup.wiring.outputs[k] and held by ngspice
    // until the next step.
    virtual void step(std::int64_t n, const double* measured, double* sources) = 0;
    // The session enters a phase.
    virtual void phase(SessionPhase) {}
    // The tolerances the analysis runs at and where each comes from, one
    // line (choose_tolerances), before the analysis starts.
    virtual void tolerances(const std::string&) {}
    // The analysis cannot go on, and ngspice offers no way to end it from
    // inside its callbacks: a stepper that can end its process with this
    // failure does so here. If it returns, the session calls it no more and
    // reports the failure when ngspice ends.
    virtual void give_up(const SessionFailure&) {}

  protected:
    ~Stepper() = default;
};

// Runs the whole session; at most once per process.
std::optional<SessionFailure> run_session(const SessionSetup& setup, Stepper& stepper);

// ngspice's error output (its lines to stderr, "stderr " taken off) as one
// line: "line N: REASON (CARD)" for its "Error on line N" reports, otherwise
// the lines joined with "; ", without its notes and its gmin and source
// stepping, with the first of its warnings only and each line once.
std::string summarise_errors(std::span<const std::string> lines);

}  // namespace simhost::ngspice
