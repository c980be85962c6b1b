// The gnuplot script never carries a file name that gnuplot could read as a
// command: quoting, refusal of what cannot be quoted, and absolute paths only.

#include "plot.h"

#include <gtest/gtest.h>

#include <string>

namespace simhost {
namespace {

TEST(GnuplotQuoting, DoublesSingleQuotesAndKeepsEverythingElse) {
    // Inside single quotes gnuplot expands nothing: no backslash escapes, no
    // backquote substitution, no macros; '' is the only sequence it reads.
    EXPECT_EQ(gnuplot_quoted("plain.png"), "'plain.png'");
    EXPECT_EQ(gnuplot_quoted("it's.png"), "'it''s.png'");
    EXPECT_EQ(gnuplot_quoted("''"), "''''''");
    EXPECT_EQ(gnuplot_quoted("a\\b `c` @d $e \"f\" ; g | h"), "'a\\b `c` @d $e \"f\" ; g | h'");
    EXPECT_EQ(gnuplot_quoted(""), "''");
}

TEST(GnuplotQuoting, RefusesControlCharacters) {
    // A line end would end the command and start another one.
    for (const char* text : {"a\nb", "a\rb", "a\tb", "\x1b[0m", "a\x7f"}) {
        EXPECT_FALSE(gnuplot_quoted(text)) << text;
    }
    EXPECT_TRUE(unplottable_path("a\nb.png"));
    EXPECT_FALSE(unplottable_path("a b'c;|d.png"));
}

PlotData small_plot() {
    PlotData p;
    p.trace.push_back({0.0, 1.0, 2.0, 3.0, 4.0, 0.5});
    p.zoom.push_back({0.0, 0.5, 1.0, 50.0, 1.0});
    p.carrier_peak = 50.0;
    return p;
}

TEST(GnuplotScript, NamesTheOutputOnlyThroughTheQuotedString) {
#if defined(_WIN32)
    const std::filesystem::path png = "C:\\tmp\\x'; system('calc'); '.png";
#else
    const std::filesystem::path png = "/tmp/x'; system('touch pwned'); '.png";
#endif
    const std::optional<std::string> script = gnuplot_script(small_plot(), png, "title'quote");
    ASSERT_TRUE(script);
    const std::string quoted = *gnuplot_quoted(png.string());
    EXPECT_NE(script->find("set output " + quoted + "\n"), std::string::npos);
    // The name appears nowhere else, and never unquoted.
    EXPECT_EQ(script->find(png.string()), std::string::npos);
    EXPECT_EQ(script->find(quoted, script->find(quoted) + 1), std::string::npos);
    EXPECT_NE(script->find("'title''quote'"), std::string::npos);
}

TEST(GnuplotScript, RefusesRelativeAndUnquotablePaths) {
    // A relative "|cmd" would be a pipe to a command in gnuplot's set output.
    EXPECT_FALSE(gnuplot_script(small_plot(), "|touch pwned", "t"));
    EXPECT_FALSE(gnuplot_script(small_plot(), "out.png", "t"));
#if !defined(_WIN32)
    EXPECT_FALSE(gnuplot_script(small_plot(), "/tmp/a\nb.png", "t"));
#endif
    EXPECT_FALSE(gnuplot_script(small_plot(), std::filesystem::absolute("x.png"), "line\nend"));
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
