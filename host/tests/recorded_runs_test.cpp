// simhost's CSV for representative runs, held byte for byte against
// recorded SHA-256 digests. Those digests are the reference for "the same
// flags give the same file": a change to the engine (its plant, bridge,
// events or observers) that moves one bit of one row fails here. Every event and input row of
// these runs falls on an exact step (150000 * 1e-6 == 0.15, ...), so the
// rule that places events between steps does not enter them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "sha256.h"

namespace simhost {
namespace {

using test::ProgramResult;
using test::ScratchDirectory;

// Inputs held from exact steps of 1 us, one of them changing the frequency.
constexpr const char* replay_input =
    "time,fr,vref,iL,vdc,vc\n"
    "0,50,0,0,400,0\n"
    "0.0005,50,100,1.5,400,50\n"
    "0.00125,50,-80,-2,380,-40\n"
    "0.0015,60,155.5,2,400,100\n";

struct RecordedRun {
    const char* name;
    std::vector<std::string> flags;
    const char* sha256;  // of the CSV, recorded before the engine was recomposed
};

class RecordedRuns : public ::testing::TestWithParam<RecordedRun> {};

TEST_P(RecordedRuns, WriteTheRecordedCsvByteForByte) {
    ScratchDirectory dir;
    test::write_file(dir.path() / "replay.csv", replay_input);
    std::vector<std::string> args = GetParam().flags;
    args.insert(args.end(), {"--output-file", "run.csv"});
    const ProgramResult r = test::run_program(SIMHOST_PROGRAM, args, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(test::sha256_hex(test::read_file(dir.path() / "run.csv")), GetParam().sha256);
}

INSTANTIATE_TEST_SUITE_P(
    , RecordedRuns,
    ::testing::Values(
        RecordedRun{"DefaultSwitched",
                    {},
                    "e48cc992dbe481f5b34a2ff4f88db2c81fb16ce72de9498e24eb4138ec943ca9"},
        RecordedRun{"Average",
                    {"--model", "average"},
                    "213689884814daf9f2c42509b94a0c04302af0ca76501244a38641024e529795"},
        RecordedRun{
            "LoadAndBusSteps",
            {"--load-step", "0.15:24", "--vdc-step", "0.12:350", "--load-step", "0.175:inf"},
            "ce6f6e64f36197d4c45da6b3a87d7b30acd382bffd4f3a604fa1bea4eac19623"},
        RecordedRun{
            "ReplayOfAnInputFile",
            {"--input-file", "replay.csv", "--stop-time", "0.002", "--output-interval", "0"},
            "ee4afc733054a12ef366b7f8b2a1d710ce65ec5e8137536bc69463a347198152"},
        RecordedRun{"EveryStep",
                    {"--stop-time", "0.01", "--output-interval", "0"},
                    "3543f87ec39bf352e0a494def9150b38c794f1d603b9aff0f64b8badf6945bb4"},
        RecordedRun{"OtherStepSize",
                    {"--step-size", "2.5e-6", "--stop-time", "0.1", "--output-interval", "5e-5"},
                    "148e6b2c8e69d4536c9551232b3938cbaf2e8ced7f432dd2985c78c08ceb19cc"},
        RecordedRun{"OffsetStartAverageEveryStep",
                    {"--start-time", "0.013", "--stop-time", "0.05", "--step-size", "3e-6",
                     "--model", "average", "--output-interval", "0"},
                    "251e62dfea6f2d9f53ace153a848ebffb66b1b8e2132827f6c1cee9861dca858"}),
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
