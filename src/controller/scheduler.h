// Phases 3 and 4: the up/down carrier counter that decides when to sample,
// compute and apply.
#pragma once

#include <cstdint>

#include "derived.h"
#include "parameters.h"
#include "state.h"

namespace invctl {

// Peak of the triangular carrier for this call's Ncont. Never stored: a new
// step size moves the peak at once.
constexpr std::int32_t carrier_peak(std::int32_t Ncont) { return Ncont / 2; }

// The carrier's peak in steps of `dt` for a block running with `p`, as its
// phases 1 and 3 compute it: Ncont = trunc(Ts / dt) in int32, the peak
// Ncont / 2. 0 where Ncont does not fit an int32 or is negative, since the
// counter then never meets its peak from its start. What a host that
// rebuilds the block's carrier (a bridge comparing against it, a zoom of two
// periods, the sampled loop's interval) must take it from: the parameters the
// block runs with, not the built-in carrier.
template <class Parameters = LibraryParameters>
constexpr std::int32_t carrier_peak_steps(const Parameters& p, double dt) {
    const std::int32_t peak = carrier_peak(truncate_to_int32_portable(carrier_period(p) / dt));
    return peak < 0 ? 0 : peak;
}

// One step of the counter, wrapping past the int32 range instead of
// overflowing (a peak the counter can never meet leaves it running forever).
constexpr std::int32_t advance_counter(std::int32_t contador, std::int32_t direccion) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(contador) +
                                     static_cast<std::uint32_t>(direccion));
}

// The last computed result applied with the bus scaling s.fn of this
// moment.
inline void latch_modulation(ControllerState& s) { s.uk = s.ukp * s.fn; }

// The samples the next computation works on, per unit.
template <class Parameters = LibraryParameters>
inline void take_samples(ControllerState& s, double iL, double vc,
                         const Parameters& p = Parameters{}) {
    s.vc = vc / p.Vbase;
    s.iL = iL / p.Ibase;
}

// Phase 3. Equality tests only: a counter that has run past the peak never
// samples again. The valley test runs first, so a peak of 0 met on the way
// down leaves the direction at -1.
inline void carrier_step(ControllerState& s) {
    const std::int32_t peak = carrier_peak(s.Ncont);
    s.contador = advance_counter(s.contador, s.direccion);
    if (s.contador == 0) {
        s.direccion = 1;
        s.muestreo = 1;
        s.muestra = 1.0;
    }
    if (s.contador == peak) {
        s.direccion = -1;
        s.muestreo = 1;
        s.muestra = 1.0;
    }
    if (s.contador == peak || s.contador == 0) {
        // Applies the last computed result with this call's DC bus.
        latch_modulation(s);
    }
}

// Phase 4. Reads in[2] and in[4] only in a sampling call.
template <class Parameters = LibraryParameters>
inline void sample_plant(ControllerState& s, const double* in, const Parameters& p = Parameters{}) {
    if (s.muestreo == 1) {
        s.muestreo = 0;
        take_samples(s, in[2], in[4], p);
        s.calculo_u = 1;
    }
}

}  // namespace invctl
