// Fuzzes the model-description reader: any bytes are a modelDescription.xml.
// A violation prints what broke and aborts, which libFuzzer reports as a
// crash together with the input that caused it.
//
//   - The small reader (the Windows builds' only one) comes back with a tree
//     or one clear refusal: "line N: ..." on one line, N a line of the text.
//   - Where the build has libxml2 and both readers take the text, they give
//     the same tree: the small reader is held to a real XML library.
//   - read_model_description, on any tree, gives a description or one line,
//     and a description's model identifier is a C identifier (it becomes a
//     file name).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "blocks/fmu_model_description.h"
#include "blocks/xml_document.h"
#include "fuzz_target.h"

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "model description reader: %s: %s\n", what, detail.c_str());
    std::abort();
}

std::string shape(const simhost::XmlElement& e) {
    std::string s = e.name;
    for (const auto& [k, v] : e.attributes) s.append(" ").append(k).append("=").append(v);
    s += '{';
    for (const simhost::XmlElement& c : e.children) s.append(shape(c)).append(";");
    s += '}';
    return s;
}

bool one_line(const std::string& s) {
    return !s.empty() && s.find('\n') == std::string::npos && s.find('\r') == std::string::npos;
}

void check_refusal(const std::string& error, std::string_view text) {
    if (!one_line(error)) broken("a refusal that is not one line", error);
    if (error.rfind("line ", 0) != 0) broken("a refusal without its line", error);
    const long line = std::strtol(error.c_str() + 5, nullptr, 10);
    long lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // \r\n and a lone \r end a line as \n does.
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            ++lines;
        }
    }
    if (line < 1 || line > lines) broken("a refusal at a line the text does not have", error);
}

void check_description(const simhost::XmlElement& root) {
    const simhost::Made<simhost::FmuModelDescription> d = simhost::read_model_description(root);
    if (!d) {
        if (!one_line(d.reason())) broken("a description refused without one line", d.reason());
        return;
    }
    const std::string& id = d->model_identifier;
    if (id.empty() || (id[0] >= '0' && id[0] <= '9')) broken("a model identifier", id);
    for (const char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_')) {
            broken("a model identifier that is not a C identifier", id);
        }
    }
    if (d->major_version != 2 && d->major_version != 3) broken("a version", d->fmi_version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const simhost::XmlParse small = simhost::parse_xml_small(text);
    if (!small.root) {
        check_refusal(small.error, text);
        return 0;
    }
    check_description(*small.root);
    if (simhost::xml_reader_name().rfind("libxml2", 0) == 0) {
        const simhost::XmlParse built = simhost::parse_xml(text);
        if (built.root && shape(*built.root) != shape(*small.root)) {
            broken("the small reader and libxml2 disagree",
                   shape(*small.root) + " against " + shape(*built.root));
        }
    }
    return 0;
}
