// What the embedded time loop drives besides the block: a plant, which
// feeds the block its inputs at every step and is moved through the step by
// the bridge's voltage. The engine is a template over it, as over the block
// (blocks.h), so each step calls it directly.
//
// The embedded circuit's plant is LcPlant (circuit.h). Another one (an LCL
// filter, a grid-tied load) is a class of its own in a file of its own that
// is a CircuitPlant: built from the circuit's flags and the grid, its
// quantities rows of the circuit table (circuit_quantities.h, part `plant`),
// and run by run_closed_loop<ThatPlant>.
#pragma once

#include <concepts>
#include <cstdint>

#include "base/reason.h"
#include "engine/circuit.h"
#include "engine/time_grid.h"

namespace simhost {

// Step n at time t: feed(n, t, in) writes the block's five inputs, then
// advance(v) moves the plant through the step with the bridge's voltage v
// (V) held.
template <class P>
concept Plant = requires(P& plant, std::int64_t n, double t, double* in, double v) {
    { plant.feed(n, t, in) } -> std::same_as<void>;
    { plant.advance(v) } -> std::same_as<void>;
};

// A plant the circuit's flags describe, made from them on a grid once its
// static check(circuit, grid) has passed them; the check says why they
// cannot make a run.
template <class P>
concept CircuitPlant = Plant<P> &&
    std::constructible_from<P, const CircuitSetup&, const TimeGrid&> &&
    requires(const CircuitSetup& circuit, const TimeGrid& grid) {
    { P::check(circuit, grid) } -> std::same_as<Reason>;
};

static_assert(CircuitPlant<LcPlant>);

}  // namespace simhost
