/*
 * Turns the parsed XML tree of an FMU's model description into a FmuModelDescription, or into a
 * Refusal holding one phrase. The checks run from the root inwards (version, token, CoSimulation
 * element, identifier, variables) and stop at the first fault. The version has to be settled
 * first, because the token's attribute name and the place where a variable states its type both
 * depend on it. Each variable is read into a fresh FmuVariable and joins the description only once
 * its name has proved new.
 */
#include "blocks/fmu_model_description.h"

#include <charconv>

#include "base/number_text.h"

namespace simhost {
namespace {

// A model identifier names the binary and the functions' prefix: a C
// identifier, so it can never climb out of binaries/<platform>/.
bool is_c_identifier(const std::string& s) {
    // The first character needs its own test because the loop accepts digits anywhere: "2dof"
    // fails here, while "dof2" passes.
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (const char c : s) {
        // Plain ranges keep the answer independent of the locale, which isalnum would not. A dot,
        // a slash or a non-ASCII byte fails.
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Null stands for an absent attribute, so the result of XmlElement::attribute can be passed
// straight in. Digits alone are taken: "12" gives 12, while "+12", " 12" and an empty text give
// nullopt.
std::optional<std::uint32_t> parse_reference(const std::string* text) {
    if (text == nullptr || text->empty()) return std::nullopt;
    for (const char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    // A text of digits can still be too large: 4294967296 is one past the 32-bit range, and
    // from_chars reports that in ec.
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return v;
}

// An attribute that is present but empty gives the empty string; the fallback is for an absent
// one.
std::string value_or(const XmlElement& e, std::string_view key, std::string fallback) {
    const std::string* v = e.attribute(key);
    return v ? *v : std::move(fallback);
}

// The element types that FMI 3 declares variables with.
bool is_fmi3_variable(const std::string& name) {
    static constexpr std::string_view types[] = {
        "Float32", "Float64", "Int8",    "UInt8",  "Int16",  "UInt16", "Int32",      "UInt32",
        "Int64",   "UInt64",  "Boolean", "String", "Binary", "Clock",  "Enumeration"};
    for (std::string_view t : types) {
        if (name == t) return true;
    }
    return false;
}

// Returns nullopt on success; after a phrase, v may be half filled and must be dropped. v has to
// come in fresh, since a type still empty is how the FMI 2 branch knows that it found none. index
// is the number of variables already accepted and serves to point at a nameless one: 4 gives
// "model variable 5".
Reason read_variable(const XmlElement& e, int major, std::size_t index, FmuVariable& v) {
    const std::string where = "model variable " + std::to_string(index + 1);
    const std::string* name = e.attribute("name");
    if (name == nullptr || name->empty()) {
        return where + " has no name";
    }
    v.name = *name;
    const std::optional<std::uint32_t> vr = parse_reference(e.attribute("valueReference"));
    if (!vr) {
        return "model variable " + v.name + " has no valid valueReference";
    }
    v.value_reference = *vr;
    v.causality = value_or(e, "causality", "local");
    v.variability = value_or(e, "variability", "");
    if (major == 2) {
        // The type is the ScalarVariable's one element child.
        for (const XmlElement& c : e.children) {
            // Children with other names are passed over, so one standing ahead of the type element
            // does no harm.
            if (c.name == "Real" || c.name == "Integer" || c.name == "Boolean" ||
                c.name == "String" || c.name == "Enumeration") {
                v.type = c.name;
                break;
            }
        }
        if (v.type.empty()) {
            return "model variable " + v.name + " has no type element";
        }
    } else {
        v.type = e.name;
    }
    if (v.is_float64()) {
        // The start value sits where the type does: on the Real child in FMI 2, on the variable's
        // own element in FMI 3. child cannot return null here, as v.type was copied from one of
        // e's children above.
        const XmlElement* typed = major == 2 ? e.child(v.type) : &e;
        if (const std::string* start = typed->attribute("start")) {
            v.start = parse_double(*start);
            // A missing start is accepted and leaves v.start empty; one that parse_double cannot
            // read refuses the whole description.
            if (!v.start) {
                return "model variable " + v.name + " has the start \"" + *start +
                       "\", not one number";
            }
        }
    }
    return std::nullopt;
}

}  // namespace

const FmuVariable* FmuModelDescription::find(std::string_view name) const {
    // The pointer goes into variables, so it may dangle once that vector is added to.
    for (const FmuVariable& v : variables) {
        if (v.name == name) return &v;
    }
    return nullptr;
}

Made<FmuModelDescription> read_model_description(const XmlElement& root) {
    if (root.name != "fmiModelDescription") {
        return Refusal{"the root element is " + root.name + ", not fmiModelDescription"};
    }
    FmuModelDescription d;
    const std::string* version = root.attribute("fmiVersion");
    if (version == nullptr) {
        return Refusal{"no fmiVersion"};
    }
    d.fmi_version = *version;
    // FMI 2 is matched whole, so "2.0.1" is refused. For FMI 3 a digit after "3." is enough: "3.0"
    // and "3.1-beta" pass, "3" and "3.x" do not. The size test keeps index 2 in range.
    if (*version == "2.0") {
        d.major_version = 2;
    } else if (version->size() >= 3 && version->compare(0, 2, "3.") == 0 && (*version)[2] >= '0' &&
               (*version)[2] <= '9') {
        d.major_version = 3;
    } else {
        return Refusal{"fmiVersion \"" + *version + "\": simhost runs FMI 2.0 and FMI 3.0 FMUs"};
    }
    d.model_name = value_or(root, "modelName", "");
    const char* token_name = d.major_version == 2 ? "guid" : "instantiationToken";
    const std::string* token = root.attribute(token_name);
    if (token == nullptr || token->empty()) {
        return Refusal{std::string("no ") + token_name};
    }
    d.token = *token;

    const XmlElement* cs = root.child("CoSimulation");
    if (cs == nullptr) {
        std::string offered;
        for (const char* other : {"ModelExchange", "ScheduledExecution"}) {
            if (root.child(other)) offered += std::string(offered.empty() ? "" : " and ") + other;
        }
        return Refusal{"not a co-simulation FMU (wrong interface type: it offers " +
                       (offered.empty() ? std::string("no interface type") : offered + " only") +
                       ")"};
    }
    const std::string* identifier = cs->attribute("modelIdentifier");
    // Tested apart from is_c_identifier, which would refuse an empty name too, so that the message
    // can say the identifier is missing.
    if (identifier == nullptr || identifier->empty()) {
        return Refusal{"the CoSimulation element has no modelIdentifier"};
    }
    if (!is_c_identifier(*identifier)) {
        return Refusal{"modelIdentifier \"" + *identifier + "\" is not a C identifier"};
    }
    d.model_identifier = *identifier;

    const XmlElement* variables = root.child("ModelVariables");
    // A description without ModelVariables is accepted and has no variables.
    if (variables != nullptr) {
        for (const XmlElement& e : variables->children) {
            const bool is_variable =
                d.major_version == 2 ? e.name == "ScalarVariable" : is_fmi3_variable(e.name);
            // Skipped elements do not count in the position that read_variable reports, which
            // comes from d.variables.size().
            if (!is_variable) continue;
            FmuVariable v;
            if (Reason why = read_variable(e, d.major_version, d.variables.size(), v)) {
                return Refusal{std::move(*why)};
            }
            // Checking before the push keeps names unique, so find has one possible answer. Each
            // check scans the variables read so far, so the cost grows with the square of their
            // number.
            if (d.find(v.name) != nullptr) {
                return Refusal{"model variable " + v.name + " is declared twice"};
            }
            d.variables.push_back(std::move(v));
        }
    }
    return d;
}

}  // namespace simhost
