// One simulation step of the controller: the five phases, in order.
#pragma once

#include "control_law.h"
#include "derived.h"
#include "parameters.h"
#include "scheduler.h"
#include "state.h"

namespace invctl {

// Phase 5. Every output is written on every call; out is never read.
inline void write_outputs(const ControllerState& s, double* out) {
    // All six values are read before the first store: out cannot alias the
    // library's private state, but without this the compiler would have to
    // reload the state after every store to out.
    const double uk = s.uk, ui = s.ui, rd = s.rd, e = s.e;
    const double contador = static_cast<double>(s.contador);  // exact for every int32
    const double marker = s.muestra * marker_height;
    out[0] = uk;
    out[1] = ui;
    out[2] = rd;
    out[3] = e;
    out[4] = contador;
    out[5] = marker;
}

// Reads in[0..4] and writes out[0..5], nothing beyond; the caller owns both.
template <class Parameters = LibraryParameters>
inline void controller_step(ControllerState& s, double t, double dt, const double* in, double* out,
                            const Parameters& p = Parameters{}) {
    update_derived(s, dt, in, p);
    // Computing before the carrier step means samples taken in this call are
    // used in the next one, and applied at the sampling instant after that.
    if (s.calculo_u == 1) {
        s.calculo_u = 0;
        run_control_law(s, t, in, p);
    }
    carrier_step(s);
    sample_plant(s, in, p);
    write_outputs(s, out);
}

}  // namespace invctl
