// The loader refuses a library whose parts lie past the end of its file (a
// truncated copy) with one phrase, before the platform's loader maps it and
// faults on the missing pages; simhost then exits 3 with one line.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "block_library.h"
#include "run_program.h"
#include "support/library.h"

namespace simhost {
namespace {

using test::ScratchDirectory;

// The built library cut to `size` bytes in `dir`.
std::filesystem::path truncated_library(const ScratchDirectory& dir, std::uintmax_t size) {
    const std::filesystem::path built = invctl::test::built_library_path();
    const std::filesystem::path cut = dir.path() / ("cut" + built.extension().string());
    std::filesystem::copy_file(built, cut);
    std::filesystem::resize_file(cut, size);
    return cut;
}

class TruncatedLibraryCut : public ::testing::TestWithParam<std::uintmax_t> {};

TEST_P(TruncatedLibraryCut, IsRefusedBeforeTheLoaderMapsIt) {
    const std::uintmax_t full = std::filesystem::file_size(invctl::test::built_library_path());
    const std::uintmax_t size = GetParam() == 0 ? full - 1 : GetParam();
    ASSERT_GT(full, size);
    ScratchDirectory dir;
    const std::filesystem::path cut = truncated_library(dir, size);
    for (const bool private_copy : {false, true}) {
        std::string error;
        const std::optional<BlockLibrary> library =
            private_copy ? BlockLibrary::open_private_copy(cut, error)
                         : BlockLibrary::open(cut, error);
        EXPECT_FALSE(library);
        EXPECT_EQ(error.rfind("truncated or damaged: ", 0), 0u) << error;
    }
}

// 4096: the first page only, headers intact; 12000: most of the code
// present; 0 stands for the last byte missing alone. (The built library is
// larger than 12 KB on every platform.)
INSTANTIATE_TEST_SUITE_P(, TruncatedLibraryCut, ::testing::Values(4096, 12000, 0),
                         [](const auto& param_info) {
                             return param_info.param == 0 ? std::string("LastByteMissing")
                                                          : "To" + std::to_string(param_info.param);
                         });

TEST(TruncatedLibrary, WholeFileStillLoads) {
    ScratchDirectory dir;
    const std::uintmax_t full = std::filesystem::file_size(invctl::test::built_library_path());
    std::string error;
    EXPECT_TRUE(BlockLibrary::open(truncated_library(dir, full), error)) << error;
}

TEST(TruncatedLibrary, MakesSimhostExitWithStatus3AndOneLine) {
    ScratchDirectory dir;
    const std::filesystem::path cut = truncated_library(dir, 4096);
    const test::ProgramResult r = test::run_program(
        SIMHOST_PROGRAM, {"--library", cut.string(), "--output-file", "o.csv"}, dir.path());
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err.find("simhost: error: block library "), 0u) << r.err;
    EXPECT_NE(r.err.find("truncated or damaged"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "o.csv"));
}

}  // namespace
}  // namespace simhost
