// The model-description reader: the small reader of our own gives the tree
// that libxml2 gives (where the build has libxml2) for the FMUs' real model
// descriptions and for documents that use every construct it reads, and
// both refuse what is not well-formed. The trees expected are written out
// by hand from the documents.

#include "blocks/xml_document.h"

#include <gtest/gtest.h>

#include <string>

#include "blocks/fmu_model_description.h"
#include "fmu_test_support.h"
#include "run_program.h"

namespace simhost {
namespace {

// A tree as one line: name[key=value,...]{child child ...}.
std::string shape(const XmlElement& e) {
    // Works by recursion, so <a x="1"><b/></a> gives a[x=1]{b}. Attributes and children keep their
    // stored order, so two trees with the same attributes in another order have different shapes.
    // Character data does not show, and values are copied without escaping.
    std::string s = e.name;
    // The brackets, like the braces below, appear only when there is something to put in them, so
    // a bare element is just its name.
    if (!e.attributes.empty()) {
        s += '[';
        for (std::size_t i = 0; i < e.attributes.size(); ++i) {
            if (i) s += ',';
            s.append(e.attributes[i].first).append("=").append(e.attributes[i].second);
        }
        s += ']';
    }
    if (!e.children.empty()) {
        s += '{';
        for (std::size_t i = 0; i < e.children.size(); ++i) {
            if (i) s += ' ';
            s.append(shape(e.children[i]));
        }
        s += '}';
    }
    return s;
}

// Gives a refused document a fixed word, so the tests can compare one string without dereferencing
// an empty root; they print the reader's own message beside it.
std::string shape_or_error(const XmlParse& p) { return p.root ? shape(*p.root) : "error"; }

// One well-formed document and the tree expected of it, in the notation of shape.
struct Good {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* text;
    const char* tree;
};

// In the entity case &#65; is A, &#x42; is B, and &#xe9; becomes the two UTF-8 bytes C3 A9. In the
// nesting case the CDATA section holds <not/>, which must stay text: the tree shows only b and d
// below a.
const Good good_documents[] = {
    {"Minimal", "<a/>", "a"},
    {"DeclarationBomCommentsAndInstructions",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- before -->\n<a><?pi x?><!-- "
     "in --></a>\n<!-- after -->\n",
     "a"},
    {"AttributesInBothQuotes", "<a x=\"1\" y='two' z = \"3\"/>", "a[x=1,y=two,z=3]"},
    {"PredefinedEntitiesAndCharacterReferences",
     "<a v=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#xe9;\"/>", "a[v=<>&\"'AB\xC3\xA9]"},
    // A literal line end or tab in a value is a space; a referenced one
    // stays; \r\n is one line end.
    {"WhiteSpaceInValues", "<a v=\"1\r\n2\t3&#10;4\"/>", "a[v=1 2 3\n4]"},
    {"NestingTextAndCdata", "<a>text<b><c k=\"v\"/>more</b><![CDATA[<not/>]]><d></d></a>",
     "a{b{c[k=v]} d}"},
    {"NamespaceDeclarationsLeftOutPrefixesKept",
     "<a xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
     "xsi:noNamespaceSchemaLocation=\"s.xsd\"/>",
     "a[xsi:noNamespaceSchemaLocation=s.xsd]"},
    {"EndTagWithSpace", "<a><b></b ></a >", "a{b}"},
};

class GoodXml : public ::testing::TestWithParam<Good> {};

// Each reader is held against the tree written by hand, not against the other, so a mistake that
// both share still fails. The second parse in each check only supplies the message for a failure.
TEST_P(GoodXml, BothReadersGiveTheTree) {
    EXPECT_EQ(shape_or_error(parse_xml_small(GetParam().text)), GetParam().tree)
        << parse_xml_small(GetParam().text).error;
    EXPECT_EQ(shape_or_error(parse_xml(GetParam().text)), GetParam().tree)
        << xml_reader_name() << ": " << parse_xml(GetParam().text).error;
}

// The empty first argument leaves out the prefix, so a case is listed as
// GoodXml.BothReadersGiveTheTree/Minimal.
INSTANTIATE_TEST_SUITE_P(, GoodXml, ::testing::ValuesIn(good_documents),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// One document that must be refused, with the exact message of the small reader.
struct Bad {
    const char* name;
    const char* text;
    const char* small_error;  // the small reader's phrase
};

const Bad bad_documents[] = {
    {"Empty", "", "line 1: no root element"},
    {"TextOnly", "hello", "line 1: no root element"},
    {"Unclosed", "<a>\n<b>\n</b>", "line 3: no end tag for a"},
    {"Mismatched", "<a></b>", "line 1: end tag b does not close a"},
    {"TwoRoots", "<a/><b/>", "line 1: content after the root element"},
    {"DocumentType", "<!DOCTYPE a [<!ENTITY e \"x\">]><a v=\"&e;\"/>",
     "line 1: a document type declaration, which is not read"},
    {"UnknownEntity", "<a v=\"&e;\"/>", "line 1: the entity &e; (only the five predefined ones)"},
    {"BareAmpersand", "<a v=\"a & b\"/>", "line 1: an '&' that starts no reference"},
    {"NulReference", "<a v=\"&#0;\"/>",
     "line 1: a character reference to a character XML does not allow"},
    {"DuplicateAttribute", "<a x=\"1\" x=\"2\"/>", "line 1: attribute x given twice"},
    {"LessThanInValue", "<a x=\"<\"/>", "line 1: '<' in an attribute value"},
    {"UnquotedValue", "<a x=1/>", "line 1: a quoted value expected"},
    {"NoSpaceBetweenAttributes", "<a x=\"1\"y=\"2\"/>",
     "line 1: white space expected between attributes"},
    {"UnterminatedComment", "<a><!-- </a>", "line 1: unterminated comment"},
};

class BadXml : public ::testing::TestWithParam<Bad> {};

// Only the small reader's wording is pinned. What parse_xml says may come from libxml2, so it need
// only be present and fit on one line.
TEST_P(BadXml, BothReadersRefuseIt) {
    const XmlParse small = parse_xml_small(GetParam().text);
    EXPECT_FALSE(small.root);
    EXPECT_EQ(small.error, GetParam().small_error);
    const XmlParse built = parse_xml(GetParam().text);
    EXPECT_FALSE(built.root) << xml_reader_name();
    EXPECT_NE(built.error, "");
    // Messages from libxml2 normally end in a line end, which has to be gone before simhost prints
    // the error within a line of its own.
    EXPECT_EQ(built.error.find('\n'), std::string::npos) << built.error;
}

INSTANTIATE_TEST_SUITE_P(, BadXml, ::testing::ValuesIn(bad_documents),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The small reader takes values byte for byte, so it reads UTF-8 alone and
// says so of any other encoding (libxml2 converts them; a model description
// is UTF-8 in any case).
TEST(SmallXmlReader, ReadsUtf8Only) {
    // The byte E9 is a whole character in ISO-8859-1 but an incomplete sequence in UTF-8, so
    // passing it through unchanged would give a malformed value.
    EXPECT_EQ(
        parse_xml_small("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\xE9\"/>").error,
        "line 1: the encoding ISO-8859-1, which is not read (UTF-8 only)");
    // The encoding's name is matched without regard to case, US-ASCII is accepted because its
    // bytes mean the same in UTF-8, and a declaration without an encoding means UTF-8.
    for (const char* accepted :
         {"<?xml version='1.0' encoding='utf-8'?><a/>",
          "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a/>", "<?xml version=\"1.0\"?><a/>"}) {
        EXPECT_EQ(shape_or_error(parse_xml_small(accepted)), "a") << accepted;
    }
}

// The FMUs' own model descriptions: the same tree from both readers, and
// what simhost reads of it. The counts come from the variable table
// (fmu/variables.h): value references 0 (time, FMI 3 only), 1-5, 11-16,
// 21-27 and 31-53, so 1 + 5 + 6 + 7 + 23 = 42 variables in FMI 3, 41 in
// FMI 2.
class BuiltModelDescription : public ::testing::TestWithParam<int> {};

// Runs once for the FMI 2 build and once for the FMI 3 build, and needs both FMU folders to have
// been built.
TEST_P(BuiltModelDescription, ReadsAlikeAndAsTheFmuDeclaresIt) {
    const int version = GetParam();
    const std::string text =
        test::read_file(test::built_fmu_folder(version) / "modelDescription.xml");
    const XmlParse small = parse_xml_small(text);
    const XmlParse built = parse_xml(text);
    // These are assertions, not expectations, because the lines below dereference both roots.
    ASSERT_TRUE(small.root) << small.error;
    ASSERT_TRUE(built.root) << built.error;
    // With the shapes equal, it is enough to read the description from the small reader's tree
    // alone.
    EXPECT_EQ(shape(*small.root), shape(*built.root));

    const Made<FmuModelDescription> d = read_model_description(*small.root);
    ASSERT_TRUE(d) << d.reason();
    EXPECT_EQ(d->major_version, version);
    EXPECT_EQ(d->fmi_version, version == 2 ? "2.0" : "3.0");
    EXPECT_EQ(d->model_identifier, version == 2 ? "invctl_fmi2" : "invctl_fmi3");
    EXPECT_EQ(d->variables.size(), version == 2 ? 41u : 42u);
    const FmuVariable* vc = d->find("in_vc");
    ASSERT_NE(vc, nullptr);
    // The last reference of the range 1-5, as 16 below is the last of 11-16, so a variable dropped
    // or added earlier in a range and renumbered shows up here.
    EXPECT_EQ(vc->value_reference, 5u);
    EXPECT_EQ(vc->causality, "input");
    // Holds for both versions, although FMI 2 calls the type Real and FMI 3 calls it Float64.
    EXPECT_TRUE(vc->is_float64());
    const FmuVariable* marker = d->find("out_marker");
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->value_reference, 16u);
    EXPECT_EQ(marker->causality, "output");
    const FmuVariable* counter = d->find("contador");
    ASSERT_NE(counter, nullptr);
    // The type keeps the name its own FMI version gives it; it is not mapped to a common one.
    EXPECT_EQ(counter->type, version == 2 ? "Integer" : "Int32");
    EXPECT_FALSE(counter->is_float64());
    // Start values as the docs' table of variables gives them.
    ASSERT_TRUE(d->find("in_Vcc")->start);
    // The start is optional, hence the assertion before the dereference. Exact comparison works as
    // long as the text is rounded to the nearest double, as the compiler rounds the literal.
    EXPECT_EQ(*d->find("in_Vcc")->start, 400.0);
    ASSERT_TRUE(d->find("KiT")->start);
    EXPECT_EQ(*d->find("KiT")->start, 0.1275);
    // A variable without a start attribute must stay without one, not come out as 0.
    EXPECT_FALSE(d->find("out_uk")->start);
}

INSTANTIATE_TEST_SUITE_P(, BuiltModelDescription, ::testing::Values(2, 3),
                         [](const auto& param_info) {
                             // The parameter is a plain int here, so the names are built from it:
                             // Fmi2 and Fmi3.
                             return "Fmi" + std::to_string(param_info.param);
                         });

// Model descriptions that are well-formed but not one simhost can run.
struct BadDescription {
    const char* name;
    const char* text;
    // Compared in full with the reason, so rewording a message in the reader means changing it
    // here too.
    const char* error;
};

// Some documents have more than one fault, and so fix the order of the checks: the one without a
// guid also lacks a modelIdentifier, and the one without an instantiationToken also lacks an
// interface, yet the earlier fault is reported. FMI names the FMU's library file after
// modelIdentifier, so a value such as ../x would lead out of its folder. The value reference -1
// fails because references are unsigned, and "5 V" because the whole text must be a number.
const BadDescription bad_descriptions[] = {
    {"OtherRoot", "<model/>", "the root element is model, not fmiModelDescription"},
    {"NoVersion", "<fmiModelDescription/>", "no fmiVersion"},
    {"Version2_1", "<fmiModelDescription fmiVersion=\"2.1\"/>",
     "fmiVersion \"2.1\": simhost runs FMI 2.0 and FMI 3.0 FMUs"},
    {"NoGuid", "<fmiModelDescription fmiVersion=\"2.0\"><CoSimulation/></fmiModelDescription>",
     "no guid"},
    {"NoToken", "<fmiModelDescription fmiVersion=\"3.0\" guid=\"g\"/>", "no instantiationToken"},
    {"NoInterface", "<fmiModelDescription fmiVersion=\"3.0\" instantiationToken=\"t\"/>",
     "not a co-simulation FMU (wrong interface type: it offers no interface type)"},
    {"BothOthers",
     "<fmiModelDescription fmiVersion=\"3.0\" instantiationToken=\"t\"><ModelExchange/>"
     "<ScheduledExecution/></fmiModelDescription>",
     "not a co-simulation FMU (wrong interface type: it offers ModelExchange and "
     "ScheduledExecution only)"},
    {"IdentifierWithAPath",
     "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><CoSimulation "
     "modelIdentifier=\"../x\"/></fmiModelDescription>",
     "modelIdentifier \"../x\" is not a C identifier"},
    {"BadValueReference",
     "<fmiModelDescription fmiVersion=\"3.0\" instantiationToken=\"t\"><CoSimulation "
     "modelIdentifier=\"m\"/><ModelVariables><Float64 name=\"x\" valueReference=\"-1\"/>"
     "</ModelVariables></fmiModelDescription>",
     "model variable x has no valid valueReference"},
    {"TwiceDeclared",
     "<fmiModelDescription fmiVersion=\"3.0\" instantiationToken=\"t\"><CoSimulation "
     "modelIdentifier=\"m\"/><ModelVariables><Float64 name=\"x\" valueReference=\"1\"/>"
     "<Int32 name=\"x\" valueReference=\"2\"/></ModelVariables></fmiModelDescription>",
     "model variable x is declared twice"},
    {"StartNotANumber",
     "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><CoSimulation modelIdentifier=\"m\"/>"
     "<ModelVariables><ScalarVariable name=\"x\" valueReference=\"1\"><Real start=\"5 V\"/>"
     "</ScalarVariable></ModelVariables></fmiModelDescription>",
     "model variable x has the start \"5 V\", not one number"},
    {"Fmi2VariableWithoutType",
     "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><CoSimulation modelIdentifier=\"m\"/>"
     "<ModelVariables><ScalarVariable name=\"x\" valueReference=\"1\"/></ModelVariables>"
     "</fmiModelDescription>",
     "model variable x has no type element"},
};

class BadModelDescription : public ::testing::TestWithParam<BadDescription> {};

// The document must first parse as XML, so that the refusal can only come from
// read_model_description.
TEST_P(BadModelDescription, IsRefusedWithItsPhrase) {
    const XmlParse xml = parse_xml(GetParam().text);
    ASSERT_TRUE(xml.root) << xml.error;
    const Made<FmuModelDescription> d = read_model_description(*xml.root);
    EXPECT_FALSE(d);
    // A failed Made carries its phrase in reason, the same text the test above prints when a built
    // description is refused.
    EXPECT_EQ(d.reason(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(, BadModelDescription, ::testing::ValuesIn(bad_descriptions),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace simhost
