// What --firmware takes from an image before it starts QEMU (the board its
// build attributes name, the handler's and the resume point's addresses), on
// ELF files built here byte by byte; the boards' rule; the instruction
// counts' summary figures.

#include "emulator/firmware_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/firmware_mode.h"
#include "emulator/boards.h"
#include "emulator/emulated_board.h"
#include "run_program.h"

namespace simhost {
namespace {

void put(std::string& s, std::size_t at, std::uint32_t v, int size) {
    if (s.size() < at + static_cast<std::size_t>(size))
        s.resize(at + static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}
std::string u32(std::uint32_t v) {
    std::string s;
    put(s, 0, v, 4);
    return s;
}

// The "aeabi" file attributes as GCC writes them for the firmware: a
// conformance string (an odd tag above 32), the CPU's name and
// architecture, the floating point, and a number tag after it.
std::string attributes(unsigned fp_arch) {
    const std::string file = std::string(
                                 "\x43"
                                 "2.09\0",
                                 6) +
                             std::string(
                                 "\x05"
                                 "7E-M\0",
                                 6) +
                             "\x06\x0d" + "\x0a" + static_cast<char>(fp_arch) + "\x12\x04";
    const std::string tagged = "\x01" + u32(static_cast<std::uint32_t>(5 + file.size())) + file;
    const std::string sub = std::string("aeabi\0", 6) + tagged;
    return "A" + u32(static_cast<std::uint32_t>(4 + sub.size())) + sub;
}

struct Elf {
    std::uint8_t elf_class = 1;  // 32-bit
    std::uint32_t machine = 40;  // ARM
    std::uint32_t type = 2;      // executable
    unsigned fp_arch = fp_arch_fpv5_d16;
    bool with_resume = true;
    bool headers_past_the_end = false;

    // Header, the attributes, the symbols and their names, then the four
    // section headers (none, attributes, symbols, names).
    std::string bytes() const {
        std::string s(52, '\0');
        s.replace(0, 4,
                  "\x7f"
                  "ELF");
        s[4] = static_cast<char>(elf_class);
        s[5] = 1;
        put(s, 16, type, 2);
        put(s, 18, machine, 2);
        const std::string attrs = attributes(fp_arch);
        const std::string names = std::string("\0pwm_interrupt\0pwm_interrupt_returned\0", 38);
        std::string symbols(16, '\0');  // the null symbol
        const auto symbol = [&](std::uint32_t name, std::uint32_t value) {
            std::string e(16, '\0');
            put(e, 0, name, 4);
            put(e, 4, value, 4);
            symbols += e;
        };
        symbol(1, 0x139);  // a Thumb function: bit 0 set
        if (with_resume) symbol(15, 0x11a);
        const std::size_t a = s.size(), sy = a + attrs.size(), n = sy + symbols.size(),
                          sh = n + names.size();
        s += attrs + symbols + names;
        const auto section = [&](std::uint32_t type_, std::size_t off, std::size_t size,
                                 std::uint32_t link) {
            std::string h(40, '\0');
            put(h, 4, type_, 4);
            put(h, 16, static_cast<std::uint32_t>(off), 4);
            put(h, 20, static_cast<std::uint32_t>(size), 4);
            put(h, 24, link, 4);
            s += h;
        };
        section(0, 0, 0, 0);
        section(0x70000003, a, attrs.size(), 0);
        section(2, sy, symbols.size(), 3);
        section(3, n, names.size(), 0);
        put(s, 32, static_cast<std::uint32_t>(headers_past_the_end ? sh + 4096 : sh), 4);
        put(s, 46, 40, 2);
        put(s, 48, 4, 2);
        return s;
    }
};

TEST(FirmwareImage, GivesTheFloatingPointItIsBuiltForAndTheCountersAddresses) {
    const Made<FirmwareImage> image = parse_firmware_image(Elf{}.bytes());
    ASSERT_TRUE(image) << image.reason();
    EXPECT_EQ(image->fp_arch, fp_arch_fpv5_d16);
    EXPECT_EQ(image->cpu_name, "7E-M");
    EXPECT_EQ(image->interrupt_entry, 0x138u);  // the Thumb bit dropped
    EXPECT_EQ(image->interrupt_resume, 0x11au);
}

TEST(FirmwareImage, NamesTheBoardOfItsCore) {
    Elf m4f;
    m4f.fp_arch = fp_arch_vfpv4_d16;
    const Made<FirmwareImage> m7_image = parse_firmware_image(Elf{}.bytes());
    const Made<FirmwareImage> m4f_image = parse_firmware_image(m4f.bytes());
    ASSERT_TRUE(m7_image && m4f_image) << m7_image.reason() << m4f_image.reason();
    const Board* m7_board = board_built_for(m7_image->fp_arch);
    const Board* m4f_board = board_built_for(m4f_image->fp_arch);
    ASSERT_TRUE(m7_board && m4f_board);
    EXPECT_EQ(m7_board->name, "mps2-an500");
    EXPECT_EQ(m4f_board->name, "mps2-an386");
}

TEST(FirmwareImage, RefusesWhatIsNoFirmwareImageSayingWhy) {
    struct Case {
        const char* name;
        Elf elf;
        const char* error;
    };
    Elf b64, x86, object, no_resume, outside;
    b64.elf_class = 2;
    x86.machine = 62;
    object.type = 1;
    no_resume.with_resume = false;
    outside.headers_past_the_end = true;
    const Case cases[] = {
        {"64-bit", b64, "not a 32-bit little-endian ARM ELF image"},
        {"x86-64", x86, "not a 32-bit little-endian ARM ELF image"},
        {"relocatable", object, "an ARM ELF file but not an executable image"},
        {"no resume symbol", no_resume, "defines no pwm_interrupt_returned"},
        {"headers outside", outside, "its section headers lie outside the file"},
    };
    for (const Case& c : cases) {
        const Made<FirmwareImage> image = parse_firmware_image(c.elf.bytes());
        EXPECT_FALSE(image) << c.name;
        EXPECT_NE(image.reason().find(c.error), std::string::npos)
            << c.name << ": " << image.reason();
    }
    EXPECT_EQ(parse_firmware_image("#!/bin/sh\n").reason(), "not an ELF file");
    // An attribute whose size runs past its section.
    std::string bytes = Elf{}.bytes();
    put(bytes, 52 + 1, 0xffff, 4);
    EXPECT_EQ(parse_firmware_image(bytes).reason(), "its build attributes are malformed");
}

// The M7 runs the M4F's single-precision instructions, not the reverse.
TEST(Boards, RunTheFloatingPointTheirCoreHas) {
    const Board* m7 = board_named("mps2-an500");
    const Board* m4f = board_named("mps2-an386");
    ASSERT_TRUE(m7 && m4f);
    EXPECT_TRUE(runs(*m7, fp_arch_fpv5_d16));
    EXPECT_TRUE(runs(*m7, fp_arch_vfpv4_d16));
    EXPECT_TRUE(runs(*m4f, fp_arch_vfpv4_d16));
    EXPECT_FALSE(runs(*m4f, fp_arch_fpv5_d16));
    EXPECT_EQ(board_named("mps2-an385"), nullptr);
}

TEST(InstructionCounts, GiveTheSmallestTheLowerMiddleAndTheLargest) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> bins;  // count, interrupts
        std::uint32_t min, median, max;
    };
    const Case cases[] = {
        // 58 58 61: the middle of three.
        {"odd", {{58, 2}, {61, 1}}, 58, 58, 61},
        // 10 20: the lower of the middle two.
        {"even", {{10, 1}, {20, 1}}, 10, 10, 20},
        // 5 7 7 9: ranks 2 and 3 are both 7.
        {"even, equal middle", {{5, 1}, {7, 2}, {9, 1}}, 5, 7, 9},
        {"none", {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        InstructionCounts counts;
        counts.histogram.assign(100, 0);
        for (auto [count, n] : c.bins) counts.histogram[count] = n;
        EXPECT_EQ(counts.min(), c.min) << c.name;
        EXPECT_EQ(counts.median(), c.median) << c.name;
        EXPECT_EQ(counts.max(), c.max) << c.name;
    }
}

// 1000 instructions at 100 MHz are 10 us, 20 % of the 50 us between two
// sampling instants of the 10 kHz carrier; 1500 are 15 us, 30 %.
TEST(InstructionSummary, GivesTheShareOfTheSamplingPeriodAtTheClock) {
    const std::string s =
        cli::instruction_summary("mps2-an386", "Cortex-M4F", 900, 1000, 1500, 4000, 100e6, 50e-6);
    EXPECT_NE(s.find("instructions per interrupt on mps2-an386 (Cortex-M4F): min 900, median "
                     "1000, max 1500 over 4000 interrupts\n"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("at 100 MHz, one instruction per cycle (a floor): median 10 us (20 %), max "
                     "15 us (30 %) of the 50 us sampling period\n"),
              std::string::npos)
        << s;
    // The counter's last bin, 65535, holds the longer interrupts too.
    EXPECT_NE(cli::instruction_summary("b", "c", 1, 2, 65535, 3, std::nullopt, 50e-6)
                  .find("min 1, median 2, max 65535 or more over 3 interrupts"),
              std::string::npos);
    EXPECT_EQ(cli::instruction_summary("b", "c", 1, 2, 3, 3, std::nullopt, 50e-6).find("MHz"),
              std::string::npos);
}

// The carrier of 100 us in steps of the grid, trunc(1e-4 / dt) of them, its
// peak half of that: 50 steps of 1 us, 50 us; 7 of 7 us (14 steps, the
// period stretched to 98 us), 49 us; 5 of 10 us, 50 us.
TEST(InstructionSummary, TakesTheSamplingPeriodFromTheCarrierOnTheGrid) {
    const struct { double step, period; } cases[] = {{1e-6, 50e-6}, {7e-6, 49e-6}, {10e-6, 50e-6}};
    for (const auto& c : cases) {
        EXPECT_NEAR(cli::sampling_period(c.step), c.period, 1e-15) << c.step;
    }
}

#if !defined(_WIN32)
// Where --firmware finds the instruction counter, relative to simhost's
// folder: beside it (a build tree), then lib/simhost of its prefix (an
// unpacked tarball, or one copied into /usr/local), then the multiarch
// folder's simhost (Debian's /usr/lib/<multiarch>/simhost). Each layout is
// made of empty files in a scratch prefix whose bin/ is simhost's folder.
struct CounterPluginPlace {
    const char* name;
    std::vector<std::string> plugins;  // where copies go, from the prefix
    std::string found;                 // which of them is taken; empty: none
};

void PrintTo(const CounterPluginPlace& place, std::ostream* os) { *os << place.name; }

class CounterPlugin : public ::testing::TestWithParam<CounterPluginPlace> {};

TEST_P(CounterPlugin, IsTheFirstOfItsPlacesThatHoldsIt) {
    const test::ScratchDirectory dir;
    const std::filesystem::path prefix = dir.path() / "prefix";
    std::filesystem::create_directories(prefix / "bin");
    for (const std::string& place : GetParam().plugins) {
        std::filesystem::create_directories((prefix / place).parent_path());
        std::ofstream(prefix / place).put('\0');
    }
    const std::filesystem::path expected =
        GetParam().found.empty() ? std::filesystem::path{} : prefix / GetParam().found;
    EXPECT_EQ(cli::counter_plugin_in(prefix / "bin"), expected);
}

const std::string kBeside = "bin/" SIMHOST_COUNTER_PLUGIN;
const std::string kPrefixLib = "lib/simhost/" SIMHOST_COUNTER_PLUGIN;
const std::string kMultiarchLib =
    "lib/" SIMHOST_LIBRARY_ARCHITECTURE "/simhost/" SIMHOST_COUNTER_PLUGIN;

INSTANTIATE_TEST_SUITE_P(
    , CounterPlugin,
    ::testing::Values(CounterPluginPlace{"BuildTree", {kBeside}, kBeside},
                      CounterPluginPlace{"PrefixLib", {kPrefixLib}, kPrefixLib},
                      CounterPluginPlace{"MultiarchLib", {kMultiarchLib}, kMultiarchLib},
                      CounterPluginPlace{"BesideBeforePrefix", {kPrefixLib, kBeside}, kBeside},
                      CounterPluginPlace{
                          "PrefixBeforeMultiarch", {kMultiarchLib, kPrefixLib}, kPrefixLib},
                      CounterPluginPlace{"NowhereIsNone", {"lib/" SIMHOST_COUNTER_PLUGIN}, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
#endif

}  // namespace
}  // namespace simhost
