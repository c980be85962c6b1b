// The gnuplot script never carries text that gnuplot could read as a
// command: the PNG's name and the title travel as lines of a datablock, what
// cannot be such a line is refused, and only absolute paths are written to.

#include "plot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostile_names.h"
#include "platform.h"
#include "run_program.h"

namespace simhost {
namespace {

using test::hostile_marker;
using test::hostile_names;
using test::unquotable_names;

TEST(GnuplotText, BlockHoldsEachLineAsItIs) {
    const std::vector<std::string> lines = {"it's.png", "a\\b `c` @d $e \"f\" ; g | h", "", "EOD"};
    EXPECT_EQ(gnuplot_text_block(lines),
              "$simhost_text << END_OF_SIMHOST_TEXT\n"
              "it's.png\n"
              "a\\b `c` @d $e \"f\" ; g | h\n"
              "\n"
              "EOD\n"
              "END_OF_SIMHOST_TEXT\n");
}

TEST(GnuplotText, RefusesControlCharactersAndTheBlocksEnd) {
    for (const test::HostileName& name : unquotable_names) {
        EXPECT_TRUE(gnuplot_text_fault(name.text)) << name.what;
        EXPECT_FALSE(gnuplot_text_block(std::vector<std::string>{"fine", name.text})) << name.what;
    }
    // gnuplot ends the block at a line that begins with its end marker.
    for (const char* text : {"END_OF_SIMHOST_TEXT", "END_OF_SIMHOST_TEXT; system('touch x')"}) {
        EXPECT_TRUE(gnuplot_text_fault(text)) << text;
        EXPECT_FALSE(gnuplot_text_block(std::vector<std::string>{text})) << text;
    }
    for (const test::HostileName& name : hostile_names) {
        EXPECT_FALSE(gnuplot_text_fault(name.text)) << name.what;
    }
    EXPECT_FALSE(gnuplot_text_fault(" END_OF_SIMHOST_TEXT"));
    EXPECT_TRUE(unplottable_path("a\nb.png"));
    EXPECT_FALSE(unplottable_path("a b'c;|d.png"));
}

TEST(GnuplotText, GnuplotReadsEveryLineBackExactly) {
    // gnuplot itself is the judge: it prints every line of the block into a
    // file, which must then hold exactly the texts, and none of the commands
    // in them may have run (they would leave their marker beside it).
    const std::optional<std::filesystem::path> gnuplot = platform::find_program("gnuplot");
    if (!gnuplot) GTEST_SKIP() << "gnuplot is not installed";
    const test::ScratchDirectory dir;
    // The scratch directory's name is the test's own, a plain one.
    ASSERT_EQ(dir.path().string().find('\''), std::string::npos);
    std::vector<std::string> texts;
    std::string expected;
    for (const test::HostileName& name : hostile_names) {
        texts.push_back(name.text);
        expected += std::string(name.text) + "\n";
    }
    const std::optional<std::string> block = gnuplot_text_block(texts);
    ASSERT_TRUE(block);
    std::string script = "cd '" + dir.path().string() + "'\n" + *block + "set print 'printed'\n";
    for (std::size_t i = 1; i <= texts.size(); ++i) {
        script += "print $simhost_text[" + std::to_string(i) + "]\n";
    }
    script += "set print\n";
    ASSERT_EQ(run_gnuplot(*gnuplot, script), "");
    EXPECT_EQ(test::read_file(dir.path() / "printed"), expected);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"printed"}) << hostile_marker;
}

PlotData small_plot() {
    PlotData p;
    p.trace.push_back({0.0, 1.0, 2.0, 3.0, 4.0, 0.5});
    p.zoom.push_back({0.0, 0.5, 1.0, 50.0, 1.0});
    p.carrier_peak = 50.0;
    return p;
}

TEST(GnuplotScript, NamesTheOutputAndTitleOnlyThroughTheTextBlock) {
#if defined(_WIN32)
    const std::filesystem::path png = "C:\\tmp\\x''; system('calc'); ''.png";
#else
    const std::filesystem::path png = "/tmp/x''; system('touch pwned'); ''.png";
#endif
    const std::optional<std::string> script = gnuplot_script(small_plot(), png, "title''quote");
    ASSERT_TRUE(script);
    const std::string block =
        *gnuplot_text_block(std::vector<std::string>{png.string(), "title''quote"});
    EXPECT_NE(script->find("\n" + block + "set output $simhost_text[1]\n"), std::string::npos);
    EXPECT_NE(script->find("\nset multiplot layout 4,1 title $simhost_text[2]\n"),
              std::string::npos);
    // The texts appear nowhere else.
    EXPECT_EQ(script->find(png.string(), script->find(png.string()) + 1), std::string::npos);
    EXPECT_EQ(script->find("title''quote", script->find("title''quote") + 1), std::string::npos);
}

TEST(GnuplotScript, RefusesRelativeAndUnpassablePaths) {
    // A relative "|cmd" would be a pipe to a command in gnuplot's set output.
    EXPECT_FALSE(gnuplot_script(small_plot(), "|touch pwned", "t"));
    EXPECT_FALSE(gnuplot_script(small_plot(), "out.png", "t"));
#if !defined(_WIN32)
    EXPECT_FALSE(gnuplot_script(small_plot(), "/tmp/a\nb.png", "t"));
#endif
    EXPECT_FALSE(gnuplot_script(small_plot(), std::filesystem::absolute("x.png"), "line\nend"));
    EXPECT_FALSE(gnuplot_script(small_plot(), std::filesystem::absolute("x.png"),
                                "END_OF_SIMHOST_TEXT\nsystem('touch pwned')"));
}

TEST(GnuplotScript, CarriesTheDataInline) {
    const std::optional<std::string> script =
        gnuplot_script(small_plot(), std::filesystem::absolute("x.png"), "t");
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("$trace << EOD\n0 1 2 3 4 0.5\nEOD\n"), std::string::npos);
    EXPECT_NE(script->find("$zoom << EOD\n0 0.5 1 50 1\nEOD\n"), std::string::npos);
    // Four panels.
    std::size_t plots = 0;
    for (std::size_t at = 0; (at = script->find("\nplot ", at)) != std::string::npos; ++at) {
        ++plots;
    }
    EXPECT_EQ(plots, 4u);
}

}  // namespace
}  // namespace simhost
