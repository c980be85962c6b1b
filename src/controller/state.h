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
// ControllerState is the state of a freshly loaded library.
struct ControllerState {
    // Samples (sampling phase), per unit
    double vc = 0.0;  // capacitor voltage at the last sampling instant
    double iL = 0.0;  // inductor current at the last sampling instant

    // Held output (carrier step)
    double uk = 0.0;  // modulation applied since the last sampling instant

    // Control law
    double ui = 0.0;     // current reference, pu
    double ukp = 0.0;    // modulation waiting to be applied, pu
    double uikm1 = 0.0;  // ui of the previous computation, pu
    double e = 0.0;      // voltage error, pu
    double ei = 0.0;     // current error, pu
    double ekm1 = 0.0;   // e of the previous computation, pu
    double r = 0.0;      // voltage reference, pu
    double rd = 0.0;     // soft-started voltage reference, pu
    double rampa = 0.0;  // time of the last computation, s

    // Derived values: recomputed at the start of every call
    double fr = 0.0;         // Hz, reference frequency
    double Tr = 0.0;         // s, reference period
    double Vcc = 0.0;        // V, DC-bus voltage
    double fn = 0.0;         // DC-bus normalisation Vbase / Vcc
    double Ts = 0.0;         // s, carrier period
    std::int32_t Ncont = 0;  // simulation steps per carrier period

    // Scheduler
    double muestra = 0.0;        // 1.0 in a sampling call, else 0.0
    std::int32_t contador = 0;   // carrier counter
    std::int32_t calculo_u = 0;  // 1: the next call runs the control law
    std::int32_t muestreo = 0;   // 1: this call samples the inputs
    std::int32_t direccion = 1;  // counting direction, +1 or -1
};

}  // namespace invctl
