// The block's signals: its five inputs and six outputs, one line each. A
// signal's place in its table is its index in simuser's in[] or out[]; the
// rest is what every host of the block calls it. simhost's output columns,
// its input file, its HTML page, the ngspice wiring and its messages, and the
// FMUs' variables and their value references are all read from here.
//
// Dependency-free like the rest of the block (nothing here is compiled into
// the library's step), so that the FMUs and simhost can read it alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "invctl.h"

namespace invctl {

struct Signal {
    // simhost's name of it: the output file's column, the name on the HTML
    // page, and the name --input and --output wire it by.
    std::string_view column;
    // The FMU's variable, its value reference and unit ("1": per unit or a
    // gain; empty: a count or a flag), and the description it carries.
    const char* fmu_name;
    std::uint32_t vr;
    const char* unit;
    const char* description;
    // Inputs only: measured in the circuit, so a netlist feeds it (--input),
    // rather than the reference that simhost writes itself.
    bool from_circuit = false;
};

inline constexpr Signal input_signals[INVCTL_NUM_INPUTS] = {
    {"fr", "in_fr", 1, "Hz", "in[0]: frequency of the reference waveform"},
    {"vref", "in_vref", 2, "V", "in[1]: instantaneous output-voltage reference"},
    {"iL", "in_iL", 3, "A", "in[2]: inductor current", true},
    {"vdc", "in_Vcc", 4, "V", "in[3]: DC-bus voltage", true},
    {"vc", "in_vc", 5, "V", "in[4]: output (capacitor) voltage", true},
};

inline constexpr Signal output_signals[INVCTL_NUM_OUTPUTS] = {
    {"uk", "out_uk", 11, "1", "out[0]: modulation signal"},
    {"ui", "out_ui", 12, "1", "out[1]: current reference, pu"},
    {"rd", "out_rd", 13, "1", "out[2]: ramped voltage reference, pu"},
    {"e", "out_e", 14, "1", "out[3]: voltage error, pu"},
    {"contador", "out_contador", 15, "", "out[4]: carrier counter"},
    {"muestra", "out_marker", 16, "", "out[5]: 50 in a sampling call, else 0"},
};

// Each column names one signal: the output file's header and the wiring
// find a signal by it.
constexpr bool each_column_once() {
    std::string_view columns[INVCTL_NUM_INPUTS + INVCTL_NUM_OUTPUTS];
    std::size_t n = 0;
    for (const Signal& s : input_signals) columns[n++] = s.column;
    for (const Signal& s : output_signals) columns[n++] = s.column;
    for (std::size_t i = 0; i < n; ++i) {
        if (columns[i].empty() || columns[i] == "time") return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (columns[j] == columns[i]) return false;
        }
    }
    return true;
}
static_assert(each_column_once());

// The index of the signal called `column` in its table, or -1.
template <std::size_t N>
constexpr int signal_index(const Signal (&table)[N], std::string_view column) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].column == column) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace invctl
