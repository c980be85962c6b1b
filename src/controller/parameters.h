// Where the phases take the six parameters from. The library passes
// LibraryParameters, whose members are compile-time constants, so its code is
// the same as with the constants written in; a host that sets them per
// controller (the FMU) passes RuntimeParameters. Both spell the members alike,
// so one body of code serves both.
#pragma once

#include "state.h"

namespace invctl {

struct LibraryParameters {
    static constexpr double Vbase = invctl::Vbase;
    static constexpr double Ibase = invctl::Ibase;
    static constexpr double KiT = invctl::KiT;
    static constexpr double Kp = invctl::Kp;
    static constexpr double fc = invctl::fc;
    static constexpr double Tiempo = invctl::Tiempo;
};

// Starts at the library's values.
struct RuntimeParameters {
    double Vbase = invctl::Vbase;
    double Ibase = invctl::Ibase;
    double KiT = invctl::KiT;
    double Kp = invctl::Kp;
    double fc = invctl::fc;
    double Tiempo = invctl::Tiempo;
};

// RuntimeParameters with the carrier period Ts = 1.0 / fc, which phase 1
// stores in every call, worked out once: the same double, and a step that
// waits on one division fewer. To be made again whenever one of the six
// changes. (The library's 1.0 / fc is folded at compile time.)
struct PreparedParameters : RuntimeParameters {
    PreparedParameters() = default;
    explicit PreparedParameters(const RuntimeParameters& p)
        : RuntimeParameters(p), Ts(1.0 / p.fc) {}
    double Ts = 1.0 / invctl::fc;
};

// The carrier period, from the parameters that carry it or by the division.
template <class Parameters>
constexpr double carrier_period(const Parameters& p) {
    if constexpr (requires { p.Ts; }) {
        return p.Ts;
    } else {
        return 1.0 / p.fc;
    }
}

}  // namespace invctl
