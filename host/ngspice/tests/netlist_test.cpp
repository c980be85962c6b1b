// What simhost hands ngspice of the user's file: line numbers kept, the
// file's analyses and output requests set aside, and the inputs ngspice 39
// cannot take refused with their line.

#include "ngspice/netlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace simhost::ngspice {
namespace {

const std::string circuit =
    "* the default circuit\n"
    "Vbridge br 0 external\n"
    "L1 br out 1m\n"
    "C1 out 0 20u\n"
    "R1 out 0 48\n";

TEST(PrepareNetlist, KeepsEveryLineInItsPlaceAndAddsTheEnd) {
    const PreparedNetlist p = prepare_netlist(circuit);
    ASSERT_FALSE(p.problem);
    const std::vector<std::string> expected{"* the default circuit", "Vbridge br 0 external",
                                            "L1 br out 1m",          "C1 out 0 20u",
                                            "R1 out 0 48",           ".end"};
    EXPECT_EQ(p.lines, expected);
    EXPECT_TRUE(p.set_aside.empty());
}

TEST(PrepareNetlist, TakesWindowsLineEndsAndStopsAtTheEnd) {
    const PreparedNetlist p =
        prepare_netlist("title\r\nR1 a 0 1\r\n.END\r\nR2 b 0 1 this is after the end\r\n");
    ASSERT_FALSE(p.problem);
    const std::vector<std::string> expected{"title", "R1 a 0 1", ".END"};
    EXPECT_EQ(p.lines, expected);
}

TEST(PrepareNetlist, SetsAsideAnalysesAndOutputRequestsWithTheirContinuations) {
    const PreparedNetlist p = prepare_netlist(circuit +
                                              ".tran 1u 1m\n"
                                              "+ uic\n"
                                              ".save all\n"
                                              ".options reltol=1e-4\n");
    ASSERT_FALSE(p.problem);
    ASSERT_EQ(p.lines.size(), 10u);  // 9 lines and the added .end
    EXPECT_EQ(p.lines[5], "* (set aside by simhost) .tran 1u 1m");
    EXPECT_EQ(p.lines[6], "* (set aside by simhost) + uic");
    EXPECT_EQ(p.lines[7], "* (set aside by simhost) .save all");
    EXPECT_EQ(p.lines[8], ".options reltol=1e-4");  // options are the netlist's own
    const std::vector<std::string> told{"line 6: .tran 1u 1m", "line 8: .save all"};
    EXPECT_EQ(p.set_aside, told);
}

struct Refusal {
    const char* name;
    std::string text;
    int line;
    const char* says;
};

class RefusedNetlist : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedNetlist, NamesTheLine) {
    const PreparedNetlist p = prepare_netlist(GetParam().text);
    ASSERT_TRUE(p.problem);
    EXPECT_EQ(p.problem->line, GetParam().line);
    EXPECT_NE(p.problem->message.find(GetParam().says), std::string::npos) << p.problem->message;
    EXPECT_TRUE(p.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedNetlist,
    ::testing::Values(
        Refusal{"ControlSection", circuit + ".control\nshell rm -rf x\n.endc\n", 6, ".control"},
        Refusal{"DcValueBeforeExternal", "t\nR1 a 0 1\nVx a 0 dc 0 external\n", 3,
                "'Vx a 0 external'"},
        Refusal{"BareValueBeforeExternal", "t\nVX a 0 5 EXTERNAL\n", 2, "crashes ngspice"},
        Refusal{"CurrentSourceToo", "t\nIx a 0 dc 1m external\n", 2, "crashes ngspice"},
        Refusal{"DcAfterAnAcValue", "t\nVx a 0 ac 1 DC 0 external\n", 2, "crashes ngspice"},
        Refusal{"NulByte", std::string("t\nR1 a 0 1\nR2 a\0 0 1\n", 21), 3, "NUL"},
        Refusal{"Empty", "", 1, "empty"}),
    [](const auto& case_info) { return case_info.param.name; });

// The forms refused above, and these, were each given to ngspice 39 once by
// hand from a file the netlist includes (which simhost does not read):
// those crash it, an AC value alone before the keyword does not, and a value
// after it is ngspice's own "unknown parameter" error.
TEST(PrepareNetlist, AcceptsAnAcValueOrAValueAfterExternalAndSourcesWithoutIt) {
    const PreparedNetlist p =
        prepare_netlist("t\nVx a 0 external dc 0\nVy c 0 ac 1 external\nV1 b 0 dc 5\nR1 a b 1\n");
    EXPECT_FALSE(p.problem);
}

}  // namespace
}  // namespace simhost::ngspice
