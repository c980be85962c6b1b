/*
 * Lists the FMU's variables in one constant table, a row each for time, the inputs, the outputs,
 * the parameters and the controller state, and finds a row from its value reference. The look-up
 * goes through an index worked out from the table at compile time: value reference to row number
 * to row, with no search. Nothing here changes at run time. The look-up does not depend on the
 * order of the rows, but a new row needs a value reference that is unused and below vr_end.
 */
#include "variables.h"

namespace invctl::fmu {

namespace {

// Short names that keep a table row on one line; the unnamed namespace keeps them out of other
// files.
constexpr Causality P = Causality::parameter;
constexpr Causality I = Causality::input;
constexpr Causality O = Causality::output;
constexpr Causality L = Causality::local;
constexpr Type R = Type::real;
constexpr Type N = Type::integer;

// `expr` is pasted after `d.`, so an array element such as in[0] works as well as a nested member
// such as state.vc. The void* drops the member's type, so the R or N in the row has to agree with
// it.
#define INVCTL_SLOT(expr) [](Data& d) -> void* { return &d.expr; }

// Value references are written out, not counted, and leave gaps between the groups (6 to 10, 17 to
// 20, 28 to 30), so a row's number is not its value reference. Time has no member in Data and so
// has no slot.
constexpr Variable table[] = {
    {"time", time_vr, Causality::independent, R, "s", "simulation time", nullptr},

    {"in_fr", 1, I, R, "Hz", "in[0]: frequency of the reference waveform", INVCTL_SLOT(in[0])},
    {"in_vref", 2, I, R, "V", "in[1]: instantaneous output-voltage reference", INVCTL_SLOT(in[1])},
    {"in_iL", 3, I, R, "A", "in[2]: inductor current", INVCTL_SLOT(in[2])},
    {"in_Vcc", 4, I, R, "V", "in[3]: DC-bus voltage", INVCTL_SLOT(in[3])},
    {"in_vc", 5, I, R, "V", "in[4]: output (capacitor) voltage", INVCTL_SLOT(in[4])},

    {"out_uk", 11, O, R, "", "out[0]: modulation signal", INVCTL_SLOT(out[0])},
    {"out_ui", 12, O, R, "", "out[1]: current reference, pu", INVCTL_SLOT(out[1])},
    {"out_rd", 13, O, R, "", "out[2]: ramped voltage reference, pu", INVCTL_SLOT(out[2])},
    {"out_e", 14, O, R, "", "out[3]: voltage error, pu", INVCTL_SLOT(out[3])},
    {"out_contador", 15, O, R, "", "out[4]: carrier counter", INVCTL_SLOT(out[4])},
    {"out_marker", 16, O, R, "", "out[5]: 50 in a sampling call, else 0", INVCTL_SLOT(out[5])},

    {"Vbase", 21, P, R, "V", "voltage base of per-unit values", INVCTL_SLOT(parameters.Vbase)},
    {"Ibase", 22, P, R, "A", "current base of per-unit values", INVCTL_SLOT(parameters.Ibase)},
    {"KiT", 23, P, R, "", "integral gain times sampling period", INVCTL_SLOT(parameters.KiT)},
    {"Kp", 24, P, R, "", "proportional gain of the current loop", INVCTL_SLOT(parameters.Kp)},
    {"fc", 25, P, R, "Hz", "carrier frequency", INVCTL_SLOT(parameters.fc)},
    {"Tiempo", 26, P, R, "", "soft start, in reference periods", INVCTL_SLOT(parameters.Tiempo)},
    {"dt", 27, P, R, "s", "controller step: the dt of every controller call", INVCTL_SLOT(dt)},

    {"vc", 31, L, R, "", "capacitor voltage at the last sampling instant, pu",
     INVCTL_SLOT(state.vc)},
    {"iL", 32, L, R, "", "inductor current at the last sampling instant, pu",
     INVCTL_SLOT(state.iL)},
    {"uk", 33, L, R, "", "modulation applied since the last sampling instant",
     INVCTL_SLOT(state.uk)},
    {"ui", 34, L, R, "", "current reference, pu", INVCTL_SLOT(state.ui)},
    {"ukp", 35, L, R, "", "modulation waiting to be applied, pu", INVCTL_SLOT(state.ukp)},
    {"uikm1", 36, L, R, "", "ui of the previous computation, pu", INVCTL_SLOT(state.uikm1)},
    {"e", 37, L, R, "", "voltage error, pu", INVCTL_SLOT(state.e)},
    {"ei", 38, L, R, "", "current error, pu", INVCTL_SLOT(state.ei)},
    {"ekm1", 39, L, R, "", "e of the previous computation, pu", INVCTL_SLOT(state.ekm1)},
    {"r", 40, L, R, "", "voltage reference, pu", INVCTL_SLOT(state.r)},
    {"rd", 41, L, R, "", "soft-started voltage reference, pu", INVCTL_SLOT(state.rd)},
    {"rampa", 42, L, R, "s", "time of the last computation", INVCTL_SLOT(state.rampa)},
    {"fr", 43, L, R, "Hz", "reference frequency", INVCTL_SLOT(state.fr)},
    {"Tr", 44, L, R, "s", "reference period", INVCTL_SLOT(state.Tr)},
    {"Vcc", 45, L, R, "V", "DC-bus voltage", INVCTL_SLOT(state.Vcc)},
    {"fn", 46, L, R, "", "DC-bus normalisation Vbase / Vcc", INVCTL_SLOT(state.fn)},
    {"Ts", 47, L, R, "s", "carrier period", INVCTL_SLOT(state.Ts)},
    {"Ncont", 48, L, N, "", "controller steps per carrier period", INVCTL_SLOT(state.Ncont)},
    {"muestra", 49, L, R, "", "1 in a sampling call, else 0", INVCTL_SLOT(state.muestra)},
    {"contador", 50, L, N, "", "carrier counter", INVCTL_SLOT(state.contador)},
    {"calculo_u", 51, L, N, "", "1: the next call runs the control law",
     INVCTL_SLOT(state.calculo_u)},
    {"muestreo", 52, L, N, "", "1: this call samples the inputs", INVCTL_SLOT(state.muestreo)},
    {"direccion", 53, L, N, "", "counting direction, +1 or -1", INVCTL_SLOT(state.direccion)},
};

#undef INVCTL_SLOT

// Follows the table by itself: 1 + 5 + 6 + 7 + 23 = 42 rows.
constexpr std::size_t count = sizeof table / sizeof table[0];

// Index into the table by value reference, -1 for none: a get or set of the
// eleven signals around every step looks each one up.
constexpr std::uint32_t vr_end = 54;
// An int8_t holds row numbers up to 127, enough for the 42 rows. The highest value reference, 53,
// needs 54 elements.
struct Index {
    std::int8_t of[vr_end];
};
constexpr Index make_index() {
    Index index{};
    // The braces above leave zeros, and 0 is the row of time: without this fill, an unused
    // reference such as 8 would be taken for time.
    for (std::int8_t& i : index.of) i = -1;
    // For example, out_uk is row 6, so of[11] = 6, and direccion is row 41, so of[53] = 41. If two
    // rows shared a value reference, the later one would win without a message.
    for (std::size_t k = 0; k < count; ++k) index.of[table[k].vr] = static_cast<std::int8_t>(k);
    return index;
}
// Being constexpr, a row with a value reference of 54 or more stops the build here, as a write
// past the end of the array is not allowed in a constant expression.
constexpr Index index = make_index();

}  // namespace

const Variable* const variables = table;
const std::size_t variable_count = count;

const Variable* find_variable(std::uint32_t vr) {
    // The range test must come first, as it guards the array access after it: 54 is turned away by
    // the first test, 8 by the second.
    if (vr >= vr_end || index.of[vr] < 0) return nullptr;
    return &table[index.of[vr]];
}

}  // namespace invctl::fmu
