// The input-file reader's acceptance and its line:column messages, and the
// writer's shortest round-trip numbers.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "files/csv_reader.h"
#include "files/csv_writer.h"
#include "run_program.h"

#if defined(__linux__)
#  include <sys/stat.h>
#  include <sys/sysmacros.h>

#  include <cerrno>
#  include <cstring>
#  include <filesystem>
#endif

namespace simhost {
namespace {

// A file of two rows, its second row's time and inputs.
struct GoodFile {
    const char* name;
    const char* text;
    InputRow second;
};

class InputFileRows : public ::testing::TestWithParam<GoodFile> {};

TEST_P(InputFileRows, AreReadWithTheirValues) {
    const InputFileResult r = parse_input_file(GetParam().text);
    ASSERT_FALSE(r.error) << r.error->message;
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.first_row_line, 2u);
    const InputRow& row = r.rows[1];
    const InputRow& expected = GetParam().second;
    EXPECT_EQ(row.time, expected.time);
    EXPECT_EQ(row.fr, expected.fr);
    EXPECT_EQ(row.vref, expected.vref);
    EXPECT_EQ(row.iL, expected.iL);
    EXPECT_EQ(row.vdc, expected.vdc);
    EXPECT_EQ(row.vc, expected.vc);
}

INSTANTIATE_TEST_SUITE_P(
    , InputFileRows,
    ::testing::Values(GoodFile{"OfInputs",
                               "time,fr,vref,iL,vdc,vc\n"
                               "0,50,0,0,400,0\n"
                               "1e-6,50,0.0977,-1.5,400,2.25\n",
                               {1e-6, 50.0, 0.0977, -1.5, 400.0, 2.25}},
                      // A row as simhost writes it: time, the five inputs, the
                      // six outputs; the time and the inputs are taken.
                      GoodFile{"OfSimhostsOwnOutput",
                               "time,fr,vref,iL,vdc,vc,uk,ui,rd,e,contador,muestra\n"
                               "0,50,0,0,400,0,0,0,0,0,1,0\n"
                               "1e-5,50,0.977,-1.5,400,2.25,0.1,0.2,0.3,0.4,11,50\n",
                               {1e-5, 50.0, 0.977, -1.5, 400.0, 2.25}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(InputFile, ToleratesBomCrlfBlanksAndNoFinalLineEnd) {
    const InputFileResult r = parse_input_file(
        "\xEF\xBB\xBFtime, fr ,vref,iL,vdc,vc\r\n"
        "\r\n"
        " 0 ,\t50,+1,-0,inf,nan\r\n"
        "\n"
        "0.5,50,1,2,3,4");
    ASSERT_FALSE(r.error) << r.error->message;
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.first_row_line, 3u);
    EXPECT_EQ(r.rows[0].vref, 1.0);
    EXPECT_TRUE(std::signbit(r.rows[0].iL));
    EXPECT_EQ(r.rows[0].vdc, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(r.rows[0].vc));
    EXPECT_EQ(r.rows[1].vc, 4.0);
}

struct BadFile {
    const char* name;
    const char* text;
    std::size_t line;
    std::size_t column;
    const char* message;  // a part of the message
};

class BadInputFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadInputFile, IsRejectedWithLineAndColumn) {
    const BadFile& c = GetParam();
    const InputFileResult r = parse_input_file(c.text);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(r.error->line, c.line);
    EXPECT_EQ(r.error->column, c.column);
    EXPECT_NE(r.error->message.find(c.message), std::string::npos) << r.error->message;
}

// Columns count bytes from 1; "time,fr,vref" puts vref at column 9.
INSTANTIATE_TEST_SUITE_P(
    , BadInputFile,
    ::testing::Values(
        BadFile{"Empty", "", 1, 1, "no header"},
        BadFile{"OnlyBlankLines", "\n \n", 3, 1, "no header"},
        BadFile{"WrongColumnName", "time,fr,vr,iL,vdc,vc\n0,1,2,3,4,5\n", 1, 9,
                "expected column vref, found \"vr\""},
        BadFile{"NamesOutOfCase", "time,fr,vref,il,vdc,vc\n", 1, 14, "expected column iL"},
        BadFile{"HeaderTooShort", "time,fr,vref,iL,vdc\n", 1, 20, "header ends after vdc"},
        BadFile{"HeaderTooLong", "time,fr,vref,iL,vdc,vc,x\n", 1, 24, "more than 6 columns"},
        BadFile{"NoRows", "time,fr,vref,iL,vdc,vc\n", 2, 1, "no data rows"},
        // Twelve columns are read as simhost's output header.
        BadFile{"OutputHeaderMisspelt", "time,fr,vref,iL,vdc,vc,uk,ui,rd,e,contador,x\n", 1, 44,
                "expected column muestra, found \"x\""},
        BadFile{"OutputHeaderWithInputRows",
                "time,fr,vref,iL,vdc,vc,uk,ui,rd,e,contador,muestra\n0,50,0,0,400,0\n", 2, 15,
                "row has 6 fields; expected 12"},
        // Without a final line end the text ends on its last line, after
        // its last byte: a 22-byte header puts the end at column 23.
        BadFile{"NoRowsNorFinalLineEnd", "time,fr,vref,iL,vdc,vc", 1, 23, "no data rows"},
        BadFile{"BlankLinesNoFinalLineEnd", "\n  ", 2, 3, "no header"},
        BadFile{"OnlyABom", "\xEF\xBB\xBF", 1, 4, "no header"},
        BadFile{"NotANumber", "time,fr,vref,iL,vdc,vc\n0,50,abc,0,400,0\n", 2, 6,
                "expected a number for vref, found \"abc\""},
        BadFile{"NumberWithTrailingText", "time,fr,vref,iL,vdc,vc\n0,50,1.5V,0,400,0\n", 2, 6,
                "found \"1.5V\""},
        BadFile{"EmptyField", "time,fr,vref,iL,vdc,vc\n0,50,,0,400,0\n", 2, 6, "empty field"},
        BadFile{"ControlCharacterShownEscaped", "time,fr,vref,iL,vdc,vc\n0,5\x01,0,0,400,0\n", 2, 3,
                "\"5\\x01\""},
        BadFile{"TooFewFields", "time,fr,vref,iL,vdc,vc\n0,50,0,0,400\n", 2, 13,
                "row has 5 fields; expected 6"},
        BadFile{"TooManyFields", "time,fr,vref,iL,vdc,vc\n0,50,0,0,400,0,7\n", 2, 16,
                "more than 6 fields"},
        BadFile{"TrailingComma", "time,fr,vref,iL,vdc,vc\n0,50,0,0,400,0,\n", 2, 16,
                "more than 6 fields"},
        BadFile{"OutOfRange", "time,fr,vref,iL,vdc,vc\n0,1e999,0,0,400,0\n", 2, 3,
                "expected a number for fr"},
        BadFile{"DoubleSign", "time,fr,vref,iL,vdc,vc\n0,+-5,0,0,400,0\n", 2, 3,
                "expected a number for fr"},
        BadFile{"TimeNotIncreasing",
                "time,fr,vref,iL,vdc,vc\n0,50,0,0,400,0\n1e-3,50,0,0,400,0\n1e-3,50,0,0,400,0\n", 4,
                1, "time 0.001 is not after the previous row's 0.001"},
        BadFile{"TimeGoingBack", "time,fr,vref,iL,vdc,vc\n1,50,0,0,400,0\n\n  0.5,50,0,0,400,0\n",
                4, 3, "not after"},
        BadFile{"InfiniteTime", "time,fr,vref,iL,vdc,vc\ninf,50,0,0,400,0\n", 2, 1,
                "time must be a finite"},
        BadFile{"NanTime", "time,fr,vref,iL,vdc,vc\nnan,50,0,0,400,0\n", 2, 1,
                "time must be a finite"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(InputFile, BomDoesNotShiftTheFirstLinesColumns) {
    const InputFileResult r = parse_input_file("\xEF\xBB\xBFtime,fx,vref,iL,vdc,vc\n");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->line, 1u);
    EXPECT_EQ(r.error->column, 9u);  // 3 bytes of BOM, then "time," and "fx" at 6
}

// Doubles whose shortest text is easy to get wrong: ties, the subnormal
// range, the extremes, negative zero, and values from the time grid.
const double tricky_values[] = {0.0,
                                -0.0,
                                0.1,
                                1.0 / 3.0,
                                -2.0 / 3.0,
                                9.999999999999999e-06,  // 10 * 1e-6 as the time loop computes it
                                1e23,
                                5e-324,
                                2.2250738585072014e-308,
                                2.225073858507201e-308,
                                1.7976931348623157e308,
                                -1.7976931348623157e308,
                                123456789012345680.0,
                                0.30000000000000004,
                                50.0,
                                311.0 * 0.9961,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};

TEST(CsvRoundTrip, ValuesReadBackEqualTheDoublesWritten) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        CsvWriter writer(file);
        constexpr std::string_view header[] = {"a", "b"};
        writer.write_header(header);
        for (double v : tricky_values) {
            const double row[2] = {v, -v};
            writer.write_row(row);
        }
        ASSERT_EQ(writer.finish(), "");
    }
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);

    constexpr std::string_view header[] = {"a", "b"};
    const NumericTableResult r = parse_numeric_csv(text, header);
    ASSERT_FALSE(r.error) << r.error->message;
    ASSERT_EQ(r.table.rows(), std::size(tricky_values));
    for (std::size_t i = 0; i < std::size(tricky_values); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(r.table.values[2 * i]),
                  std::bit_cast<std::uint64_t>(tricky_values[i]))
            << tricky_values[i];
        EXPECT_EQ(std::bit_cast<std::uint64_t>(r.table.values[2 * i + 1]),
                  std::bit_cast<std::uint64_t>(-tricky_values[i]));
    }
}

TEST(CsvRoundTrip, TextIsTheShortestThatReadsBack) {
    // Known shortest forms, from the definition: the fewest significant
    // digits that round to the same double.
    EXPECT_EQ(shortest_text(0.1), "0.1");
    EXPECT_EQ(shortest_text(1e-6), "1e-06");
    EXPECT_EQ(shortest_text(10 * 1e-6), "9.999999999999999e-06");
    EXPECT_EQ(shortest_text(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(shortest_text(5e-324), "5e-324");
    EXPECT_EQ(shortest_text(50.0), "50");
    EXPECT_EQ(shortest_text(-0.0), "-0");
}

TEST(MessageText, WritesNumbersAsAUserWritesThem) {
    // The shortest text that reads back, its exponent unpadded.
    EXPECT_EQ(message_number(1e-4), "1e-4");
    EXPECT_EQ(message_number(-1e-6), "-1e-6");
    EXPECT_EQ(message_number(6e-5), "6e-5");
    EXPECT_EQ(message_number(3.11e8), "3.11e8");
    EXPECT_EQ(message_number(1e300), "1e300");
    EXPECT_EQ(message_number(4.656612873077393e-14), "4.656612873077393e-14");
    EXPECT_EQ(message_number(0.05), "0.05");
    // A step's time n x dt as the time it stands for.
    EXPECT_EQ(time_text(1602559 * 1e-6), "1.602559");
    EXPECT_EQ(time_text(753 * 1e-6), "0.000753");
    EXPECT_EQ(count_of(1, "row", "rows"), "1 row");
    EXPECT_EQ(count_of(0, "row", "rows"), "0 rows");
}

TEST(MessageText, WritesShortFiguresAsPrintfsGOrFixedWhileShort) {
    // C's %.Ng: N significant digits, trailing zeros dropped; the exponent
    // form (at least two exponent digits, with its sign) once the exponent
    // is below -4 or at least N. fixed_text: %.Nf below 1e6 in magnitude,
    // else %.Ng.
    struct Case {
        std::string (*text_of)(double, int);
        double value;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {g_text, 12.3456789, 6, "12.3457"},  // a title's 12.3456789 mH, rounded half up
        {g_text, 560.0, 6, "560"},           // a component value as given
        {g_text, 0.001, 6, "0.001"},         // a tic, exponent -3: plain
        {g_text, 1e-5, 6, "1e-05"},          // exponent -5: the exponent form, padded
        {g_text, 100000.0, 6, "100000"},     // exponent 5 < 6: plain
        {g_text, 1e6, 6, "1e+06"},           // exponent 6: the exponent form
        {g_text, 0.0199999999, 6, "0.02"},   // the time a run stopped at, to 6 digits
        {g_text, -0.0, 6, "-0"},
        {g_text, 3.3e-15, 2, "3.3e-15"},  // how far apart ngspice's time points were
        {g_text, 0.000123456, 2, "0.00012"},
        {fixed_text, 0.99589, 4, "0.9959"},  // an amplitude ratio
        {fixed_text, 11.166, 2, "11.17"},    // a phase lag
        {fixed_text, -0.5, 2, "-0.50"},
        {fixed_text, 123456.0, 4, "123456.0000"},
        {fixed_text, 1234567.0, 4, "1.235e+06"},                // not 1234567.0000
        {fixed_text, 1.9316701144830492e291, 4, "1.932e+291"},  // not 292 digits
        {fixed_text, std::numeric_limits<double>::quiet_NaN(), 4, "nan"},
        {fixed_text, std::numeric_limits<double>::infinity(), 4, "inf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text_of(c.value, c.digits), c.text) << c.value << " to " << c.digits;
    }
}

TEST(NumberRule, PositiveFiniteIsAboveZeroAndNeitherInfiniteNorNan) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double v : {1.0, 5e-324, 1e-6, std::numeric_limits<double>::max()}) {
        EXPECT_TRUE(positive_finite(v)) << v;
    }
    for (double v : {0.0, -0.0, -1e-6, -5e-324, inf, -inf, nan}) {
        EXPECT_FALSE(positive_finite(v)) << v;
    }
}

#if defined(__linux__)
TEST(CsvWriter, ReportsAWriteErrorInsteadOfLosingRows) {
    // A full device (character device 1:7, as /dev/full) accepts the open and
    // fails every write with ENOSPC. It is made in the test's own folder,
    // never taken from the machine's /dev, and only where the test may (root,
    // and a file system that honours device nodes). Opened for update, which
    // neither creates nor truncates.
    const test::ScratchDirectory dir;
    const std::filesystem::path device = dir.path() / "full";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make a device node (" << std::strerror(errno) << ")";
    }
    std::FILE* full = std::fopen(device.c_str(), "r+b");
    if (!full) {
        GTEST_SKIP() << "the device node made here cannot be opened (" << std::strerror(errno)
                     << ")";
    }
    CsvWriter writer(full);
    const double row[3] = {1.0, 2.0, 3.0};
    for (int i = 0; i < 100000; ++i) writer.write_row(row);  // more than one buffer
    EXPECT_NE(writer.finish().find("No space left on device"), std::string::npos);
    std::fclose(full);
}
#endif

}  // namespace
}  // namespace simhost
