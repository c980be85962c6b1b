// Naming a library built for another platform from its header, against
// headers built byte by byte from the ELF and PE layouts.

#include "library/binary_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.h"

namespace simhost {
namespace {

using Bytes = std::vector<unsigned char>;

void put(Bytes& b, std::size_t at, std::uint32_t v, std::size_t size, bool big_endian = false) {
    if (b.size() < at + size) b.resize(at + size);
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(v >> (8 * i));
        b[big_endian ? at + size - 1 - i : at + i] = byte;
    }
}

// e_ident: magic, class (1: 32-bit, 2: 64-bit), data (1: LE, 2: BE), version;
// then e_type at 16 and e_machine at 18.
Bytes elf(int bits, std::uint32_t type, std::uint32_t machine, bool big_endian = false) {
    Bytes b(64, 0);
    b[0] = 0x7f;
    b[1] = 'E';
    b[2] = 'L';
    b[3] = 'F';
    b[4] = bits == 64 ? 2 : 1;
    b[5] = big_endian ? 2 : 1;
    b[6] = 1;
    put(b, 16, type, 2, big_endian);
    put(b, 18, machine, 2, big_endian);
    return b;
}

// DOS header with e_lfanew at 0x3c, "PE\0\0", the COFF header (Machine,
// ..., Characteristics at +18) and the optional header's magic at +20.
Bytes pe(std::uint32_t machine, bool dll, std::uint32_t magic) {
    Bytes b(0x80 + 4 + 20 + 2, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put(b, 0x3c, 0x80, 4);
    b[0x80] = 'P';
    b[0x81] = 'E';
    put(b, 0x84, machine, 2);
    put(b, 0x84 + 18, dll ? 0x2102u : 0x0102u, 2);
    put(b, 0x84 + 20, magic, 2);
    return b;
}

const HostPlatform linux64{BinaryFormat::elf, 64, "x86-64"};
const HostPlatform windows64{BinaryFormat::pe, 64, "x86-64"};
const HostPlatform windows32{BinaryFormat::pe, 32, "x86"};

struct HeaderCase {
    const char* name;
    Bytes header;
    HostPlatform host;
    std::optional<std::string> expected;  // nullopt: loadable
};

class LibraryHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(LibraryHeader, IsNamedAgainstTheHost) {
    const HeaderCase& c = GetParam();
    EXPECT_EQ(load_incompatibility(read_binary_header(c.header), c.host), c.expected);
}

constexpr std::uint32_t et_rel = 1, et_exec = 2, et_dyn = 3;
constexpr std::uint32_t em_386 = 3, em_x86_64 = 62, em_aarch64 = 183;
constexpr std::uint32_t pe_i386 = 0x14c, pe_amd64 = 0x8664;
constexpr std::uint32_t pe32 = 0x10b, pe32_plus = 0x20b;

INSTANTIATE_TEST_SUITE_P(
    , LibraryHeader,
    ::testing::Values(
        HeaderCase{"Elf64SharedObject", elf(64, et_dyn, em_x86_64), linux64, std::nullopt},
        HeaderCase{"Elf32OnA64BitHost", elf(32, et_dyn, em_386), linux64,
                   "32-bit library, 64-bit host"},
        HeaderCase{"OtherMachine", elf(64, et_dyn, em_aarch64), linux64,
                   "AArch64 library, x86-64 host"},
        HeaderCase{"BigEndian", elf(64, et_dyn, 21, true), linux64,
                   "big-endian library, little-endian host"},
        HeaderCase{"Executable", elf(64, et_exec, em_x86_64), linux64,
                   "an executable, not a shared library"},
        HeaderCase{"ObjectFile", elf(64, et_rel, em_x86_64), linux64,
                   "an object file, not a shared library"},
        HeaderCase{"TruncatedElf", Bytes{0x7f, 'E', 'L', 'F', 2, 1}, linux64,
                   "not a shared library (truncated ELF header)"},
        HeaderCase{"Text", Bytes{'h', 'e', 'l', 'l', 'o'}, linux64,
                   "not a shared library (neither an ELF nor a PE file)"},
        HeaderCase{"EmptyFile", Bytes{}, linux64,
                   "not a shared library (neither an ELF nor a PE file)"},
        HeaderCase{"WindowsDllOnLinux", pe(pe_i386, true, pe32), linux64,
                   "a 32-bit Windows DLL; this host loads ELF shared libraries"},
        HeaderCase{"ElfOnWindows", elf(64, et_dyn, em_x86_64), windows64,
                   "a 64-bit ELF shared library; this host loads Windows DLLs"},
        HeaderCase{"Dll64OnWindows64", pe(pe_amd64, true, pe32_plus), windows64, std::nullopt},
        HeaderCase{"Dll32OnWindows32", pe(pe_i386, true, pe32), windows32, std::nullopt},
        HeaderCase{"Dll32OnWindows64", pe(pe_i386, true, pe32), windows64,
                   "32-bit library, 64-bit host"},
        HeaderCase{"Dll64OnWindows32", pe(pe_amd64, true, pe32_plus), windows32,
                   "64-bit library, 32-bit host"},
        HeaderCase{"WindowsProgram", pe(pe_amd64, false, pe32_plus), windows64,
                   "a Windows program, not a shared library"},
        HeaderCase{"DosStubWithoutPe",
                   [] {
                       Bytes b = pe(pe_amd64, true, pe32_plus);
                       b[0x80] = 'X';
                       return b;
                   }(),
                   windows64, "not a shared library (a DOS program without a PE header)"},
        HeaderCase{"PeOffsetOutsideTheFile",
                   [] {
                       Bytes b = pe(pe_amd64, true, pe32_plus);
                       put(b, 0x3c, 0xfffffff0u, 4);
                       return b;
                   }(),
                   windows64, "not a shared library (no PE header within the first 154 bytes)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A 64-bit ELF shared object of `size` bytes with one program header at 64
// (p_offset at +8, p_filesz at +32, 56 bytes each) and, when shoff is not
// 0, one section header there (sh_type at +4, sh_offset at +24, sh_size at
// +32, 64 bytes each).
Bytes elf_with_extents(std::size_t size, std::uint32_t segment_offset, std::uint32_t segment_size,
                       std::uint32_t shoff = 0, std::uint32_t section_type = 1,
                       std::uint32_t section_offset = 0, std::uint32_t section_size = 0) {
    Bytes b = elf(64, et_dyn, em_x86_64);
    b.resize(size, 0);
    put(b, 32, 64, 4);  // e_phoff
    put(b, 54, 56, 2);  // e_phentsize
    put(b, 56, 1, 2);   // e_phnum
    put(b, 64, 1, 4);   // PT_LOAD
    put(b, 64 + 8, segment_offset, 4);
    put(b, 64 + 32, segment_size, 4);
    if (shoff != 0) {
        put(b, 40, shoff, 4);  // e_shoff
        put(b, 58, 64, 2);     // e_shentsize
        put(b, 60, 1, 2);      // e_shnum
        put(b, shoff + 4, section_type, 4);
        put(b, shoff + 24, section_offset, 4);
        put(b, shoff + 32, section_size, 4);
        b.resize(size, 0);
    }
    return b;
}

// A PE DLL (pe() above) of `size` bytes: a 240-byte optional header with
// SizeOfHeaders `headers`, one section whose raw data is at `raw_offset`,
// `raw_size` long, and a COFF symbol table at `symbols_at` when not 0.
Bytes pe_with_extents(std::size_t size, std::uint32_t headers, std::uint32_t raw_offset,
                      std::uint32_t raw_size, std::uint32_t symbols_at = 0) {
    Bytes b = pe(pe_amd64, true, pe32_plus);
    const std::size_t coff = 0x84, optional_header = coff + 20, table = optional_header + 240;
    put(b, coff + 2, 1, 2);     // NumberOfSections
    put(b, coff + 16, 240, 2);  // SizeOfOptionalHeader
    put(b, coff + 8, symbols_at, 4);
    put(b, optional_header + 60, headers, 4);
    put(b, table + 16, raw_size, 4);
    put(b, table + 20, raw_offset, 4);
    b.resize(size, 0);
    if (symbols_at != 0 && symbols_at + 4 <= size) put(b, symbols_at, 4, 4);  // empty string table
    return b;
}

struct ExtentCase {
    const char* name;
    Bytes file;
    std::optional<std::string> fault;
};

class FileExtents : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(FileExtents, ArePartsWithinTheFile) {
    EXPECT_EQ(extent_fault(GetParam().file), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    , FileExtents,
    ::testing::Values(
        ExtentCase{"ElfWhole", elf_with_extents(4096, 0, 4096), std::nullopt},
        ExtentCase{"ElfSegmentPastTheEnd", elf_with_extents(4096, 0, 4097),
                   "truncated or damaged: segment 0 at byte 0, 4097 bytes long, runs past the "
                   "end of the 4096-byte file"},
        ExtentCase{"ElfSegmentStartingPastTheEnd", elf_with_extents(4096, 8192, 16),
                   "truncated or damaged: segment 0 at byte 8192, 16 bytes long, runs past the "
                   "end of the 4096-byte file"},
        ExtentCase{"ElfSectionPastTheEnd", elf_with_extents(4096, 0, 200, 1024, 1, 2048, 4096),
                   "truncated or damaged: section 0 at byte 2048, 4096 bytes long, runs past the "
                   "end of the 4096-byte file"},
        // SHT_NOBITS (.bss) takes no room in the file.
        ExtentCase{"ElfNoBitsSection", elf_with_extents(4096, 0, 200, 1024, 8, 2048, 1 << 20),
                   std::nullopt},
        ExtentCase{"ElfSectionTablePastTheEnd", elf_with_extents(1050, 0, 200, 1024),
                   "truncated or damaged: the section header table at byte 1024, 64 bytes long, "
                   "runs past the end of the 1050-byte file"},
        ExtentCase{"ElfHeaderCut",
                   [] {
                       Bytes b = elf(64, et_dyn, em_x86_64);
                       b.resize(40);
                       return b;
                   }(),
                   "truncated or damaged: the ELF header at byte 0, 64 bytes long, runs past "
                   "the end of the 40-byte file"},
        ExtentCase{"PeWhole", pe_with_extents(2048, 1024, 1024, 1024), std::nullopt},
        ExtentCase{"PeSectionPastTheEnd", pe_with_extents(1536, 1024, 1024, 1024),
                   "truncated or damaged: section 0 at byte 1024, 1024 bytes long, runs past "
                   "the end of the 1536-byte file"},
        ExtentCase{"PeHeadersPastTheEnd", pe_with_extents(1536, 4096, 1024, 0),
                   "truncated or damaged: the headers at byte 0, 4096 bytes long, runs past the "
                   "end of the 1536-byte file"},
        ExtentCase{"PeSymbolTablePastTheEnd", pe_with_extents(2048, 1024, 1024, 1024, 2046),
                   "truncated or damaged: the symbol table at byte 2046, 4 bytes long, runs "
                   "past the end of the 2048-byte file"},
        ExtentCase{"PeWithSymbolTable", pe_with_extents(2052, 1024, 1024, 1024, 2048),
                   std::nullopt},
        // Not a library format at all: left to load_incompatibility.
        ExtentCase{"Text", Bytes{'h', 'e', 'l', 'l', 'o'}, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The running test program is a binary of the build target: its own
// header, read from its file, names the platform this_host() must be. (An
// executable, not a shared library; the format, word size and machine are
// what a library must share with it.)
TEST(ThisHost, IsTheBuildTarget) {
    const std::filesystem::path self = platform::executable_path();
    ASSERT_FALSE(self.empty());
    std::ifstream file(self, std::ios::binary);
    std::vector<unsigned char> head(4096);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    const BinaryInfo own = read_binary_header(head);
    ASSERT_EQ(own.problem, "");
    const HostPlatform host = this_host();
    EXPECT_EQ(host.format, own.format);
    EXPECT_EQ(host.bits, own.bits);
    EXPECT_EQ(host.machine, own.machine);
}

}  // namespace
}  // namespace simhost
