// The block's operating assumptions, one line each: what a run assumes of
// the block, its circuit and its grid, how simhost checks it, what follows
// when it does not hold, and the words of the note it then gets. Every mode
// and every sweep point reads the one table, so that a run outside an
// assumption says so the same way in a single run's summary, a sweep's why
// column and the pages, and a sweep can count its points that depart.
//
// A departure is a note, not a refusal: simhost refuses only a run of which
// no result can mean anything (check_circuit, check_time_grid, check_replay).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/sampled_loop.h"
#include "engine/circuit.h"
#include "engine/input_rows.h"
#include "engine/observers.h"
#include "engine/time_grid.h"

namespace simhost {

// What the assumptions are checked on; what a kind of run does not have is
// left out, and the assumptions about it are then not checked.
struct RunFacts {
    TimeGrid grid;
    ControllerParameters controller;
    // A closed loop's reference, bus and steps (the embedded circuit's, or
    // those a netlist takes); null for recorded inputs.
    const CircuitSetup* circuit = nullptr;
    // The embedded LC plant, whose sampled loop (sampled_loop.h) is known; not
    // a netlist, whose circuit simhost does not model.
    bool lc_plant = false;
    // After a completed closed-loop run: its figures' window.
    const FigureReport* report = nullptr;
    // Recorded inputs: their rows.
    std::span<const InputRow> inputs;
};

enum class Assumption {
    stable_loop,
    reference_below_half_sampling,
    whole_carrier,
    steps_within_run,
    steady_window,
    inputs_cover_run,
};

struct AssumptionRow {
    Assumption which;
    const char* assumed;  // what is assumed
    const char* checked;  // how simhost checks it
    const char* follows;  // what follows when it does not hold
    // The note's words where `facts` depart from it; nullopt where they keep
    // it or it does not apply to them.
    std::optional<std::string> (*note)(const RunFacts& facts);
};

std::span<const AssumptionRow> operating_assumptions();

struct Departure {
    Assumption which;
    std::string note;
};

// Every assumption the run departs from, in the table's order.
std::vector<Departure> departures(const RunFacts& facts);

// Their notes alone: what a single run's summary and its page show.
std::vector<std::string> operating_notes(const RunFacts& facts);

// The largest magnitude of the poles of the embedded LC plant's sampled loop
// on `circuit` (after its last load step) where that loop is unstable (1 or
// more); nullopt where it is stable or has no sampling instant.
std::optional<double> unstable_pole(const CircuitSetup& circuit, double step,
                                    const ControllerParameters& controller);

}  // namespace simhost
