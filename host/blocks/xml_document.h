// An XML document as simhost reads an FMU's model description: elements,
// their attributes and children, nothing else (text, comments and
// processing instructions are dropped). Read with libxml2 where the build
// has it (SIMHOST_HAVE_LIBXML2), else with a small reader of our own: Debian
// has no libxml2 for the Windows builds. Both give the same tree for any
// document the small reader accepts; the tests hold them to that.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace simhost {

struct XmlElement {
    std::string name;  // with its prefix, if any ("xsi:type")
    // In document order; namespace declarations (xmlns, xmlns:*) left out.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XmlElement> children;

    // The value of attribute `key`, or nullptr.
    const std::string* attribute(std::string_view key) const;
    // The first child named `child`, or nullptr.
    const XmlElement* child(std::string_view child) const;
};

struct XmlParse {
    std::optional<XmlElement> root;
    std::string error;  // one phrase with the line, when root is empty
};

// The document in `text`, with the build's XML library.
XmlParse parse_xml(std::string_view text);

// The small reader: XML 1.0 without document type declarations (refused, so
// that no entity can expand), in UTF-8. Always built, so that it is tested
// on every platform against libxml2 where that is there.
XmlParse parse_xml_small(std::string_view text);

// "libxml2 2.9.14" or "simhost's own reader", for messages and docs.
std::string xml_reader_name();

}  // namespace simhost
