// simhost's CSV for representative runs, held byte for byte against the
// SHA-256 digests recorded in recorded_runs.txt. Those digests are the
// reference for "the same flags give the same file": a change to the engine
// (its plant, bridge, events or observers) that moves one bit of one row
// fails here, and the failure says where the CSV first changed. Every event
// and input row of these runs falls on an exact step (150000 * 1e-6 ==
// 0.15, ...), so the rule that places events between steps does not enter
// them. A deliberate change rewrites the file:
// cmake --build --preset linux --target recorded_runs_digests

#include "recorded_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sha256.h"

namespace simhost {
namespace {

using test::Recording;

const std::map<std::string, Recording>& recordings() {
    static const std::map<std::string, Recording> all = [] {
        Made<std::map<std::string, Recording>> read = test::read_recordings(RECORDED_RUNS_FILE);
        EXPECT_EQ(read.reason(), "");
        return read ? std::move(*read) : std::map<std::string, Recording>{};
    }();
    return all;
}

class RecordedRuns : public ::testing::TestWithParam<test::RecordedRun> {};

TEST_P(RecordedRuns, WriteTheRecordedCsvByteForByte) {
    const auto recorded = recordings().find(GetParam().name);
    ASSERT_NE(recorded, recordings().end()) << "no recording of this run in " RECORDED_RUNS_FILE;
    const test::ScratchDirectory dir;
    std::string csv;
    const test::ProgramResult r = test::run_recorded(GetParam(), dir.path(), csv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(test::csv_digest(csv), recorded->second.sha256)
        << test::what_changed(recorded->second, csv);
}

INSTANTIATE_TEST_SUITE_P(, RecordedRuns, ::testing::ValuesIn(test::recorded_runs()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// x86 writes the NaN of 0 * inf as "-nan", ARM as "nan": one value to a
// recording. A field that only holds the letters ("-nano", "x-nan") and an
// infinity keep their bytes.
TEST(RecordedDigest, TakesANaNOfEitherSignAsOneAndKeepsEveryOtherByte) {
    EXPECT_EQ(test::nan_as_one("uk,ui\n-nan,-nan\n-nan,1\n0,-nan"), "uk,ui\nnan,nan\nnan,1\n0,nan");
    EXPECT_EQ(test::nan_as_one("-nan"), "nan");
    EXPECT_EQ(test::nan_as_one("a\n-inf,-nano,x-nan,-0\n"), "a\n-inf,-nano,x-nan,-0\n");
    EXPECT_EQ(test::csv_digest("t,uk\n0,-nan\n"), test::csv_digest("t,uk\n0,nan\n"));
    EXPECT_NE(test::csv_digest("t,uk\n0,-nan\n"), test::csv_digest("t,uk\n0,-inf\n"));
    EXPECT_EQ(test::csv_digest("t,uk\n0,1\n"), test::sha256_hex("t,uk\n0,1\n"));
}

TEST(RecordingsFile, HoldsEveryRunAndNoOther) {
    std::vector<std::string> runs;
    for (const test::RecordedRun& run : test::recorded_runs()) runs.push_back(run.name);
    std::vector<std::string> recorded;
    for (const auto& [name, r] : recordings()) recorded.push_back(name);
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(recorded, runs);
}

// Ten rows in blocks of four: the recording keeps rows 1, 5 and 9 whole.
constexpr const char* header = "time,vc,iL\n";
const std::vector<std::string> fixture_rows{"0,1,2", "1,1.5,2.5", "2,2,3", "3,2.5,3.5",
                                            "4,3,4", "5,3.5,4.5", "6,4,5", "7,4.5,5.5",
                                            "8,5,6", "9,5.5,6.5"};

std::string csv_of(const std::vector<std::string>& rows, const char* head = header) {
    std::string csv = head;
    for (const std::string& row : rows) csv += row + "\n";
    return csv;
}

// The fixture's rows with row `number` (from 1) replaced.
std::vector<std::string> with(std::vector<std::string> rows, std::size_t number,
                              const std::string& row) {
    rows[number - 1] = row;
    return rows;
}

struct ChangedCsv {
    const char* name;
    std::string csv;
    const char* said;
};

class WhatChanged : public ::testing::TestWithParam<ChangedCsv> {};

TEST_P(WhatChanged, NamesWhereTheCsvFirstDiffersWithBothValues) {
    const std::string reference = csv_of(fixture_rows);
    const Recording recorded = test::record(reference, 4);
    ASSERT_EQ(recorded.blocks.size(), 3u);
    // The recording read back is the one written.
    const auto read = [&] {
        const test::ScratchDirectory dir;
        test::write_file(dir.path() / "r.txt", test::recordings_text({{"Fixture", recorded}}));
        return test::read_recordings(dir.path() / "r.txt");
    }();
    ASSERT_EQ(read.reason(), "");
    ASSERT_EQ(read->count("Fixture"), 1u);
    EXPECT_EQ(test::what_changed(read->at("Fixture"), GetParam().csv), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(
    , WhatChanged,
    ::testing::Values(
        // The first row of a block: that row, exactly.
        ChangedCsv{"AValueInABlocksFirstRow", csv_of(with(fixture_rows, 5, "4,3,4.25")),
                   "row 5 (time 4), column iL: recorded '4', now '4.25'"},
        // Within a block: the rows it lies between.
        ChangedCsv{"AValueWithinABlock", csv_of(with(fixture_rows, 6, "5,3.75,4.5")),
                   "the first difference is in rows 6 to 8 (row 5 is as recorded)"},
        // ... and the next recorded row it carried on to.
        ChangedCsv{"AValueWithinABlockAndLater",
                   csv_of(with(with(fixture_rows, 6, "5,3.75,4.5"), 9, "8,5.5,6")),
                   "the first difference is in rows 6 to 8 (row 5 is as recorded); row 9 (time "
                   "8), column vc: recorded '5', now '5.5'"},
        ChangedCsv{"AMissingColumn", csv_of(with(fixture_rows, 1, "0,1")),
                   "row 1 (time 0), column iL: recorded '2', now nothing"},
        ChangedCsv{"RowsMissingAtTheEnd", csv_of({fixture_rows.begin(), fixture_rows.begin() + 8}),
                   "8 rows, recorded 10; the CSV ends after row 8, the rows before are as "
                   "recorded"},
        ChangedCsv{"ARowMore", csv_of([] {
                       std::vector<std::string> rows = fixture_rows;
                       rows.push_back("10,6,7");
                       return rows;
                   }()),
                   "11 rows, recorded 10; the recorded rows are the same, row 11 is new: "
                   "'10,6,7'"},
        ChangedCsv{"ARenamedColumn", csv_of(fixture_rows, "time,vc,i_L\n"),
                   "the header differs: recorded 'time,vc,iL', now 'time,vc,i_L'"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The digest itself, against the examples of FIPS 180-2 (appendix B): one
// block, two blocks of padding, and the empty message.
TEST(Sha256, GivesTheStandardsDigests) {
    EXPECT_EQ(test::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(test::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(test::sha256_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace simhost
