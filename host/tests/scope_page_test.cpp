// The HTML page's writing: its data (base64, JSON strings, the signals'
// encoding, with expected bytes worked out by hand from IEEE 754) and what
// no text of the user's may do to the page.
#include "files/scope_page.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "files/design_page.h"

namespace simhost {
namespace {

TEST(Base64, EncodesTheStandardsTestVectors) {
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64(bytes), text) << bytes;
    EXPECT_EQ(base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(JsonString, CannotEndTheScriptElementOrTheString) {
    EXPECT_EQ(json_string("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(json_string("</script><b>&"), R"("\u003c/script\u003e\u003cb\u003e\u0026")");
    EXPECT_EQ(json_string("line\nend\x7f"), R"("line\u000aend\u007f")");
    // U+2028 and U+2029, in UTF-8; other characters beyond ASCII stay.
    EXPECT_EQ(json_string("a\xe2\x80\xa8"
                          "b\xe2\x80\xa9"
                          "c \xce\xa9"),
              "\"a\\u2028b\\u2029c \xce\xa9\"");
}

TEST(EncodeSignal, TakesTheShortestExactForm) {
    struct Case {
        const char* what;
        std::vector<double> values;
        const char* json;
    };
    const double negative_nan = std::bit_cast<double>(std::uint64_t{0xfff8000000000000});
    const Case cases[] = {
        // 1.0f is 3f800000, 2.0f 40000000, little-endian: runs would take
        // 16 bytes, every value 12.
        {"floats, one per step", {1.0, 1.0, 2.0}, R"({"type":"f32","values":"AACAPwAAgD8AAABA"})"},
        // One run from step 0: 0.5f is 3f000000.
        {"one run", std::vector<double>(10, 0.5),
         R"({"type":"f32","starts":"AAAAAA==","values":"AAAAPw=="})"},
        // 0.1 is no float: 3fb999999999999a.
        {"a double", {0.1}, R"({"type":"f64","values":"mpmZmZmZuT8="})"},
        // A NaN keeps its bits, sign included: fff8000000000000.
        {"a negative NaN", {negative_nan}, R"({"type":"f64","values":"AAAAAAAA+P8="})"},
    };
    for (const Case& c : cases) EXPECT_EQ(encode_signal(c.values), c.json) << c.what;
}

TEST(EncodeSignal, StartsARunAtEveryChangeOfBits) {
    // 0.0 and -0.0 compare equal but print differently: two runs.
    std::vector<double> v(8, 0.0);
    v[4] = v[5] = v[6] = v[7] = -0.0;
    // Starts 0 and 4 (00000000 04000000); 0.0f, -0.0f (80000000).
    EXPECT_EQ(encode_signal(v),
              R"({"type":"f32","starts":"AAAAAAQAAAA=","values":"AAAAAAAAAIA="})");
}

// The number of times `needle` occurs in `text`, in any case.
std::size_t occurrences(std::string text, std::string needle) {
    for (std::string* s : {&text, &needle}) {
        for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++count;
    return count;
}

TEST(RunPage, KeepsTheUsersTextsInsideTheData) {
    // A netlist's name is the user's: it must not end the data's script
    // element, nor the title, whatever it holds.
    PlotData plot;
    plot.every_step.start = 0.0;
    plot.every_step.step = 1e-6;
    for (auto* v : {&plot.every_step.vref, &plot.every_step.vc, &plot.every_step.iL,
                    &plot.every_step.vdc, &plot.every_step.uk, &plot.every_step.ui,
                    &plot.every_step.counter, &plot.every_step.marker}) {
        *v = {0.0, 1.0};
    }
    const std::string hostile = "</script><script>alert(1)</script></title><!--";
    const std::string page = run_page(plot, PlotText{hostile, {PlotMark{0.0, "</SCRIPT>"}}});
    // The library, the data and the page's code: three script elements.
    EXPECT_EQ(occurrences(page, "<script"), 3u);
    EXPECT_EQ(occurrences(page, "</script"), 3u);
    EXPECT_EQ(occurrences(page, "</title"), 1u);
    EXPECT_EQ(occurrences(page, "<!--"), 0u);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
}

TEST(RunPage, CarriesTheSummarysLinesAndEveryColumnOfTheOutputFile) {
    PlotData plot;
    plot.every_step.start = 0.0;
    plot.every_step.step = 1e-6;
    EveryStep& e = plot.every_step;
    for (auto* v : {&e.fr, &e.vref, &e.vc, &e.iL, &e.vdc, &e.uk, &e.ui, &e.rd, &e.e, &e.counter,
                    &e.marker, &e.bridge}) {
        *v = {0.0, 1.0};
    }
    const PageFacts facts{{"steps             2 of 1e-06 s", "  (a note <on> the figures)"}, 50.0};
    const std::string page = run_page(plot, PlotText{"run", {}}, facts);
    // The lines as they stand, escaped only where HTML would read them.
    EXPECT_NE(page.find(R"x("summary":["steps             2 of 1e-06 s",)x"
                        R"x("  (a note \u003con\u003e the figures)"])x"),
              std::string::npos);
    EXPECT_NE(page.find(R"("frequency":50,)"), std::string::npos);
    // The output file's header, as simhost writes it (docs/simhost.md).
    EXPECT_NE(page.find(R"("columns":["time","fr","vref","iL","vdc","vc","uk","ui","rd","e",)"
                        R"("contador","muestra"])"),
              std::string::npos);
    for (const char* name : {"fr", "vref", "iL", "vdc", "vc", "uk", "ui", "rd", "e", "contador",
                             "muestra", "bridge"}) {
        EXPECT_NE(page.find(std::string("\"") + name + "\":{\"type\""), std::string::npos) << name;
    }
    // An open loop's page has no reference to mark harmonics of.
    EXPECT_NE(run_page(plot, PlotText{"run", {}}).find(R"("frequency":null,)"), std::string::npos);
}

}  // namespace
}  // namespace simhost

namespace simhost {
namespace {

// The design page: the module compiled from inline bytes (the one thing its
// policy allows besides inline code), the start in its data, a value JSON
// lacks as the text simhost's flags take.
TEST(DesignPage, HoldsItsModuleAndStartsWhereTheFlagsSay) {
    if (design_page_missing()) GTEST_SKIP() << *design_page_missing();
    DesignStart start;
    start.circuit.resistance = std::numeric_limits<double>::infinity();
    start.circuit.load_steps = {{0.1, 24.0}};
    start.controller.Kp = 1.1;
    start.fmu = "block</script>.fmu";
    start.output_file = "o.csv";
    start.version = "9.8.7";
    const std::string page = design_page(start);
    EXPECT_NE(page.find("script-src 'unsafe-inline' 'wasm-unsafe-eval'; style-src "
                        "'unsafe-inline'\""),
              std::string::npos);
    for (const char* part :
         {"\"version\":\"9.8.7\"", "\"resistance\":\"inf\"", "\"load-step\":[[0.1,24]]",
          "\"vdc-step\":[]", "\"model\":\"switched\"", "\"Kp\":1.1", "\"Tiempo\":4",
          "\"outputFile\":\"o.csv\"", "\"library\":\"block\\u003c/script\\u003e.fmu\""}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    // A module starts with "\0asm" and version 1 (00 61 73 6d 01 00 00 00):
    // "AGFzbQEA" in base64, 6 bits at a time.
    EXPECT_NE(page.find("id=\"simhost-design-module\">AGFzbQEA"), std::string::npos);
    EXPECT_NE(page.find("<script type=\"module\">"), std::string::npos);
}

}  // namespace
}  // namespace simhost
