/*
 * Looks up attributes and children in the element tree, and parses text with the reader the build
 * selects. With libxml2, parse_xml lets the library build its document, copies elements and
 * attributes out through convert and frees the library's objects on return, so the result owns its
 * strings. Without it, the text goes straight to parse_xml_small. Either way a failure comes back
 * as text in XmlParse, with root empty.
 */
#include "blocks/xml_document.h"

#if defined(SIMHOST_HAVE_LIBXML2)
#  include <libxml/parser.h>
#  include <libxml/tree.h>
#  include <libxml/xmlerror.h>
#  include <libxml/xmlversion.h>

#  include <climits>
#  include <memory>
#  include <mutex>
#endif

namespace simhost {

const std::string* XmlElement::attribute(std::string_view key) const {
    // A linear search; the pointer returned leads into this element and holds only while
    // attributes stays unchanged.
    for (const auto& [k, v] : attributes) {
        if (k == key) return &v;
    }
    return nullptr;
}

const XmlElement* XmlElement::child(std::string_view child_name) const {
    for (const XmlElement& c : children) {
        if (c.name == child_name) return &c;
    }
    return nullptr;
}

#if defined(SIMHOST_HAVE_LIBXML2)

namespace {

std::string text_of(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// A default namespace has no prefix, so its elements keep the bare local name, just as the small
// reader keeps names as written.
std::string qualified(const xmlNs* ns, const xmlChar* local) {
    if (ns != nullptr && ns->prefix != nullptr) return text_of(ns->prefix) + ":" + text_of(local);
    return text_of(local);
}

XmlElement convert(xmlDoc* doc, const xmlNode* node) {
    XmlElement e;
    e.name = qualified(node->ns, node->name);
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        // The string is a fresh allocation that xmlFree must release. It can be null for an empty
        // value, which text_of turns into an empty string.
        std::unique_ptr<xmlChar, void (*)(void*)> value(xmlNodeListGetString(doc, a->children, 1),
                                                        xmlFree);
        e.attributes.emplace_back(qualified(a->ns, a->name), text_of(value.get()));
    }
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) e.children.push_back(convert(doc, c));
    }
    return e;
}

}  // namespace

XmlParse parse_xml(std::string_view text) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    // xmlCtxtReadMemory takes the length as an int, so a larger size would not survive the cast
    // below.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return {std::nullopt, "too large"};
    // No network, no external DTD, no entity expansion; errors are read
    // from the context rather than printed.
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> context(xmlNewParserCtxt(),
                                                                       xmlFreeParserCtxt);
    if (!context) return {std::nullopt, "out of memory"};
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()),
                          "modelDescription.xml", nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) {
        // The error belongs to the context, which is still alive here. libxml2 ends its messages
        // with a newline, trimmed so that the phrase can stand inside a longer line.
        const xmlError* e = xmlCtxtGetLastError(context.get());
        std::string message = e && e->message ? e->message : "not well-formed";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
            message.pop_back();
        }
        return {std::nullopt, "line " + std::to_string(e ? e->line : 0) + ": " + message};
    }
    // As the small reader: a document type declaration could define
    // entities, so none is read.
    if (doc->intSubset != nullptr) {
        return {std::nullopt, "a document type declaration, which is not read"};
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr) return {std::nullopt, "no root element"};
    return {convert(doc.get(), root), ""};
}

std::string xml_reader_name() { return std::string("libxml2 ") + LIBXML_DOTTED_VERSION; }

#else

XmlParse parse_xml(std::string_view text) { return parse_xml_small(text); }

std::string xml_reader_name() { return "simhost's own reader"; }

#endif

}  // namespace simhost
