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

}  // namespace invctl
