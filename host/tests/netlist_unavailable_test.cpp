// A build without ngspice (the Windows ones) still takes --netlist and says
// in one line that it cannot run it, writing nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "run_program.h"

namespace simhost {
namespace {

TEST(SimhostWithoutNgspice, SaysNetlistIsNotAvailableInOneLine) {
    test::ScratchDirectory dir;
    test::write_file(dir.path() / "inverter.cir", "* t\nVbridge br 0 external\n.end\n");
    const test::ProgramResult r = test::run_program(
        SIMHOST_PROGRAM, {"--netlist", "inverter.cir", "--output-file", "o.csv"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("--netlist is not available in this build"), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"inverter.cir"});
}

}  // namespace
}  // namespace simhost
