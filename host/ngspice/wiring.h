// How a netlist meets the block: which external sources carry which of the
// block's signals, and which ngspice vectors feed which block inputs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace simhost::ngspice {

// What an external source can carry: the block's six outputs, or the bridge
// that simhost builds from them (the switched or average bridge voltage, and
// the comparator's state as +1 or -1 for a netlist with switches of its own).
enum class Signal { uk, ui, rd, e, contador, muestra, bridge, gate };

// The block inputs that come from the circuit, by their index in `in`.
enum class Measured { iL = 2, vdc = 3, vc = 4 };

struct OutputWire {
    std::string source;  // lower case, as ngspice names it
    Signal signal;
    bool by_default = false;  // not given: a default of complete_wiring
};

struct InputWire {
    Measured input;
    std::string vector;  // lower case: a node name, or NAME#branch
    bool by_default = false;
};

struct Wiring {
    std::vector<OutputWire> outputs;
    std::vector<InputWire> inputs;
};

std::string_view signal_name(Signal s);
std::string_view measured_name(Measured m);

// "SOURCE=SIGNAL" for --output, "INPUT=VECTOR" for --input. A vector may also
// be written v(NODE) or i(NAME), as in ngspice. Returns the reason when the
// text cannot be one.
std::optional<std::string> parse_output_wire(std::string_view text, OutputWire& wire);
std::optional<std::string> parse_input_wire(std::string_view text, InputWire& wire);

// The wires given, completed with the defaults that fit the shipped default
// netlist: vbridge=bridge when no --output is given, and iL=l1#branch and
// vc=out for inputs not given; vdc comes from --vdc unless wired. Refuses a
// source or an input given twice.
std::optional<std::string> complete_wiring(std::vector<OutputWire> outputs,
                                           std::vector<InputWire> inputs, Wiring& wiring);

// Every wired source must be one of the netlist's external sources, every
// external source must be wired, and every wired vector must exist.
std::optional<std::string> check_wiring(const Wiring& wiring,
                                        std::span<const std::string> external_sources,
                                        std::span<const std::string> vectors);

}  // namespace simhost::ngspice
