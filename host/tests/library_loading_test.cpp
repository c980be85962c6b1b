// The loader refuses a library whose parts lie past the end of its file (a
// truncated copy) with one phrase, before the platform's loader maps it and
// faults on the missing pages; simhost then exits 3 with one line. Private
// copies: reloaded fresh without a new file, and loaded wherever a sweep
// runs, a temporary directory that lets nothing execute included.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__linux__)
#  include <sys/mount.h>
#endif

#include "blocks/block_library.h"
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
        const Made<BlockLibrary> library =
            private_copy ? BlockLibrary::open_private_copy(cut) : BlockLibrary::open(cut);
        EXPECT_FALSE(library);
        EXPECT_EQ(library.reason().rfind("truncated or damaged: ", 0), 0u) << library.reason();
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
    const Made<BlockLibrary> library = BlockLibrary::open(truncated_library(dir, full));
    EXPECT_TRUE(library) << library.reason();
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

// The outputs of `steps` calls of a block from its state at load, at 1 us
// with a constant bus and feedback: enough to move the carrier and the
// control law's state.
std::vector<double> first_outputs(const BlockLibrary& block, int steps) {
    std::vector<double> seen;
    for (int n = 0; n < steps; ++n) {
        const double in[5] = {50.0, 311.0, 1.0, 400.0, 10.0};
        std::array<double, 6> out{};
        block.step(static_cast<double>(n) * 1e-6, 1e-6, in, out.data());
        for (double v : out) seen.push_back(v);
    }
    return seen;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
    }
    return true;
}

TEST(PrivateCopy, ReloadedStartsAsFreshlyLoadedFromTheSameFile) {
    Made<BlockLibrary> opened = BlockLibrary::open_private_copy(invctl::test::built_library_path());
    ASSERT_TRUE(opened) << opened.reason();
    std::optional<BlockLibrary> copy(std::move(*opened));
    const std::filesystem::path file = copy->private_file();
    const std::vector<double> first = first_outputs(*copy, 300);
    // Without a reload the state carries on: the next calls differ.
    ASSERT_FALSE(same_bits(first_outputs(*copy, 300), first));

    std::optional<BlockLibrary> again = BlockLibrary::reload(std::move(*copy));
    copy.reset();
    ASSERT_TRUE(again) << "the loader kept the copy loaded";
    EXPECT_EQ(again->private_file(), file) << "no new file";
    EXPECT_TRUE(same_bits(first_outputs(*again, 300), first));

    // Another copy is another file, with a state of its own.
    const Made<BlockLibrary> other = again->another_copy();
    ASSERT_TRUE(other) << other.reason();
    EXPECT_NE(other->private_file(), file);
    EXPECT_TRUE(same_bits(first_outputs(*other, 300), first));
}

TEST(PrivateCopy, ItsMemoryPutBackAsLoadedGivesTheStateOfAFreshLoad) {
    Made<BlockLibrary> opened = BlockLibrary::open_private_copy(invctl::test::built_library_path());
    ASSERT_TRUE(opened) << opened.reason();
    std::optional<BlockLibrary> copy(std::move(*opened));
    // Taken at load: the library imports nothing and has no thread-local
    // storage, so that memory is all of its state.
    const std::optional<LoadState> as_loaded = copy->load_state();
    if (!as_loaded) {
        GTEST_SKIP() << "the built library's state cannot be put back here (it imports symbols, "
                        "as a sanitizer build does, or the platform is not ELF): sweeps reload it";
    }
    const std::vector<double> first = first_outputs(*copy, 300);
    ASSERT_FALSE(same_bits(first_outputs(*copy, 300), first));
    as_loaded->restore();
    EXPECT_TRUE(same_bits(first_outputs(*copy, 300), first));
}

#if !defined(_WIN32)
// A sweep with TMPDIR set to `tmpdir`, run as a user's shell runs it: its
// table, which must be the one a sweep with the usual temporary directory
// writes.
void sweep_with_tmpdir(const std::string& tmpdir) {
    ScratchDirectory dir;
    const std::vector<std::string> sweep = {SIMHOST_PROGRAM,        "--model", "average", "--sweep",
                                            "frequency=800:2000:6", "--jobs",  "3"};
    std::vector<std::string> usual = sweep;
    usual.insert(usual.end(), {"--output-file", "usual.csv"});
    ASSERT_EQ(test::run_program("/usr/bin/env", usual, dir.path()).exit_code, 0);
    std::vector<std::string> moved = {"TMPDIR=" + tmpdir};
    moved.insert(moved.end(), sweep.begin(), sweep.end());
    moved.insert(moved.end(), {"--output-file", "moved.csv"});
    const test::ProgramResult r = test::run_program("/usr/bin/env", moved, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::read_file(dir.path() / "moved.csv"), test::read_file(dir.path() / "usual.csv"));
}

TEST(PrivateCopy, ASweepRunsWithTmpdirMissing) {
    ScratchDirectory dir;
    sweep_with_tmpdir((dir.path() / "no such directory").string());
}

TEST(PrivateCopy, ASweepRunsWithTmpdirOnAFolderThatExecutesNothing) {
#  if defined(__linux__)
    // A tmpfs mounted noexec, as cluster nodes often mount /tmp: the loader
    // cannot map a copy there. Mounting needs root (or CAP_SYS_ADMIN).
    ScratchDirectory dir;
    const std::filesystem::path noexec = dir.path() / "noexec";
    std::filesystem::create_directory(noexec);
    if (mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=16m") !=
        0) {
        GTEST_SKIP() << "cannot mount a noexec tmpfs here (" << std::strerror(errno)
                     << "); run as root to check a sweep with TMPDIR on one";
    }
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{noexec};
    sweep_with_tmpdir(noexec.string());
    EXPECT_EQ(ScratchDirectory::entries_of(noexec), std::vector<std::string>{})
        << "no copy left behind";
#  else
    GTEST_SKIP() << "noexec mounts are checked on Linux";
#  endif
}
#endif

#if !defined(_WIN32)
// Where simhost looks for the block by default, relative to its own folder:
// beside it (a build), then ../lib under the SONAME (an unpacked tarball, or
// one copied into /usr/local), then the multiarch folder below that (Debian's
// libinvctl1 with /usr/bin/simhost). Each layout is made in a scratch folder
// of copies, and --help names the library the copied simhost found.
struct DefaultLibraryPlace {
    const char* name;
    std::vector<std::string> blocks;  // where copies of the block go, from the prefix
    std::string found;                // which of them the default is
};

void PrintTo(const DefaultLibraryPlace& place, std::ostream* os) { *os << place.name; }

class DefaultLibrary : public ::testing::TestWithParam<DefaultLibraryPlace> {};

TEST_P(DefaultLibrary, IsTheFirstOfItsPlacesThatHoldsTheBlock) {
    const ScratchDirectory dir;
    const std::filesystem::path prefix = dir.path() / "prefix";
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::copy_file(SIMHOST_PROGRAM, prefix / "bin" / "simhost");
    for (const std::string& place : GetParam().blocks) {
        std::filesystem::create_directories((prefix / place).parent_path());
        std::filesystem::copy_file(invctl::test::built_library_path(), prefix / place);
    }
    const test::ProgramResult help =
        test::run_program(prefix / "bin" / "simhost", {"--help"}, dir.path());
    ASSERT_EQ(help.exit_code, 0) << help.err;
    const std::string expected = "--library PATH=" + (prefix / GetParam().found).string() + "\n";
    EXPECT_NE(help.out.find(expected), std::string::npos) << help.out;
    const test::ProgramResult run = test::run_program(
        prefix / "bin" / "simhost", {"--stop-time", "0.001", "--output-file", "o.csv"}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

const std::string kSoname = "libinvctl.so." PROJECT_VERSION_MAJOR;
const std::string kMultiarch = "lib/" SIMHOST_LIBRARY_ARCHITECTURE "/" + kSoname;

INSTANTIATE_TEST_SUITE_P(
    , DefaultLibrary,
    ::testing::Values(DefaultLibraryPlace{"PrefixLib", {"lib/" + kSoname}, "lib/" + kSoname},
                      DefaultLibraryPlace{"MultiarchLib", {kMultiarch}, kMultiarch},
                      DefaultLibraryPlace{"BesideBeforePrefix",
                                          {"bin/libinvctl.so", "lib/" + kSoname},
                                          "bin/libinvctl.so"},
                      DefaultLibraryPlace{"PrefixBeforeMultiarch",
                                          {"lib/" + kSoname, kMultiarch},
                                          "lib/" + kSoname}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
#endif

}  // namespace
}  // namespace simhost
