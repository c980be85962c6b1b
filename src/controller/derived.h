// Phase 1: values recomputed from this call's inputs and step.
#pragma once

#include <cstdint>
#include <limits>

#include "parameters.h"
#include "state.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  include <emmintrin.h>
#  define INVCTL_HAVE_SSE2_CONVERSION 1
#else
#  define INVCTL_HAVE_SSE2_CONVERSION 0
#endif

namespace invctl {

// Truncates toward zero into int32. A NaN or a quotient whose truncation does
// not fit gives the most negative int32, the "integer indefinite" that x86's
// truncating conversion produces; a plain C++ cast would be undefined there.
constexpr std::int32_t truncate_to_int32_portable(double q) {
    // Both bounds are exact doubles: -2^31 - 1 and 2^31. NaN fails both tests.
    if (q > -2147483649.0 && q < 2147483648.0) {
        return static_cast<std::int32_t>(q);
    }
    return std::numeric_limits<std::int32_t>::min();
}

// The same conversion, in one instruction where SSE2 has it: cvttsd2si
// defines exactly this result for every input, NaN included, and saves the
// two range tests on every call.
inline std::int32_t truncate_to_int32(double q) {
#if INVCTL_HAVE_SSE2_CONVERSION
    return _mm_cvttsd_si32(_mm_set_sd(q));
#else
    return truncate_to_int32_portable(q);
#endif
}

// The reference period, 1 / fr.
constexpr double reference_period(double fr) { return 1.0 / fr; }

// The DC-bus normalisation Vbase / Vcc, which turns the law's per-unit result
// into a modulation.
template <class Parameters = LibraryParameters>
constexpr double bus_scaling(double Vcc, const Parameters& p = Parameters{}) {
    return p.Vbase / Vcc;
}

// Called first in every step. dt and in[0], in[3] may be zero, negative,
// infinite or NaN; divisions follow IEEE-754 with exceptions masked.
template <class Parameters = LibraryParameters>
inline void update_derived(ControllerState& s, double dt, const double* in,
                           const Parameters& p = Parameters{}) {
    s.fr = in[0];
    s.Tr = reference_period(s.fr);
    s.Vcc = in[3];
    s.fn = bus_scaling(s.Vcc, p);
    s.Ts = carrier_period(p);
    // The stored Ts over dt, not 1 / (fc * dt): the two round differently
    // (at 1 ns the first is 100000, the second 99999).
    s.Ncont = truncate_to_int32(s.Ts / dt);
    s.muestra = 0.0;
}

}  // namespace invctl
