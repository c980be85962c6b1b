// Planning a sweep: what each point of the grid runs (its circuit, grid and
// controller), how long it must run to settle before its figures, whether
// every point can run, and what each costs, for dealing shards. Nothing here
// loads a block or runs a step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/circuit.h"
#include "engine/time_grid.h"
#include "sweep/grid.h"
#include "analysis/sampled_loop.h"

namespace simhost {

struct SweepRequest {
    CircuitSetup circuit;     // the flags as given; swept values replace theirs
    TimeGrid grid;            // output_interval: the rows of the points' own files
    bool stop_given = false;  // --stop-time given: every point stops there
    SweepGrid sweep;
    ControllerParameters controller;  // the block's; swept only through an FMU
    int figure_periods = 5;
    Shard shard;
    bool sharded = false;  // --shard given: the table is a part for --join
};

// One point's run, ready to go.
struct SweepPoint {
    std::vector<double> values;  // one per axis
    CircuitSetup circuit;
    TimeGrid grid;
    ControllerParameters controller;
};

// The time a run needs after its last disturbance (the soft start's end, a
// step of the load or the bus, or the run's start from rest) before its
// figures window: until every deviation from the steady state of the sampled
// loop (sampled_loop.h) has shrunk by 1e-8. Ten reference periods where the
// loop has no sampling instant, is unstable or takes longer than 2 s.
double settling_time(const CircuitSetup& circuit, double step,
                     const ControllerParameters& controller);

// The point's circuit and grid. Without --stop-time the run ends after the
// soft start (Tiempo = 4 reference periods from t = 0), the last step of load
// or bus, settling_time(), and then the figure periods.
SweepPoint plan_point(const SweepRequest& request, std::int64_t point);

// Why some point cannot be run (the first such, naming it), or nullopt.
std::optional<std::string> check_points(const SweepRequest& request);

// What each point of the grid costs to run, in simulation steps (a sample
// of the figures' window counted as several), for dealing shards.
std::vector<double> point_costs(const SweepRequest& request);

// A point's figures as a single run reports them, and its settling.

}  // namespace simhost
