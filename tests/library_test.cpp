// The built library as a simulator sees it: loaded by path, one state per
// loaded library, kept across runs.

#include <gtest/gtest.h>

#include "support/block.h"
#include "support/library.h"

namespace invctl::test {
namespace {

Outputs call(const BlockLibrary& library, double t, double dt, const Inputs& in) {
    Outputs out{};
    library.simuser()(t, dt, in.data(), out.data());
    return out;
}

// A second run without reloading continues from the first: after 75 calls at
// 1 us the counter is at 25 and falling, so the new run's first call gives 24,
// and everything equals one uninterrupted sequence on a fresh state.
TEST(LoadedLibrary, SecondRunContinuesWhereTheFirstStopped) {
    const BlockLibrary library = load_private_copy(built_library_path());
    auto reference = make_block(BlockKind::fresh_state);
    for (int run = 0; run < 2; ++run) {
        for (int k = 1; k <= 75; ++k) {
            const Outputs out = call(library, k * 1e-6, 1e-6, worked_example_inputs);
            const Outputs expected = reference->step(k * 1e-6, 1e-6, worked_example_inputs);
            for (std::size_t i = 0; i < out.size(); ++i) {
                ASSERT_TRUE(same_bits(out[i], expected[i]))
                    << "run " << run + 1 << ", call " << k << ", out[" << i << "]";
            }
            if (run == 1 && k == 1) {
                EXPECT_EQ(out[4], 24.0);
            }
        }
    }
}

// Loading the same file again hands back the same library and its state; a
// copy under another name is a second, independent block.
TEST(LoadedLibrary, StateIsSharedPerLoadedLibraryOnly) {
    const std::string path = built_library_path();
    const BlockLibrary first = load_private_copy(path);
    for (int k = 1; k <= 10; ++k) call(first, k * 1e-6, 1e-6, worked_example_inputs);

    const BlockLibrary other_copy = load_private_copy(path);
    EXPECT_EQ(call(other_copy, 1e-6, 1e-6, worked_example_inputs)[4], 1.0);
    EXPECT_EQ(call(first, 11e-6, 1e-6, worked_example_inputs)[4], 11.0);
}

TEST(LoadedLibrary, SameFileLoadedTwiceSharesOneState) {
    const BlockLibrary a = load_library(built_library_path());
    const BlockLibrary b = load_library(built_library_path());
    const double before = call(a, 1e-6, 1e-6, worked_example_inputs)[4];
    EXPECT_EQ(call(b, 2e-6, 1e-6, worked_example_inputs)[4], before + 1.0);
}

}  // namespace
}  // namespace invctl::test
