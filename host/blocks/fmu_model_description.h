// What simhost reads from an FMU's modelDescription.xml (FMI 2.0 or 3.0,
// co-simulation): the version, the token the binary checks, the model
// identifier that names the binary, and the variables by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/reason.h"
#include "blocks/xml_document.h"

namespace simhost {

struct FmuVariable {
    std::string name;
    std::uint32_t value_reference = 0;
    std::string causality;        // as written; FMI's default "local" when absent
    std::string variability;      // as written, or empty
    std::string type;             // FMI 2: Real, Integer, ...; FMI 3: Float64, Int32, ...
    std::optional<double> start;  // a Real / Float64's start value, when it has one
    bool is_float64() const { return type == "Real" || type == "Float64"; }
};

struct FmuModelDescription {
    int major_version = 0;    // 2 or 3
    std::string fmi_version;  // as written: "2.0", "3.0", ...
    std::string model_name;
    std::string token;             // FMI 2: guid; FMI 3: instantiationToken
    std::string model_identifier;  // of the CoSimulation element: the binary's name
    std::vector<FmuVariable> variables;

    // The variable called `name`, or nullptr.
    const FmuVariable* find(std::string_view name) const;
    // The version's name of the double type: FMI 2 "Real", FMI 3 "Float64".
    const char* float64_type() const { return major_version == 2 ? "Real" : "Float64"; }
};

// The model description in `root`, or refused with one phrase: not a model description, an
// fmiVersion other than 2.0 or 3.x, no guid or instantiation token, no CoSimulation element (Model
// Exchange or Scheduled Execution only: "wrong interface type"), a model identifier that cannot
// name a file, a variable without a name or a valid value reference, a Real / Float64 start that is
// not one number.
Made<FmuModelDescription> read_model_description(const XmlElement& root);

}  // namespace simhost
