// Controller parameters and the persistent controller state.
#pragma once

#include <cstdint>

#include "invctl.h"

namespace invctl {

// Parameters: fixed at compile time, never written.
inline constexpr double Vbase = INVCTL_VOLTAGE_BASE;    // V, voltage base for per-unit values
inline constexpr double Ibase = INVCTL_CURRENT_BASE;    // A, current base for per-unit values
inline constexpr double KiT = 0.1275;                   // pu current per pu error per computation
inline constexpr double Kp = 0.8;                       // pu modulation per pu current error
inline constexpr double fc = INVCTL_CARRIER_FREQUENCY;  // Hz, PWM carrier frequency
inline constexpr double Tiempo = 4.0;                   // reference periods of soft start
inline constexpr double marker_height = INVCTL_MARKER_HEIGHT;  // out[5] in a sampling call

// Everything that changes, grouped by the phase that writes it. Default member
// initialisers are the values at library load, so a value-initialised
// ControllerState is the state of a freshly loaded library. What each member
// holds, and its unit, is said once, in controller/state_table.h.
struct ControllerState {
    // Samples (sampling phase), per unit
    double vc = 0.0;
    double iL = 0.0;

    // Held output (carrier step)
    double uk = 0.0;

    // Control law
    double ui = 0.0;
    double ukp = 0.0;
    double uikm1 = 0.0;
    double e = 0.0;
    double ei = 0.0;
    double ekm1 = 0.0;
    double r = 0.0;
    double rd = 0.0;
    double rampa = 0.0;

    // Derived values: recomputed at the start of every call
    double fr = 0.0;
    double Tr = 0.0;
    double Vcc = 0.0;
    double fn = 0.0;
    double Ts = 0.0;
    std::int32_t Ncont = 0;

    // Scheduler
    double muestra = 0.0;
    std::int32_t contador = 0;
    std::int32_t calculo_u = 0;
    std::int32_t muestreo = 0;
    std::int32_t direccion = 1;
};

}  // namespace invctl
