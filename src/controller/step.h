// One simulation step of the controller: the five phases, in order.
#pragma once

#include "control_law.h"
#include "derived.h"
#include "scheduler.h"
#include "state.h"

namespace invctl {

// Phase 5. Every output is written on every call; out is never read.
inline void write_outputs(const ControllerState& s, double* out) {
    out[0] = s.uk;
    out[1] = s.ui;
    out[2] = s.rd;
    out[3] = s.e;
    out[4] = static_cast<double>(s.contador);  // exact for every int32
    out[5] = s.muestra * marker_height;
}

// Reads in[0..4] and writes out[0..5], nothing beyond; the caller owns both.
inline void controller_step(ControllerState& s, double t, double dt,
                            const double* __restrict in, double* __restrict out) {
    update_derived(s, dt, in);
    // Computing before the carrier step means samples taken in this call are
    // used in the next one, and applied at the sampling instant after that.
    if (s.calculo_u == 1) {
        s.calculo_u = 0;
        run_control_law(s, t, in);
    }
    carrier_step(s);
    sample_plant(s, in);
    write_outputs(s, out);
}

}  // namespace invctl
