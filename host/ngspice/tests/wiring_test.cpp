// The wiring flags: parsed by name, completed with the defaults of the
// shipped netlist, and checked against what the circuit has.

#include "ngspice/wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ngspice/session.h"

namespace simhost::ngspice {
namespace {

TEST(OutputWire, TakesEverySignalByNameAndTheSourceInLowerCase) {
    const std::vector<std::pair<const char*, Signal>> cases{{"uk", Signal::uk},
                                                            {"ui", Signal::ui},
                                                            {"rd", Signal::rd},
                                                            {"e", Signal::e},
                                                            {"contador", Signal::contador},
                                                            {"muestra", Signal::muestra},
                                                            {"bridge", Signal::bridge},
                                                            {"gate", Signal::gate}};
    for (const auto& [name, signal] : cases) {
        OutputWire w;
        EXPECT_FALSE(parse_output_wire(std::string("VGate=") + name, w)) << name;
        EXPECT_EQ(w.source, "vgate");
        EXPECT_EQ(w.signal, signal);
        EXPECT_EQ(signal_name(signal), name);
    }
}

TEST(OutputWire, RefusesWhatIsNotSourceEqualsSignal) {
    for (const char* text : {"vbridge", "vbridge=volts", "=bridge", "v(x)=bridge", "vb=Bridge"}) {
        OutputWire w;
        const auto e = parse_output_wire(text, w);
        ASSERT_TRUE(e) << text;
        EXPECT_NE(e->find("--output"), std::string::npos) << *e;
    }
}

TEST(InputWire, TakesNodesBranchesAndNgspicesOwnSpellings) {
    const std::vector<std::tuple<const char*, Measured, const char*>> cases{
        {"iL=L1#branch", Measured::iL, "l1#branch"},
        {"iL=i(Lf)", Measured::iL, "lf#branch"},
        {"vc=OUT", Measured::vc, "out"},
        {"vc=v(cap)", Measured::vc, "cap"},
        {"vdc=dc", Measured::vdc, "dc"}};
    for (const auto& [text, input, vector] : cases) {
        InputWire w;
        EXPECT_FALSE(parse_input_wire(text, w)) << text;
        EXPECT_EQ(w.input, input) << text;
        EXPECT_EQ(w.vector, vector) << text;
    }
}

TEST(InputWire, RefusesInputsTheCircuitDoesNotGiveAndBadVectors) {
    for (const char* text : {"fr=x", "vref=x", "IL=x", "vc", "vc=", "vc=v(a,b)", "vc=a b"}) {
        InputWire w;
        EXPECT_TRUE(parse_input_wire(text, w)) << text;
    }
}

TEST(CompleteWiring, FillsTheDefaultsOfTheShippedNetlist) {
    Wiring w;
    ASSERT_FALSE(complete_wiring({}, {}, w));
    ASSERT_EQ(w.outputs.size(), 1u);
    EXPECT_EQ(w.outputs[0].source, "vbridge");
    EXPECT_EQ(w.outputs[0].signal, Signal::bridge);
    ASSERT_EQ(w.inputs.size(), 2u);
    EXPECT_EQ(w.inputs[0].vector, "l1#branch");
    EXPECT_EQ(w.inputs[1].vector, "out");
}

TEST(CompleteWiring, GivenWiresReplaceTheDefaults) {
    Wiring w;
    ASSERT_FALSE(complete_wiring({{"vg", Signal::gate}}, {{Measured::vc, "cap"}}, w));
    ASSERT_EQ(w.outputs.size(), 1u);
    EXPECT_EQ(w.outputs[0].source, "vg");
    ASSERT_EQ(w.inputs.size(), 2u);  // vc as given, iL by default
    EXPECT_EQ(w.inputs[0].vector, "cap");
    EXPECT_EQ(w.inputs[1].vector, "l1#branch");
}

TEST(CompleteWiring, RefusesASourceOrAnInputGivenTwice) {
    Wiring w;
    EXPECT_TRUE(complete_wiring({{"vg", Signal::gate}, {"vg", Signal::uk}}, {}, w));
    EXPECT_TRUE(complete_wiring({}, {{Measured::vc, "a"}, {Measured::vc, "b"}}, w));
}

TEST(CheckWiring, NamesWhatTheCircuitLacks) {
    Wiring w;
    ASSERT_FALSE(complete_wiring({}, {}, w));
    const std::vector<std::string> vectors{"out", "l1#branch", "br", "vbridge#branch"};
    const std::vector<std::string> sources{"vbridge"};
    EXPECT_FALSE(check_wiring(w, sources, vectors));

    const std::vector<std::string> other_source{"vb"};
    const auto no_source = check_wiring(w, other_source, vectors);
    ASSERT_TRUE(no_source);
    EXPECT_NE(no_source->find("no external source vbridge"), std::string::npos) << *no_source;
    EXPECT_NE(no_source->find("(the default)"), std::string::npos) << *no_source;

    const std::vector<std::string> two_sources{"vbridge", "vspare"};
    const auto undriven = check_wiring(w, two_sources, vectors);
    ASSERT_TRUE(undriven);
    EXPECT_NE(undriven->find("--output vspare=SIGNAL"), std::string::npos) << *undriven;

    const std::vector<std::string> no_out{"l1#branch", "br"};
    const auto no_vector = check_wiring(w, sources, no_out);
    ASSERT_TRUE(no_vector);
    EXPECT_NE(no_vector->find("no vector out"), std::string::npos) << *no_vector;
}

TEST(SummariseErrors, TurnsNgspicesLineReportIntoOneLine) {
    const std::vector<std::string> lines{"warning, can't find model 'b' from line",
                                         "q7 a b",
                                         "Error on line 5 or its substitute:",
                                         "r1 out 0 48x 5 g",
                                         "unknown parameter (g)",
                                         "Simulation interrupted due to error!"};
    EXPECT_EQ(summarise_errors(lines), "line 5: unknown parameter (g) (r1 out 0 48x 5 g)");
}

TEST(SummariseErrors, JoinsOtherReports) {
    const std::vector<std::string> lines{
        "doAnalyses: TRAN: Timestep too small; time = 1e-06, timestep = 0: cause unrecorded.",
        "tran simulation(s) aborted"};
    EXPECT_EQ(summarise_errors(lines),
              "doAnalyses: TRAN: Timestep too small; time = 1e-06, timestep = 0: cause "
              "unrecorded.; tran simulation(s) aborted");
    EXPECT_EQ(summarise_errors({}), "no reason given");
}

TEST(SummariseErrors, KeepsTheFirstWarningAndWhyNgspiceGaveUpNotItsAttempts) {
    // ngspice's lines for two voltage sources in parallel, shortened: each
    // attempt of its gmin and source stepping with a warning, then the end.
    const std::vector<std::string> lines{
        "Warning: singular matrix: check node v2#branch",
        "Note: Starting dynamic gmin stepping",
        "Trying gmin = 1.0000E-03 Warning: Further gmin increment",
        "Warning: singular matrix: check node v2#branch",
        "Warning: Dynamic gmin stepping failed",
        "Supplies reduced to 0.0000%",
        "Error: Transient op failed, timestep too small",
        "doAnalyses: TRAN: Timestep too small; initial timepoint: cause unrecorded.",
        "tran simulation(s) aborted",
        "tran simulation(s) aborted"};
    EXPECT_EQ(summarise_errors(lines),
              "Warning: singular matrix: check node v2#branch; Error: Transient op failed, "
              "timestep too small; doAnalyses: TRAN: Timestep too small; initial timepoint: "
              "cause unrecorded.; tran simulation(s) aborted");
    // Nothing but notes: the first of them is still a reason.
    EXPECT_EQ(summarise_errors(std::vector<std::string>{"Note: a", "Note: b"}), "Note: a");
}

}  // namespace
}  // namespace simhost::ngspice
