// Phase 1: values recomputed from this call's inputs and step.
#pragma once

#include <cstdint>
#include <limits>

#include "state.h"

namespace invctl {

// Truncates toward zero into int32. A NaN or a quotient whose truncation does
// not fit gives the most negative int32, the "integer indefinite" that x86's
// truncating conversion produces; a plain C++ cast would be undefined there.
constexpr std::int32_t truncate_to_int32(double q) {
    // Both bounds are exact doubles: -2^31 - 1 and 2^31. NaN fails both tests.
    if (q > -2147483649.0 && q < 2147483648.0) {
        return static_cast<std::int32_t>(q);
    }
    return std::numeric_limits<std::int32_t>::min();
}

// Called first in every step. dt and in[0], in[3] may be zero, negative,
// infinite or NaN; divisions follow IEEE-754 with exceptions masked.
inline void update_derived(ControllerState& s, double dt, const double* in) {
    s.fr = in[0];
    s.Tr = 1.0 / s.fr;
    s.Vcc = in[3];
    s.fn = Vbase / s.Vcc;
    s.Ts = 1.0 / fc;
    // The stored Ts over dt, not 1 / (fc * dt): the two round differently
    // (at 1 ns the first is 100000, the second 99999).
    s.Ncont = truncate_to_int32(s.Ts / dt);
    s.muestra = 0.0;
}

}  // namespace invctl
