// Prints the model description of the FMI 2 or FMI 3 FMU from the variable
// table, with the start values of a fresh instance, so the file and the
// binary always agree.
//
// Usage: fmu_model_description 2|3 OUTPUT_FILE

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "variables.h"

namespace {

using invctl::Rule;
using invctl::fmu::Causality;
using invctl::fmu::Data;
using invctl::fmu::Type;
using invctl::fmu::Variable;

const char* causality_name(Causality c) {
    switch (c) {
        case Causality::independent:
            return "independent";
        case Causality::parameter:
            return "parameter";
        case Causality::input:
            return "input";
        case Causality::output:
            return "output";
        case Causality::local:
            return "local";
    }
    return "";
}

// The variability and initial attributes each causality takes here:
// parameters are fixed and exact; inputs are the plant's signals, continuous,
// which the controller samples, and have a start; outputs and the
// controller's own values change only at a step, computed by it.
const char* variability_of(const Variable& v) {
    switch (v.causality) {
        case Causality::independent:
        case Causality::input:
            return "continuous";
        case Causality::parameter:
            return "fixed";
        default:
            return "discrete";
    }
}

// The description, with what min="0" cannot say of a bound: that 0 itself
// is refused too.
void print_description(std::FILE* out, const Variable& v) {
    std::fprintf(out, " description=\"%s%s\"", v.description,
                 v.rule == Rule::positive ? " (greater than 0)" : "");
}

// The lower bound of a bounded parameter.
void print_min(std::FILE* out, const Variable& v) {
    if (v.rule) std::fprintf(out, " min=\"0\"");
}

// The shortest decimal that reads back as x: 1e-06, not 9.9999999999999995e-07;
// 10000, not 1e+04.
struct Decimal {
    char text[32];
};
Decimal shortest(double x) {
    Decimal d{};
    *std::to_chars(d.text, d.text + sizeof d.text - 1, x).ptr = '\0';
    return d;
}

struct UnitDefinition {
    const char* name;
    const char* base;  // the exponents of the SI base units
};
constexpr UnitDefinition units[] = {
    {"1", ""},  // per unit, and the gains
    {"s", "s=\"1\""}, {"Hz", "s=\"-1\""}, {"V", "kg=\"1\" m=\"2\" s=\"-3\" A=\"-1\""},
    {"A", "A=\"1\""},
};

void print_start(std::FILE* out, const Variable& v) {
    Data defaults{};
    if (v.slot == invctl::fmu::no_slot) return;
    if (v.causality != Causality::parameter && v.causality != Causality::input) return;
    if (v.type == Type::real) {
        std::fprintf(out, " start=\"%s\"",
                     shortest(invctl::fmu::value_of<double>(defaults, v)).text);
    } else {
        std::fprintf(out, " start=\"%d\"", invctl::fmu::value_of<std::int32_t>(defaults, v));
    }
}

// From the unit definitions to the opening of the variables: the same
// elements, in the same order, in both versions' schemas.
void print_units_to_variables(std::FILE* out) {
    std::fprintf(out, "  <UnitDefinitions>\n");
    for (const UnitDefinition& u : units) {
        std::fprintf(out, "    <Unit name=\"%s\"><BaseUnit%s%s/></Unit>\n", u.name,
                     u.base[0] != '\0' ? " " : "", u.base);
    }
    std::fprintf(out,
                 "  </UnitDefinitions>\n"
                 "  <LogCategories>\n"
                 "    <Category name=\"logStatusError\" description=\"every refused call\"/>\n"
                 "  </LogCategories>\n"
                 "  <DefaultExperiment startTime=\"0\" stopTime=\"%s\" stepSize=\"%s\"/>\n"
                 "  <ModelVariables>\n",
                 shortest(invctl::fmu::default_stop_time).text, shortest(Data{}.dt).text);
}

// The FMU's version and the generation tool's: the project's, from the build.
constexpr const char* version_attributes =
    "version=\"" INVCTL_VERSION "\" generationTool=\"invctl " INVCTL_VERSION "\"";

void print_fmi2(std::FILE* out) {
    std::fprintf(
        out,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<fmiModelDescription fmiVersion=\"2.0\" modelName=\"%s\" guid=\"%s\"\n"
        "  description=\"Digital controller of a single-phase inverter leg\"\n"
        "  %s variableNamingConvention=\"flat\"\n"
        "  numberOfEventIndicators=\"0\">\n"
        "  <CoSimulation modelIdentifier=\"%s\" canHandleVariableCommunicationStepSize=\"false\"\n"
        "    canBeInstantiatedOnlyOncePerProcess=\"false\" "
        "canNotUseMemoryManagementFunctions=\"true\"\n"
        "    canGetAndSetFMUstate=\"true\" canSerializeFMUstate=\"true\"/>\n",
        invctl::fmu::model_name, invctl::fmu::fmi2_guid, version_attributes,
        invctl::fmu::fmi2_model_identifier);
    print_units_to_variables(out);
    // FMI 2 numbers the variables from 1 in this order; the outputs are
    // referred to by those indices below.
    unsigned index = 0;
    unsigned output_index[16];
    unsigned outputs = 0;
    for (std::size_t k = 0; k < invctl::fmu::variable_count; ++k) {
        const Variable& v = invctl::fmu::variables[k];
        // FMI 2 has time implicitly.
        if (v.causality == Causality::independent) continue;
        ++index;
        if (v.causality == Causality::output) output_index[outputs++] = index;
        std::fprintf(out, "    <ScalarVariable name=\"%s\" valueReference=\"%u\"", v.name, v.vr);
        print_description(out, v);
        std::fprintf(out, "\n      causality=\"%s\" variability=\"%s\"%s>\n",
                     causality_name(v.causality), variability_of(v),
                     v.causality == Causality::parameter ? " initial=\"exact\"" : "");
        std::fprintf(out, "      <%s", v.type == Type::real ? "Real" : "Integer");
        if (v.unit[0] != '\0') std::fprintf(out, " unit=\"%s\"", v.unit);
        print_min(out, v);
        print_start(out, v);
        std::fprintf(out, "/>\n    </ScalarVariable>\n");
    }
    // The outputs change only in doStep: they depend on no input directly.
    std::fprintf(out, "  </ModelVariables>\n  <ModelStructure>\n    <Outputs>\n");
    for (unsigned i = 0; i < outputs; ++i) {
        std::fprintf(out, "      <Unknown index=\"%u\" dependencies=\"\"/>\n", output_index[i]);
    }
    std::fprintf(out, "    </Outputs>\n    <InitialUnknowns>\n");
    for (unsigned i = 0; i < outputs; ++i) {
        std::fprintf(out, "      <Unknown index=\"%u\" dependencies=\"\"/>\n", output_index[i]);
    }
    std::fprintf(out, "    </InitialUnknowns>\n  </ModelStructure>\n</fmiModelDescription>\n");
}

void print_fmi3(std::FILE* out) {
    std::fprintf(
        out,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<fmiModelDescription fmiVersion=\"3.0\" modelName=\"%s\"\n"
        "  instantiationToken=\"%s\"\n"
        "  description=\"Digital controller of a single-phase inverter leg\"\n"
        "  %s variableNamingConvention=\"flat\">\n"
        "  <CoSimulation modelIdentifier=\"%s\" canHandleVariableCommunicationStepSize=\"false\"\n"
        "    fixedInternalStepSize=\"%s\"\n"
        "    canBeInstantiatedOnlyOncePerProcess=\"false\" canGetAndSetFMUState=\"true\"\n"
        "    canSerializeFMUState=\"true\" hasEventMode=\"false\"/>\n",
        invctl::fmu::model_name, invctl::fmu::fmi3_instantiation_token, version_attributes,
        invctl::fmu::fmi3_model_identifier, shortest(Data{}.dt).text);
    print_units_to_variables(out);
    for (std::size_t k = 0; k < invctl::fmu::variable_count; ++k) {
        const Variable& v = invctl::fmu::variables[k];
        std::fprintf(out, "    <%s name=\"%s\" valueReference=\"%u\"",
                     v.type == Type::real ? "Float64" : "Int32", v.name, v.vr);
        print_description(out, v);
        std::fprintf(out, " causality=\"%s\" variability=\"%s\"", causality_name(v.causality),
                     variability_of(v));
        if (v.causality == Causality::parameter) std::fprintf(out, " initial=\"exact\"");
        if (v.unit[0] != '\0') std::fprintf(out, " unit=\"%s\"", v.unit);
        print_min(out, v);
        print_start(out, v);
        std::fprintf(out, "/>\n");
    }
    std::fprintf(out, "  </ModelVariables>\n  <ModelStructure>\n");
    for (std::size_t k = 0; k < invctl::fmu::variable_count; ++k) {
        const Variable& v = invctl::fmu::variables[k];
        if (v.causality == Causality::output) {
            std::fprintf(out, "    <Output valueReference=\"%u\" dependencies=\"\"/>\n", v.vr);
        }
    }
    for (std::size_t k = 0; k < invctl::fmu::variable_count; ++k) {
        const Variable& v = invctl::fmu::variables[k];
        if (v.causality == Causality::output) {
            std::fprintf(out, "    <InitialUnknown valueReference=\"%u\" dependencies=\"\"/>\n",
                         v.vr);
        }
    }
    std::fprintf(out, "  </ModelStructure>\n</fmiModelDescription>\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "2") != 0 && std::strcmp(argv[1], "3") != 0)) {
        std::fprintf(stderr, "usage: %s 2|3 OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "error: cannot write %s\n", argv[2]);
        return 1;
    }
    if (argv[1][0] == '2') {
        print_fmi2(out);
    } else {
        print_fmi3(out);
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "error: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
