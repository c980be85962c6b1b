// The controller as a processor runs it: once per sampling instant, in the
// interrupt of a PWM timer that counts the carrier in hardware and raises it
// at every valley and peak. simuser spreads that work over the sampling call
// and the call after it; this does it in one, with the same functions in the
// same order on the same values, so that its results have simuser's bits.
#pragma once

#include "control_law.h"
#include "derived.h"
#include "parameters.h"
#include "scheduler.h"
#include "state.h"

namespace invctl {

// What the interrupt reads. The samples and the DC bus are this instant's;
// the reference, its frequency and the time are those of the step after it,
// where simuser computes (its one-call delay). A real board generates them
// itself; a host that owns the clock passes them.
struct SamplingInstant {
    double iL;    // A, inductor current sampled now
    double vc;    // V, capacitor voltage sampled now
    double Vcc;   // V, DC bus now: scales the result applied now
    double fr;    // Hz, reference frequency at the computation
    double vref;  // V, reference at the computation
    double t;     // s, time of the computation
};

// One interrupt: applies the result of the previous instant with this
// instant's bus scaling (s.uk, the next compare value), takes the samples
// and runs the law on them (s.ukp, applied at the next instant; s.ui, s.rd,
// s.e). Returns s.uk.
template <class Parameters = LibraryParameters>
inline double run_sampling_instant(ControllerState& s, const SamplingInstant& x,
                                   const Parameters& p = Parameters{}) {
    s.Vcc = x.Vcc;
    s.fn = bus_scaling(s.Vcc, p);
    latch_modulation(s);
    take_samples(s, x.iL, x.vc, p);
    s.fr = x.fr;
    s.Tr = reference_period(s.fr);
    run_control_law(s, x.t, x.vref, p);
    return s.uk;
}

}  // namespace invctl
