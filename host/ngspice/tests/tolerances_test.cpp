// Which tolerances ngspice's transient analysis runs at, and whose they are:
// simhost's where the netlist sets none, the netlist's own otherwise, a flag
// over both.

#include "ngspice/tolerances.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace simhost::ngspice {
namespace {

// ngspice 39's "option" listing, as it prints it (the tolerance lines).
std::vector<std::string> listing(const std::string& reltol, const std::string& trtol) {
    // Headings, pivtol and pivrel stand among the values so that the parser has lines to pass
    // over. Only reltol and trtol vary; abstol, chgtol and vntol are the same in each case, which
    // is why the expected summaries repeat 1e-12, 1e-14 and 1e-06.
    return {"Tolerances (absolute):",
            "abstol      (current) = 1e-12",
            "chgtol      (charge)  = 1e-14",
            "vntol       (voltage) = 1e-06",
            "pivtol      (pivot)   = 1e-13",
            "Tolerances (relative):",
            "reltol      (current) = " + reltol,
            "pivrel      (pivot)   = 0.001",
            "Truncation error correction:",
            "trtol = " + trtol};
}

TEST(NgspiceTolerances, ReadsTheValuesNgspiceListsInForce) {
    const std::vector<ToleranceSetting> in_force =
        parse_option_listing(listing("0.0002", "3.000000"));
    // Seven values are listed but five are kept: pivtol and pivrel are not among the tolerances
    // handled here.
    ASSERT_EQ(in_force.size(), 5u);
    // Looks a value up by name, so the order of the parsed list does not matter. A missing name
    // gives -1, which equals none of the values expected below.
    const auto value = [&](const std::string& name) {
        for (const auto& t : in_force) {
            if (t.name == name) return t.value;
        }
        return -1.0;
    };
    EXPECT_EQ(value("reltol"), 2e-4);
    EXPECT_EQ(value("trtol"), 3.0);
    EXPECT_EQ(value("abstol"), 1e-12);
    EXPECT_EQ(value("vntol"), 1e-6);
    EXPECT_EQ(value("chgtol"), 1e-14);
}

TEST(NgspiceTolerances, FindsTheNamesInTheNetlistsOptionsCards) {
    const std::vector<std::string> lines{"title",
                                         "R1 a 0 1 reltol",  // not a card
                                         ".OPTIONS method=gear Reltol = 1e-4",
                                         "+ trtol=2",
                                         "* .options abstol=1",
                                         ".opt vntol=1u",
                                         "+",
                                         ".end"};
    // Names come back in lower case and in file order, whatever the card's spelling or the spaces
    // around "=". The "+" line carries on the .OPTIONS card, so its trtol counts; method is no
    // tolerance, and abstol sits on a comment line.
    EXPECT_EQ(tolerances_named(lines), (std::vector<std::string>{"reltol", "trtol", "vntol"}));
}

struct Choice {
    const char* name;
    std::vector<std::string> listing;
    // Given directly, not taken from tolerances_named, so a case can pair an empty list with a
    // listing whose values the netlist has changed.
    std::vector<std::string> named;
    std::vector<ToleranceSetting> flags;
    // Written with std::to_string's six decimals, so a flag of 1e-9 reads "abstol=0.000000"; the
    // summary is what shows its size.
    std::vector<std::string> set;  // "name=value" simhost sets
    // Tolerances keep one fixed order and neighbours with the same owner share a group, so
    // "(ngspice's)" appears twice when the netlist sets only trtol.
    const char* summary;
};

class NgspiceToleranceChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(NgspiceToleranceChoice, SetsWhatNeitherTheNetlistNorAFlagSets) {
    const Choice& c = GetParam();
    // A flag is not a choice by the netlist: with only abstol flagged, simhost still adds reltol
    // and trtol. Once the netlist names reltol, trtol stays at ngspice's 7 even if a flag replaces
    // reltol.
    const ToleranceChoice choice =
        choose_tolerances(parse_option_listing(c.listing), c.named, c.flags);
    std::vector<std::string> set;
    for (const auto& t : choice.to_set) set.push_back(t.name + "=" + std::to_string(t.value));
    // Compares whole vectors, so the order of the settings counts too.
    EXPECT_EQ(set, c.set);
    EXPECT_EQ(choice.summary, c.summary);
}

// Each case's name becomes part of a test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, NgspiceToleranceChoice,
    ::testing::Values(
        Choice{"NetlistSetsNone",
               listing("0.001", "7.000000"),
               {},
               {},
               {"reltol=0.000100", "trtol=1.000000"},
               "reltol 1e-04, trtol 1 (simhost's, the netlist sets none); abstol 1e-12, vntol "
               "1e-06, chgtol 1e-14 (ngspice's)"},
        // One tolerance of its own: the netlist chose, simhost adds nothing.
        Choice{"NetlistSetsReltol",
               listing("0.0001", "7.000000"),
               {"reltol"},
               {},
               {},
               "reltol 1e-04 (the netlist's); trtol 7, abstol 1e-12, vntol 1e-06, chgtol 1e-14 "
               "(ngspice's)"},
        // ngspice's own value, written out: still the netlist's choice.
        Choice{"NetlistSetsNgspicesDefault",
               listing("0.001", "7.000000"),
               {"trtol"},
               {},
               {},
               "reltol 0.001 (ngspice's); trtol 7 (the netlist's); abstol 1e-12, vntol 1e-06, "
               "chgtol 1e-14 (ngspice's)"},
        // Set in a file the netlist includes: only the value in force shows it.
        Choice{"IncludedFileSetsTrtol",
               listing("0.001", "3.000000"),
               {},
               {},
               {},
               "reltol 0.001 (ngspice's); trtol 3 (the netlist's); abstol 1e-12, vntol 1e-06, "
               "chgtol 1e-14 (ngspice's)"},
        Choice{"FlagOverTheNetlist",
               listing("0.0001", "7.000000"),
               {"reltol"},
               {{"reltol", 1e-6}},
               {"reltol=0.000001"},
               "reltol 1e-06 (--tolerance); trtol 7, abstol 1e-12, vntol 1e-06, chgtol 1e-14 "
               "(ngspice's)"},
        Choice{"FlagBesideSimhostsDefaults",
               listing("0.001", "7.000000"),
               {},
               {{"abstol", 1e-9}},
               {"reltol=0.000100", "trtol=1.000000", "abstol=0.000000"},
               "reltol 1e-04, trtol 1 (simhost's, the netlist sets none); abstol 1e-09 "
               "(--tolerance); vntol 1e-06, chgtol 1e-14 (ngspice's)"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(NgspiceTolerances, RefusesAnUnknownNameAndAValueThatIsNoPositiveNumber) {
    ToleranceSetting t;
    // The result is empty on success and holds the message on refusal; the setting comes back
    // through t, its name in lower case.
    ASSERT_FALSE(parse_tolerance("RELTOL=1e-5", t));
    EXPECT_EQ(t.name, "reltol");
    EXPECT_EQ(t.value, 1e-5);
    // In turn: no "=", a name outside the five, zero, negative, infinite, a SPICE suffix, and an
    // empty value. The suffix is refused here although a netlist card may write vntol=1u.
    for (const char* bad :
         {"reltol", "gmin=1e-12", "reltol=0", "reltol=-1", "reltol=inf", "reltol=1u", "reltol="}) {
        EXPECT_TRUE(parse_tolerance(bad, t)) << bad;
    }
    EXPECT_NE(parse_tolerance("gmin=1", t)->find("one of reltol, trtol, abstol, vntol, chgtol"),
              std::string::npos);
}

}  // namespace
}  // namespace simhost::ngspice
