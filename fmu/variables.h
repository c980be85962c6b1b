// The FMUs' variables: one table, read by the get/set functions and printed
// into both model descriptions, so the two can never disagree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "controller/parameters.h"
#include "controller/state.h"
#include "invctl.h"

namespace invctl::fmu {

// Everything an instance holds that a saved state must carry.
struct Data {
    RuntimeParameters parameters{};
    double dt = 1e-6;  // s, the dt of every controller call
    double in[INVCTL_NUM_INPUTS] = {50.0, 0.0, 0.0, 400.0, 0.0};
    double out[INVCTL_NUM_OUTPUTS] = {};
    ControllerState state{};
};

enum class Causality { independent, parameter, input, output, local };
enum class Type { real, integer };

struct Variable {
    const char* name;
    std::uint32_t vr;
    Causality causality;
    Type type;
    const char* unit;  // empty: per unit or a count
    const char* description;
    // Where the value lives; nullptr for the independent time, which is read
    // from the instance itself.
    void* (*slot)(Data&);
};

// Value references: 0 is time; inputs 1-5 and outputs 11-16 in the order of
// in[] and out[]; parameters 21-27; the controller state from 31 on, in its
// declaration order.
inline constexpr std::uint32_t time_vr = 0;

extern const Variable* const variables;
extern const std::size_t variable_count;

// The entry for `vr`, or nullptr.
const Variable* find_variable(std::uint32_t vr);

// What a model description says of this controller.
inline constexpr const char* model_name = "invctl";
inline constexpr const char* fmi2_model_identifier = "invctl_fmi2";
inline constexpr const char* fmi3_model_identifier = "invctl_fmi3";
// Changes whenever the variables or their meaning change.
inline constexpr const char* fmi2_guid = "{4078d6c7-404f-4b05-b34d-74e6ff22ae5b}";
inline constexpr const char* fmi3_instantiation_token = "{eac478aa-6705-401c-b4a7-664bf8f17565}";

}  // namespace invctl::fmu
