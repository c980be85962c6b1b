// The wiring flags: parsed by name, completed with the defaults of the
// shipped netlist, and checked against what the circuit has.

#include "ngspice/wiring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ngspice/session.h"

namespace simhost::ngspice {
namespace {

// The names a refusal lists, from "...; one of a, b, c" up to the end or a
// parenthesis.
std::vector<std::string> listed_names(const std::string& message) {
    // An absent "; one of " gives an empty vector, so a caller that compares sizes or elements
    // fails, while a bare loop over the result would simply run no checks.
    std::vector<std::string> names;
    std::size_t at = message.find("; one of ");
    if (at == std::string::npos) return names;
    // The marker "; one of " is nine characters long, so the list starts right after its last
    // space.
    std::string list = message.substr(at + 9);
    // Without a parenthesis find returns npos and substr keeps the whole text, which lets one
    // helper read both the signal refusal and the input refusal with its closing remark.
    list = list.substr(0, list.find(" ("));
    // For "uk, ui" the first pass cuts at 2 and moves begin to 4; the second finds no comma, takes
    // the end at 6 and moves begin to 8, which ends the loop.
    for (std::size_t begin = 0; begin <= list.size();) {
        const std::size_t comma = std::min(list.find(", ", begin), list.size());
        names.push_back(list.substr(begin, comma - begin));
        begin = comma + 2;
    }
    return names;
}

// Checks the refusal both ways: its exact text, and that each name it offers is accepted by the
// same parser and comes back unchanged from signal_name. A name that was listed but not parsed
// would fail in the loop.
TEST(OutputWire, AnUnknownSignalIsRefusedWithEveryNameTaken) {
    OutputWire w;
    const auto e = parse_output_wire("VGate=marker", w);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e,
              "--output VGate=marker: unknown signal \"marker\"; one of uk, ui, rd, e, contador, "
              "muestra, bridge, gate");
    for (const std::string& name : listed_names(*e)) {
        OutputWire taken;
        EXPECT_FALSE(parse_output_wire("VGate=" + name, taken)) << name;
        // The source is lowered from "VGate", while the refusal above quotes the text as it was
        // typed.
        EXPECT_EQ(taken.source, "vgate");
        EXPECT_EQ(signal_name(taken.signal), name);
    }
}

// The block's outputs by the names simhost's output columns give them, as
// invctl.h numbers them: out[0] uk, out[4] the counter, out[5] the marker.
TEST(OutputWire, ASignalCarriesTheBlockOutputOfItsColumn) {
    const std::vector<std::pair<const char*, int>> cases{
        {"uk", 0},      {"ui", 1},      {"e", 3},    {"contador", 4},
        {"muestra", 5}, {"bridge", -1}, {"gate", -1}};
    for (const auto& [name, index] : cases) {
        OutputWire w;
        ASSERT_FALSE(parse_output_wire(std::string("v1=") + name, w)) << name;
        // The bridge is -2 and the gate -1 in the enum; output_index raises both to -1, so a
        // caller can tell them from a block output but not from each other.
        EXPECT_EQ(output_index(w.signal), index) << name;
    }
}

TEST(OutputWire, RefusesWhatIsNotSourceEqualsSignal) {
    // Each text is refused for its own reason: no '=', an unknown signal, an empty source, a
    // parenthesis in the source, and a signal in the wrong case, since signal names are compared
    // exactly.
    for (const char* text : {"vbridge", "vbridge=volts", "=bridge", "v(x)=bridge", "vb=Bridge"}) {
        OutputWire w;
        const auto e = parse_output_wire(text, w);
        ASSERT_TRUE(e) << text;
        EXPECT_NE(e->find("--output"), std::string::npos) << *e;
    }
}

TEST(InputWire, TakesNodesBranchesAndNgspicesOwnSpellings) {
    // The vector is lowered, then v(...) is stripped to the node and i(...) becomes a branch name:
    // "i(Lf)" turns into "i(lf)", then "lf", then "lf#branch". The input name on the left keeps
    // its case.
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

TEST(InputWire, AnInputFromTheReferenceIsRefusedWithEveryInputTaken) {
    InputWire w;
    const auto e = parse_input_wire("fr=x", w);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e,
              "--input fr=x: unknown block input \"fr\"; one of iL, vc, vdc (fr and vref come "
              "from the reference, --frequency and --amplitude)");
    // Each is the input of its index in in[] (invctl.h: [2] iL, [3] the DC
    // bus, [4] vc).
    const std::vector<std::pair<std::string, int>> taken{{"iL", 2}, {"vc", 4}, {"vdc", 3}};
    // The remark in parentheses must not count as names, so listed_names has to stop before it for
    // the sizes to agree.
    ASSERT_EQ(listed_names(*e).size(), taken.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
        // The position is compared too: the list is sorted by name, so vc stands before vdc
        // although its index in in[] is higher.
        EXPECT_EQ(listed_names(*e)[i], taken[i].first);
        ASSERT_FALSE(parse_input_wire(taken[i].first + "=n1", w)) << taken[i].first;
        EXPECT_EQ(static_cast<int>(w.input), taken[i].second) << taken[i].first;
        EXPECT_EQ(measured_name(w.input), taken[i].first);
    }
}

TEST(InputWire, RefusesInputsTheCircuitDoesNotGiveAndBadVectors) {
    // The first three fail on the input name, "IL" because its case differs. "vc" has no '=',
    // "vc=" an empty vector, "v(a,b)" leaves "a,b" with a comma once unwrapped, and "a b" holds a
    // space.
    for (const char* text : {"fr=x", "vref=x", "IL=x", "vc", "vc=", "vc=v(a,b)", "vc=a b"}) {
        InputWire w;
        EXPECT_TRUE(parse_input_wire(text, w)) << text;
    }
}

TEST(CompleteWiring, FillsTheDefaultsOfTheShippedNetlist) {
    Wiring w;
    // A Reason that is set means refusal, so ASSERT_FALSE here demands success before the wires
    // are read.
    ASSERT_FALSE(complete_wiring({}, {}, w));
    ASSERT_EQ(w.outputs.size(), 1u);
    EXPECT_EQ(w.outputs[0].source, "vbridge");
    EXPECT_EQ(w.outputs[0].signal, Signal::bridge);
    // Two inputs and not three: vdc gets no default wire. iL is added before vc, which fixes the
    // indices checked below.
    ASSERT_EQ(w.inputs.size(), 2u);
    EXPECT_EQ(w.inputs[0].vector, "l1#branch");
    EXPECT_EQ(w.inputs[1].vector, "out");
}

TEST(CompleteWiring, GivenWiresReplaceTheDefaults) {
    Wiring w;
    // Given wires keep their place and defaults are appended behind them, so vc comes first here.
    // The output default is added only to an empty list, hence no vbridge beside vg.
    ASSERT_FALSE(complete_wiring({{"vg", Signal::gate}}, {{Measured::vc, "cap"}}, w));
    ASSERT_EQ(w.outputs.size(), 1u);
    EXPECT_EQ(w.outputs[0].source, "vg");
    ASSERT_EQ(w.inputs.size(), 2u);  // vc as given, iL by default
    EXPECT_EQ(w.inputs[0].vector, "cap");
    EXPECT_EQ(w.inputs[1].vector, "l1#branch");
}

TEST(CompleteWiring, RefusesASourceOrAnInputGivenTwice) {
    Wiring w;
    // The two wires carry different signals, yet the shared source alone is enough for a refusal,
    // since one source cannot follow two signals. The inputs below clash in the same way, with
    // different vectors for one input.
    EXPECT_TRUE(complete_wiring({{"vg", Signal::gate}, {"vg", block_output("uk")}}, {}, w));
    EXPECT_TRUE(complete_wiring({}, {{Measured::vc, "a"}, {Measured::vc, "b"}}, w));
}

TEST(CheckWiring, NamesWhatTheCircuitLacks) {
    Wiring w;
    ASSERT_FALSE(complete_wiring({}, {}, w));
    // "br" and "vbridge#branch" are wired to nothing and still pass: a vector may go unread,
    // whereas an external source may not go undriven.
    const std::vector<std::string> vectors{"out", "l1#branch", "br", "vbridge#branch"};
    const std::vector<std::string> sources{"vbridge"};
    EXPECT_FALSE(check_wiring(w, sources, vectors));

    // This one change causes two faults, vbridge missing and vb undriven, so only parts of the
    // message are searched for.
    const std::vector<std::string> other_source{"vb"};
    const auto no_source = check_wiring(w, other_source, vectors);
    ASSERT_TRUE(no_source);
    EXPECT_NE(no_source->find("no external source vbridge"), std::string::npos) << *no_source;
    EXPECT_NE(no_source->find("(the default)"), std::string::npos) << *no_source;

    // Every wire is good here; the spare source is the sole fault, and the message has to name the
    // flag that would drive it.
    const std::vector<std::string> two_sources{"vbridge", "vspare"};
    const auto undriven = check_wiring(w, two_sources, vectors);
    ASSERT_TRUE(undriven);
    EXPECT_NE(undriven->find("--output vspare=SIGNAL"), std::string::npos) << *undriven;

    // The sources match again and only the node is gone, which isolates the check of the input
    // vectors.
    const std::vector<std::string> no_out{"l1#branch", "br"};
    const auto no_vector = check_wiring(w, sources, no_out);
    ASSERT_TRUE(no_vector);
    EXPECT_NE(no_vector->find("no vector out"), std::string::npos) << *no_vector;
}

TEST(CheckWiring, NamesEveryFaultAtOnceWithTheNetlistsCandidates) {
    // A netlist of other names than the defaults: its source is vg, its
    // inductor lf, its output node cap. Every default misses, and the one
    // message names each, then what the netlist has: its sources, its
    // inductors' branch currents and its nodes (not vg's branch current).
    Wiring w;
    ASSERT_FALSE(complete_wiring({}, {}, w));
    const std::vector<std::string> vectors{"cap", "mid", "lf#branch", "vg#branch"};
    const std::vector<std::string> sources{"vg"};
    // The whole text is compared because the order matters as well: wired sources that are
    // missing, sources left undriven, missing vectors, and last the candidates in one pair of
    // parentheses.
    EXPECT_EQ(check_wiring(w, sources, vectors),
              "--output vbridge=bridge (the default): the netlist has no external source "
              "vbridge; the netlist's external source vg is driven by nothing: add --output "
              "vg=SIGNAL; --input iL=l1#branch (the default): the netlist has no vector "
              "l1#branch; --input vc=out (the default): the netlist has no vector out (its "
              "external sources: vg; its inductor currents (NAME#branch): lf#branch; its nodes: "
              "cap, mid)");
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
    // With no "Error on line" among them, the lines are kept whole and in order, joined by "; ".
    EXPECT_EQ(summarise_errors(lines),
              "doAnalyses: TRAN: Timestep too small; time = 1e-06, timestep = 0: cause "
              "unrecorded.; tran simulation(s) aborted");
    // An empty report still yields a phrase, so a message built from it does not end in nothing.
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
    // Ten lines shrink to four: the singular matrix warning and the final abort are each repeated
    // but appear once, and the notes, the stepping attempts and the later warning about them drop
    // out.
    EXPECT_EQ(summarise_errors(lines),
              "Warning: singular matrix: check node v2#branch; Error: Transient op failed, "
              "timestep too small; doAnalyses: TRAN: Timestep too small; initial timepoint: "
              "cause unrecorded.; tran simulation(s) aborted");
    // Nothing but notes: the first of them is still a reason.
    EXPECT_EQ(summarise_errors(std::vector<std::string>{"Note: a", "Note: b"}), "Note: a");
}

}  // namespace
}  // namespace simhost::ngspice
