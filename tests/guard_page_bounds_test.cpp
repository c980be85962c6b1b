// The block's reach, enforced by the memory protection hardware: in[] and out[]
// sit against pages the process may not touch, in[]'s own page is read-only,
// and the built library is loaded as a simulator loads it. A read past in[4]
// or before in[0], a write past out[5] or before out[0], or any write to
// in[] faults and ends the test process, which fails the test.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>

#include "support/block.h"
#include "support/library.h"

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <sys/mman.h>
#  include <unistd.h>
#endif

namespace invctl::test {
namespace {

// One accessible page between two inaccessible ones.
class GuardedPage {
  public:
    GuardedPage() : size_(page_size()) {
#if defined(_WIN32)
        void* base = VirtualAlloc(nullptr, 3 * size_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
        if (!base) throw std::runtime_error("VirtualAlloc failed");
#else
        void* base = mmap(nullptr, 3 * size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
#endif
        base_ = static_cast<std::byte*>(base);
        make_writable();
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;
    ~GuardedPage() {
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, 3 * size_);
#endif
    }

    // `count` doubles starting at the page's first byte, or ending at its
    // last.
    double* doubles_at_start() { return reinterpret_cast<double*>(page()); }
    double* doubles_at_end(std::size_t count) {
        return reinterpret_cast<double*>(page() + size_) - count;
    }

    void make_read_only() { protect(false); }
    void make_writable() { protect(true); }

  private:
    static std::size_t page_size() {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
#else
        return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    }

    std::byte* page() const { return base_ + size_; }

    void protect(bool writable) {
#if defined(_WIN32)
        DWORD previous = 0;
        if (!VirtualProtect(page(), size_, writable ? PAGE_READWRITE : PAGE_READONLY, &previous)) {
            throw std::runtime_error("VirtualProtect failed");
        }
#else
        if (mprotect(page(), size_, writable ? PROT_READ | PROT_WRITE : PROT_READ) != 0) {
            throw std::runtime_error("mprotect failed");
        }
#endif
    }

    std::size_t size_;
    std::byte* base_ = nullptr;
};

// Where the vectors sit in their pages: against the guard page after them,
// which a read past in[4] or a write past out[5] would touch, or against the
// one before them.
enum class Placement { against_following_guard, against_preceding_guard };

// Runs that between them make every kind of call: at 1 us plain calls,
// sampling calls 50, 100 and 150 and computing calls 51, 101 and 151; at
// 50 us (peak 1) every call computes, latches and samples.
struct Run {
    const char* name;
    double dt;
    int calls;
    int sampling_calls;
};
constexpr Run kRuns[] = {
    {"plain_sampling_computing_1us", 1e-6, 151, 3},
    {"peak_1_at_50us", 50e-6, 12, 12},
};

class GuardPageBounds : public ::testing::TestWithParam<std::tuple<Placement, Run>> {};

TEST_P(GuardPageBounds, CallsTouchOnlyTheirElementsAndNeverWriteIn) {
    const auto [placement, run] = GetParam();
    const bool at_end = placement == Placement::against_following_guard;
    GuardedPage in_page;
    GuardedPage out_page;
    double* in = at_end ? in_page.doubles_at_end(5) : in_page.doubles_at_start();
    double* out = at_end ? out_page.doubles_at_end(6) : out_page.doubles_at_start();
    std::memcpy(in, worked_example_inputs.data(), sizeof(double) * 5);
    in_page.make_read_only();

    const BlockLibrary library = load_private_copy(built_library_path());
    auto reference = make_block(BlockKind::fresh_state);
    int sampling_calls = 0;
    for (int k = 1; k <= run.calls; ++k) {
        const double t = k * run.dt;
        library.simuser()(t, run.dt, in, out);
        // The guarded calls did what an unguarded block does.
        const Outputs expected = reference->step(t, run.dt, worked_example_inputs);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_TRUE(same_bits(out[i], expected[i])) << "call " << k << ", out[" << i << "]";
        }
        if (out[5] == 50.0) ++sampling_calls;
    }
    EXPECT_EQ(sampling_calls, run.sampling_calls);
}

INSTANTIATE_TEST_SUITE_P(, GuardPageBounds,
                         ::testing::Combine(::testing::Values(Placement::against_following_guard,
                                                              Placement::against_preceding_guard),
                                            ::testing::ValuesIn(kRuns)),
                         [](const auto& param_info) {
                             const Placement placement = std::get<0>(param_info.param);
                             return std::string(placement == Placement::against_following_guard
                                                    ? "AtPageEnd_"
                                                    : "AtPageStart_") +
                                    std::get<1>(param_info.param).name;
                         });

}  // namespace
}  // namespace invctl::test
