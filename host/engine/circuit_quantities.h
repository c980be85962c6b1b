// The circuit's quantities, one line each: the name its flag (--NAME) and a
// sweep (--sweep NAME=...) call it by, where it lives in CircuitSetup, its
// unit, the flag's help text, what part of the circuit it belongs to, and
// whether a sweep may vary it. The command line's flags, the sweep's names,
// its table's column units and the identity of a sharded sweep are all read
// from here, so that a quantity is named and given its unit once.
//
// The steps of a value (--load-step, --vdc-step) are a table of their own
// below: each changes one of the quantities from a time on.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_fields.h"
#include "engine/circuit.h"

namespace simhost {

// What a quantity belongs to. A plant that is not the embedded one (a
// netlist) replaces every `plant` quantity and keeps the rest.
enum class CircuitPart {
    reference,  // the block's voltage reference
    bus,        // the DC bus the bridge switches
    plant,      // the filter and load the bridge drives
};

struct CircuitQuantity {
    std::string_view name;
    double CircuitSetup::*member;
    std::string_view unit;
    std::string_view description;  // --help's words before the unit
    std::string_view aside;        // --help's words after it, in brackets; may be empty
    CircuitPart part;
    bool sweepable;
};

// In the order of the flags in --help.
inline constexpr CircuitQuantity circuit_quantities[] = {
    {"vdc", &CircuitSetup::vdc, "V", "DC-bus voltage", "", CircuitPart::bus, true},
    {"inductance", &CircuitSetup::inductance, "H", "Filter inductance", "", CircuitPart::plant,
     true},
    {"capacitance", &CircuitSetup::capacitance, "F", "Filter capacitance", "", CircuitPart::plant,
     true},
    {"resistance", &CircuitSetup::resistance, "ohm", "Load resistance", "inf: no load",
     CircuitPart::plant, true},
    {"amplitude", &CircuitSetup::amplitude, "V", "Peak of the voltage reference", "",
     CircuitPart::reference, true},
    {"frequency", &CircuitSetup::frequency, "Hz", "Frequency of the reference", "",
     CircuitPart::reference, true},
};

// A quantity's --help text: "Filter inductance, H", "Load resistance, ohm
// (inf: no load)".
inline std::string circuit_help(const CircuitQuantity& q) {
    return quantity_help(q.description, q.unit, q.aside);
}

// A value changed from a time on, any number of times: the flag's name, its
// steps in CircuitSetup, the quantity each step sets, the name of the value
// in TIME:VALUE, and the help text.
struct CircuitStep {
    std::string_view name;
    std::vector<TimedValue> CircuitSetup::*member;
    std::string_view quantity;
    const char* value_name;
    const char* help;
};

inline constexpr CircuitStep circuit_steps[] = {
    {"load-step", &CircuitSetup::load_steps, "resistance", "OHMS",
     "Load resistance changes to OHMS at TIME s (repeatable)"},
    {"vdc-step", &CircuitSetup::vdc_steps, "vdc", "VOLTS",
     "DC bus changes to VOLTS at TIME s (repeatable)"},
};

// The quantity called `name`, or null.
constexpr const CircuitQuantity* find_circuit_quantity(std::string_view name) {
    for (const CircuitQuantity& q : circuit_quantities) {
        if (q.name == name) return &q;
    }
    return nullptr;
}

// Never defined, and not constexpr: reaching its call at compile time is
// the error (a throw would say it too, but not where exceptions are off).
void not_a_quantity_of_the_circuit_table();

// The quantity kept in `member`, at compile time: a member without its line
// does not compile.
consteval const CircuitQuantity& circuit_quantity(double CircuitSetup::*member) {
    for (const CircuitQuantity& q : circuit_quantities) {
        if (q.member == member) return q;
    }
    not_a_quantity_of_the_circuit_table();
    return circuit_quantities[0];
}

// Each name once, and each step sets a quantity of the table.
constexpr bool circuit_tables_are_whole() {
    for (std::size_t i = 0; i < std::size(circuit_quantities); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (circuit_quantities[j].name == circuit_quantities[i].name) return false;
            if (circuit_quantities[j].member == circuit_quantities[i].member) return false;
        }
    }
    for (const CircuitStep& s : circuit_steps) {
        if (!find_circuit_quantity(s.quantity)) return false;
        if (find_circuit_quantity(s.name)) return false;
    }
    return true;
}
static_assert(circuit_tables_are_whole());

}  // namespace simhost
