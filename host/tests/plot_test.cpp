// The gnuplot script never carries text that gnuplot could read as a
// command: the title and the marks' labels travel as lines of a datablock,
// what cannot be such a line is refused, and gnuplot is given no file name:
// the picture comes back on its standard output and is checked whole.

#include "files/plot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/platform.h"
#include "hostile_names.h"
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
    const platform::ChildRun run = platform::run_capturing(*gnuplot, {}, script, {});
    ASSERT_EQ(run.outcome, platform::ChildOutcome::exited) << run.error;
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::read_file(dir.path() / "printed"), expected);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"printed"}) << hostile_marker;
}

// Two trace points over 1 ms and a zoom of two steps late in a long run:
// 16 s and 16 s + 2^-20 s, so that the zoom's time in microseconds after its
// start is exactly 0 and 10^6 * 2^-20 = 0.95367431640625.
PlotData small_plot() {
    PlotData p;
    p.trace.push_back({0.0, 1.0, 2.0, 3.0, 4.0, 0.5});
    p.trace.push_back({1e-3, 1.0, 2.0, 3.0, 4.0, 0.5});
    p.zoom.push_back({16.0, 0.5, 1.0, 50.0, 1.0});
    p.zoom.push_back({16.0 + 0x1p-20, 0.5, 2.0, 0.0, 1.0});
    p.carrier_peak = 50.0;
    return p;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST(GnuplotScript, PassesTheTitleAndTheMarksOnlyThroughTheTextBlock) {
    const PlotText text{"title''quote", {{0.5e-3, "R 24'' ohm"}}};
    const std::optional<std::string> script =
        gnuplot_script(small_plot(), text, PictureFormat::png);
    ASSERT_TRUE(script);
    const std::string block =
        *gnuplot_text_block(std::vector<std::string>{"title''quote", "R 24'' ohm"});
    EXPECT_NE(script->find("\n" + block), std::string::npos);
    EXPECT_NE(script->find("\nset multiplot layout 4,1 title $simhost_text[1]\n"),
              std::string::npos);
    EXPECT_NE(script->find("\nset label $simhost_text[2] at 0.5, graph 0.96"), std::string::npos);
    EXPECT_EQ(count_of(*script, "title''quote"), 1u);
    EXPECT_EQ(count_of(*script, "R 24'' ohm"), 1u);
    // No file name at all: the picture goes to standard output.
    EXPECT_NE(script->find("\nset output\n"), std::string::npos);
    EXPECT_EQ(script->find("set output $"), std::string::npos);
    EXPECT_EQ(script->find("set output '"), std::string::npos);
}

TEST(GnuplotScript, RefusesTextsThatCannotBeDatablockLines) {
    EXPECT_FALSE(gnuplot_script(small_plot(), {"line\nend", {}}, PictureFormat::png));
    EXPECT_FALSE(gnuplot_script(small_plot(), {"t", {{0.0, "END_OF_SIMHOST_TEXT\nsystem('x')"}}},
                                PictureFormat::png));
}

TEST(GnuplotScript, CarriesTheDataInlineWithTheZoomInMicrosecondsFromItsStart) {
    const std::optional<std::string> script =
        gnuplot_script(small_plot(), {"t", {}}, PictureFormat::png);
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("$trace << EOD\n0 1 2 3 4 0.5\n1 1 2 3 4 0.5\nEOD\n"),
              std::string::npos);
    EXPECT_NE(script->find("$zoom << EOD\n0 0.5 1 50 1\n0.95367431640625 0.5 2 nan 1\nEOD\n"),
              std::string::npos);
    EXPECT_NE(script->find("time in us after 16 s"), std::string::npos);
    EXPECT_EQ(count_of(*script, "\nplot "), 4u);

    // The default run's zoom starts at step 184900 of 1e-6 s, the double
    // 0.18489999999999998 (184900 x 1e-6 rounded once); the caption says
    // the time it stands for.
    PlotData late = small_plot();
    late.zoom[0].t = 184900 * 1e-6;
    late.zoom[1].t = 184901 * 1e-6;
    const std::optional<std::string> caption = gnuplot_script(late, {"t", {}}, PictureFormat::png);
    ASSERT_TRUE(caption);
    EXPECT_NE(caption->find("time in us after 0.1849 s'"), std::string::npos);
}

TEST(GnuplotScript, DrawsADivergedRunUpToItsDivergenceAndMarksIt) {
    // Three trace points at 0, 1 and 2 ms, the last one beyond all range: a
    // divergence at 1.5 ms leaves the first two, and the axis runs to 1.5 ms
    // plus a tenth of the 1.5 ms before it, 1.65 ms.
    PlotData p = small_plot();
    p.trace.push_back({2e-3, 1e307, 1e307, 1e307, 1e307, 1e307});
    PlotText text{"t", {}};
    text.divergence_time = 1.5e-3;
    const std::optional<std::string> script = gnuplot_script(p, text, PictureFormat::png);
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("$trace << EOD\n0 1 2 3 4 0.5\n1 1 2 3 4 0.5\nEOD\n"),
              std::string::npos);
    EXPECT_EQ(script->find("1e+307"), std::string::npos);
    EXPECT_NE(script->find("set xrange [0:1.65"), std::string::npos);
    EXPECT_NE(script->find("set label 'diverged at t = 0.0015 s' at 1.5, graph 0.5"),
              std::string::npos);
    // The zoom's axis is its own again.
    EXPECT_NE(script->find("set xrange [*:*]\nset autoscale xfix\n"), std::string::npos);
    // A run that did not diverge keeps every point and the run's own axis.
    const std::optional<std::string> whole = gnuplot_script(p, {"t", {}}, PictureFormat::png);
    ASSERT_TRUE(whole);
    EXPECT_NE(whole->find("\n2 1e+307"), std::string::npos);
    EXPECT_EQ(whole->find("diverged"), std::string::npos);
}

TEST(GnuplotScript, MarksOnlyTheStepsInsideTheRun) {
    const PlotText text{"t", {{0.25e-3, "R 24 ohm"}, {2e-3, "Vdc 380 V"}, {-1.0, "R 10 ohm"}}};
    const std::optional<std::string> script =
        gnuplot_script(small_plot(), text, PictureFormat::png);
    ASSERT_TRUE(script);
    EXPECT_EQ(count_of(*script, "set arrow from"), 1u);
    EXPECT_NE(script->find("set arrow from 0.25, graph 0 to 0.25, graph 1"), std::string::npos);
    EXPECT_NE(script->find("set label $simhost_text[2] at 0.25,"), std::string::npos);
}

TEST(GnuplotScript, DrawsTheCurrentReferenceUnderTheInductorCurrent) {
    const std::optional<std::string> script =
        gnuplot_script(small_plot(), {"t", {}}, PictureFormat::png);
    ASSERT_TRUE(script);
    const std::size_t panel = script->find("Inductor current");
    ASSERT_NE(panel, std::string::npos);
    const std::size_t reference = script->find("using 1:5", panel);
    const std::size_t current = script->find("using 1:4", panel);
    ASSERT_NE(reference, std::string::npos);
    ASSERT_NE(current, std::string::npos);
    EXPECT_LT(reference, current);
}

// small_plot's bus is the same at both points: no vdc column, no vdc line.
TEST(GnuplotScript, DrawsTheBusOnTheRightAxisOnlyWhereItMoves) {
    const std::optional<std::string> steady =
        gnuplot_script(small_plot(), {"t", {}}, PictureFormat::png);
    ASSERT_TRUE(steady);
    EXPECT_EQ(steady->find("vdc"), std::string::npos);

    PlotData sagging = small_plot();
    sagging.trace[0].vdc = 400.0;
    sagging.trace[1].vdc = 390.0;
    const std::optional<std::string> script =
        gnuplot_script(sagging, {"t", {}}, PictureFormat::png);
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("$trace << EOD\n0 1 2 3 4 0.5 400\n1 1 2 3 4 0.5 390\nEOD\n"),
              std::string::npos);
    // 390 to 400 V and a tenth of that beyond each end.
    EXPECT_NE(script->find("set y2range [389:401]"), std::string::npos);
    EXPECT_NE(script->find("using 1:7 axes x1y2"), std::string::npos);
    EXPECT_EQ(count_of(*script, "\nplot "), 4u);
}

TEST(PictureFormat, FollowsTheExtension) {
    struct Case {
        const char* name;
        std::optional<PictureFormat> format;
    };
    for (const Case& c :
         {Case{"a.png", PictureFormat::png}, Case{"dir.svg/A.PNG", PictureFormat::png},
          Case{"x.svg", PictureFormat::svg}, Case{"x.Svg", PictureFormat::svg},
          Case{"run.html", PictureFormat::html}, Case{"RUN.HTM", PictureFormat::html},
          Case{"x.pdf", std::nullopt}, Case{"x", std::nullopt}, Case{"x.png.txt", std::nullopt},
          Case{".png", std::nullopt}}) {
        EXPECT_EQ(picture_format_of(c.name), c.format) << c.name;
    }
    const std::optional<std::string> svg =
        gnuplot_script(small_plot(), {"t", {}}, PictureFormat::svg);
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->rfind("set terminal svg ", 0), 0u);
    const std::optional<std::string> png =
        gnuplot_script(small_plot(), {"t", {}}, PictureFormat::png);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->rfind("set terminal pngcairo ", 0), 0u);
}

// The smallest PNG layout: signature, one chunk, IEND with its fixed CRC
// (0xAE426082, the CRC-32 of the four bytes "IEND").
std::string png_bytes() {
    return std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\0IDAT\x35\xaf\x06\x1e", 12) +
           std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
}

TEST(CompletePicture, NeedsEverythingFromTheSignatureToTheEndChunk) {
    const std::string png = png_bytes();
    EXPECT_TRUE(is_complete_picture(png, PictureFormat::png));
    EXPECT_FALSE(is_complete_picture(png.substr(0, png.size() - 1), PictureFormat::png));
    EXPECT_FALSE(is_complete_picture(png.substr(1), PictureFormat::png));
    EXPECT_FALSE(is_complete_picture("", PictureFormat::png));
    EXPECT_FALSE(is_complete_picture(png, PictureFormat::svg));
    const std::string svg = "<?xml version=\"1.0\"?>\n<svg width=\"1\">\n</svg>\n\n";
    EXPECT_TRUE(is_complete_picture(svg, PictureFormat::svg));
    EXPECT_FALSE(is_complete_picture(svg.substr(0, svg.size() - 4), PictureFormat::svg));
    EXPECT_FALSE(is_complete_picture(svg, PictureFormat::png));
}

// Where this build's users get gnuplot: the Windows builds name no Debian
// command.
TEST(DrawPicture, SaysWhereThisPlatformGetsGnuplot) {
    const std::string message = gnuplot_not_found();
    EXPECT_EQ(message.rfind("--plot needs gnuplot, which is not on PATH (", 0), 0u) << message;
#if defined(_WIN32)
    EXPECT_EQ(message.find("apt-get"), std::string::npos) << message;
    EXPECT_EQ(message.find("Debian"), std::string::npos) << message;
    EXPECT_NE(message.find("gnuplot for Windows"), std::string::npos) << message;
#else
    EXPECT_NE(message.find("(Debian: apt-get install gnuplot-nox)"), std::string::npos) << message;
#endif
}

TEST(DrawPicture, GivesAWholePictureOfEachFormat) {
    const std::optional<std::filesystem::path> gnuplot = platform::find_program("gnuplot");
    if (!gnuplot) GTEST_SKIP() << "gnuplot is not installed";
    for (PictureFormat format : {PictureFormat::png, PictureFormat::svg}) {
        const Drawing d = draw_picture(
            *gnuplot, *gnuplot_script(small_plot(), {"t", {{0.5e-3, "R 1 ohm"}}}, format), format,
            {});
        EXPECT_EQ(d.error, "");
        EXPECT_FALSE(d.cancelled);
        EXPECT_TRUE(is_complete_picture(d.picture, format));
        // A browser shows the SVG under simhost's name, not gnuplot's.
        if (format == PictureFormat::svg) {
            EXPECT_NE(d.picture.find("<title>simhost</title>"), std::string::npos) << d.picture;
        }
    }
}

TEST(DrawPicture, ReportsGnuplotsOwnReasonInOneLine) {
    const std::optional<std::filesystem::path> gnuplot = platform::find_program("gnuplot");
    if (!gnuplot) GTEST_SKIP() << "gnuplot is not installed";
    const Drawing d = draw_picture(*gnuplot, "set terminal pngcairo\nset output\nplot nosuch(x)\n",
                                   PictureFormat::png, {});
    EXPECT_EQ(d.picture, "");
    EXPECT_EQ(d.error, "gnuplot failed (exit status 1): line 0: undefined function: nosuch");
}

TEST(DrawPicture, StopsWhenCancelled) {
    const std::optional<std::filesystem::path> gnuplot = platform::find_program("gnuplot");
    if (!gnuplot) GTEST_SKIP() << "gnuplot is not installed";
    Cancellation cancel;
    cancel.request(2);
    // A script that would never end on its own.
    const Drawing d = draw_picture(*gnuplot, "while (1) { }\n", PictureFormat::png, cancel);
    EXPECT_TRUE(d.cancelled);
    EXPECT_EQ(d.picture, "");
}

}  // namespace
}  // namespace simhost
