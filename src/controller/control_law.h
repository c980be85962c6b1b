// The cascade: soft-started voltage reference, integral voltage loop, and
// proportional current loop, all per unit.
#pragma once

#include "parameters.h"
#include "state.h"

namespace invctl {

// The law on the samples s.vc and s.iL, the reference period s.Tr, and the
// reference value vref (V) at time t. No value is limited: a zero or infinite
// reference period, or a NaN anywhere, propagates.
template <class Parameters = LibraryParameters>
inline void run_control_law(ControllerState& s, double t, double vref,
                            const Parameters& p = Parameters{}) {
    s.r = vref / p.Vbase;
    s.rampa = t;
    // The ramp counts from t = 0, not from the first computation. An
    // unordered comparison (NaN) takes the full reference.
    if (t < p.Tiempo * s.Tr) {
        s.rd = ((1.0 / (p.Tiempo * s.Tr)) * s.rampa) * s.r;
    } else {
        s.rd = s.r;
    }
    s.e = s.rd - s.vc;
    // Forward Euler: this computation adds the previous error, not e.
    s.ui = p.KiT * s.ekm1 + s.uikm1;
    s.ei = s.ui - s.iL;
    s.ukp = p.Kp * s.ei;
    s.ekm1 = s.e;
    s.uikm1 = s.ui;
}

// As simuser runs it: in the call after a sampling call, on the samples of
// that call and the reference in[1] of this one (the only element read).
template <class Parameters = LibraryParameters>
inline void run_control_law(ControllerState& s, double t, const double* in,
                            const Parameters& p = Parameters{}) {
    run_control_law(s, t, in[1], p);
}

}  // namespace invctl
