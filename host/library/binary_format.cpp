#include "library/binary_format.h"

#include <bit>
#include <cstdio>

namespace simhost {
namespace {

// Takes the highest byte first, so the bytes 64 86 with size 2 give 0x86, then 0x8664. `size` is
// at most 4 to fit the result, and the caller has made sure that the bytes exist.
std::uint32_t read_le(std::span<const unsigned char> b, std::size_t at, std::size_t size) {
    std::uint32_t v = 0;
    for (std::size_t i = size; i-- > 0;) v = (v << 8) | b[at + i];
    return v;
}

// The mirror of read_le: the bytes 00 3e give 0x3e, which is 62.
std::uint32_t read_be(std::span<const unsigned char> b, std::size_t at, std::size_t size) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v = (v << 8) | b[at + i];
    return v;
}

// Up to 8 bytes in either order; the caller has checked that they exist.
std::uint64_t read_wide(std::span<const unsigned char> b, std::size_t at, std::size_t size,
                        bool big_endian) {
    // Starts from the most significant byte in both cases: index 0 for big-endian, size - 1 for
    // little-endian.
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) {
        v = (v << 8) | b[at + (big_endian ? i : size - 1 - i)];
    }
    return v;
}

// Whether [offset, offset + size) lies within a file of `file_size` bytes,
// without overflow for any 64-bit values.
bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
    // The first test keeps the subtraction from wrapping, and offset + size is never formed. For
    // offset 100, size 50 and a 120-byte file, 50 <= 20 is false. An empty range that starts
    // exactly at the end counts as within.
    return offset <= file_size && size <= file_size - offset;
}

std::string past_the_end(const std::string& what, std::uint64_t offset, std::uint64_t size,
                         std::uint64_t file_size) {
    // The end as a long double would round; as text of the sum it could
    // overflow. Name the start and the length instead.
    return "truncated or damaged: " + what + " at byte " + std::to_string(offset) + ", " +
           std::to_string(size) + " bytes long, runs past the end of the " +
           std::to_string(file_size) + "-byte file";
}

// ELF: the program and section header tables, each segment's file image and
// each section that occupies the file (SHT_NOBITS, 8, does not).
Reason elf_extent_fault(std::span<const unsigned char> b) {
    const bool wide = b[4] == 2;
    const bool big = b[5] == 2;
    const std::size_t header_size = wide ? 64 : 52;
    if (b.size() < header_size) {
        return past_the_end("the ELF header", 0, header_size, b.size());
    }
    const auto word = [&](std::size_t at32, std::size_t at64) {
        return wide ? read_wide(b, at64, 8, big) : read_wide(b, at32, 4, big);
    };
    const auto half = [&](std::size_t at32, std::size_t at64) {
        return read_wide(b, wide ? at64 : at32, 2, big);
    };
    const std::uint64_t phoff = word(28, 32), shoff = word(32, 40);
    const std::uint64_t phentsize = half(42, 54), phnum = half(44, 56);
    const std::uint64_t shentsize = half(46, 58), shnum = half(48, 60);
    const std::uint64_t size = b.size();
    // ELF's two header tables alike: entries no shorter than the format's,
    // the table within the file, and the file image each entry gives (at
    // `image` in an entry: its offset and size, or nothing) within it too.
    struct Image {
        std::uint64_t offset, size;
    };
    const auto table_fault = [&](const char* entries, const char* table, const char* part,
                                 std::uint64_t offset, std::uint64_t count,
                                 std::uint64_t entry_size, std::uint64_t min_entry,
                                 auto image) -> Reason {
        if (count == 0) return std::nullopt;
        if (entry_size < min_entry)
            return "damaged: ELF " + std::string(entries) + " headers of " +
                   std::to_string(entry_size) + " bytes";
        if (!within(offset, count * entry_size, size)) {
            return past_the_end(table, offset, count * entry_size, size);
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::optional<Image> in_file =
                image(static_cast<std::size_t>(offset + i * entry_size));
            if (in_file && !within(in_file->offset, in_file->size, size)) {
                return past_the_end(part + std::string(" ") + std::to_string(i), in_file->offset,
                                    in_file->size, size);
            }
        }
        return std::nullopt;
    };
    const auto segment = [&](std::size_t at) -> std::optional<Image> {
        return Image{wide ? read_wide(b, at + 8, 8, big) : read_wide(b, at + 4, 4, big),
                     wide ? read_wide(b, at + 32, 8, big) : read_wide(b, at + 16, 4, big)};
    };
    const auto section = [&](std::size_t at) -> std::optional<Image> {
        const std::uint64_t type = read_wide(b, at + 4, 4, big);
        if (type == 0 || type == 8) return std::nullopt;  // SHT_NULL, SHT_NOBITS
        return Image{wide ? read_wide(b, at + 24, 8, big) : read_wide(b, at + 16, 4, big),
                     wide ? read_wide(b, at + 32, 8, big) : read_wide(b, at + 20, 4, big)};
    };
    if (Reason fault = table_fault("program", "the program header table", "segment", phoff, phnum,
                                   phentsize, wide ? 56 : 32, segment)) {
        return fault;
    }
    return table_fault("section", "the section header table", "section", shoff, shnum, shentsize,
                       wide ? 64 : 40, section);
}

// PE: the headers the loader maps (SizeOfHeaders), the section table after
// the optional header, and each section's raw data.
Reason pe_extent_fault(std::span<const unsigned char> b) {
    const std::uint64_t size = b.size();
    const std::size_t coff = read_le(b, 0x3c, 4) + std::size_t{4};
    const std::size_t optional_header = coff + 20;
    const std::uint64_t optional_size = read_le(b, coff + 16, 2);
    const std::uint64_t sections = read_le(b, coff + 2, 2);
    if (!within(optional_header, optional_size, size) || optional_size < 64) {
        return past_the_end("the optional header", optional_header, optional_size, size);
    }
    const std::uint64_t headers = read_le(b, optional_header + 60, 4);  // SizeOfHeaders
    if (headers > size) return past_the_end("the headers", 0, headers, size);
    const std::uint64_t table = optional_header + optional_size;
    if (!within(table, sections * 40, size)) {
        return past_the_end("the section table", table, sections * 40, size);
    }
    for (std::uint64_t i = 0; i < sections; ++i) {
        const auto at = static_cast<std::size_t>(table + i * 40);
        const std::uint64_t raw_size = read_le(b, at + 16, 4);
        const std::uint64_t raw_offset = read_le(b, at + 20, 4);
        if (raw_size > 0 && !within(raw_offset, raw_size, size)) {
            return past_the_end("section " + std::to_string(i), raw_offset, raw_size, size);
        }
    }
    // The COFF symbol table (18 bytes a symbol) and the string table after
    // it, which starts with its own length: not mapped, but where a GNU
    // linker's DLL ends, so a cut there is a cut file all the same.
    const std::uint64_t symbols_at = read_le(b, coff + 8, 4);
    const std::uint64_t symbols = read_le(b, coff + 12, 4);
    if (symbols_at != 0) {
        const std::uint64_t strings_at = symbols_at + symbols * 18;
        if (!within(symbols_at, symbols * 18 + 4, size)) {
            return past_the_end("the symbol table", symbols_at, symbols * 18 + 4, size);
        }
        const std::uint64_t strings = read_le(b, static_cast<std::size_t>(strings_at), 4);
        if (!within(strings_at, strings, size)) {
            return past_the_end("the string table", strings_at, strings, size);
        }
    }
    return std::nullopt;
}

std::string hex_machine(std::uint32_t m) {
    char text[32];
    std::snprintf(text, sizeof text, "machine 0x%x", static_cast<unsigned>(m));
    return text;
}

// load_incompatibility compares these names as text, so a machine must be spelled alike here, in
// pe_machine and in this_host.
std::string elf_machine(std::uint32_t m) {
    switch (m) {
        case 3:
            return "x86";
        case 8:
            return "MIPS";
        case 20:
            return "PowerPC";
        case 21:
            return "PowerPC64";
        case 22:
            return "S/390";
        case 40:
            return "ARM";
        case 62:
            return "x86-64";
        case 183:
            return "AArch64";
        case 243:
            return "RISC-V";
        default:
            return hex_machine(m);
    }
}

std::string pe_machine(std::uint32_t m) {
    switch (m) {
        case 0x14c:
            return "x86";
        case 0x8664:
            return "x86-64";
        case 0x1c0:
        case 0x1c4:
            return "ARM";
        case 0xaa64:
            return "AArch64";
        default:
            return hex_machine(m);
    }
}

BinaryInfo read_elf_header(std::span<const unsigned char> b) {
    BinaryInfo info;
    info.format = BinaryFormat::elf;
    // 20 bytes reach just past the machine field at 18, the last one read here.
    if (b.size() < 20) {
        info.problem = "truncated ELF header";
        return info;
    }
    const unsigned char ei_class = b[4];
    const unsigned char ei_data = b[5];
    if (ei_class == 1) info.bits = 32;
    if (ei_class == 2) info.bits = 64;
    // Settled before any field of more than one byte is read, since `read` depends on it.
    if (ei_data != 1 && ei_data != 2) {
        info.problem = "ELF header with an unknown byte order";
        return info;
    }
    info.big_endian = ei_data == 2;
    const auto read = [&](std::size_t at, std::size_t size) {
        return info.big_endian ? read_be(b, at, size) : read_le(b, at, size);
    };
    const std::uint32_t type = read(16, 2);
    info.machine = elf_machine(read(18, 2));
    switch (type) {
        case 3:
            info.shared_library = true;
            break;  // ET_DYN
        case 1:
            info.kind = "an object file";
            break;  // ET_REL
        case 2:
            info.kind = "an executable";
            break;  // ET_EXEC
        case 4:
            info.kind = "a core dump";
            break;  // ET_CORE
        default:
            info.kind = "an ELF file of unknown type";
            break;
    }
    // Reported last, so that the kind and machine are filled in even when the word size is
    // unknown.
    if (info.bits == 0) info.problem = "ELF header with an unknown word size";
    return info;
}

BinaryInfo read_pe_header(std::span<const unsigned char> b) {
    BinaryInfo info;
    info.format = BinaryFormat::pe;
    // The PE header's offset is in the 4 bytes at 0x3c, the last of these 0x40.
    if (b.size() < 0x40) {
        info.problem = "truncated DOS header";
        return info;
    }
    const std::size_t pe = read_le(b, 0x3c, 4);
    // Signature, COFF header (20 bytes), then the optional header's magic.
    if (pe > b.size() || b.size() - pe < 4 + 20 + 2) {
        info.problem = "no PE header within the first " + std::to_string(b.size()) + " bytes";
        return info;
    }
    if (b[pe] != 'P' || b[pe + 1] != 'E' || b[pe + 2] != 0 || b[pe + 3] != 0) {
        info.problem = "a DOS program without a PE header";
        return info;
    }
    const std::size_t coff = pe + 4;
    info.machine = pe_machine(read_le(b, coff, 2));
    const std::uint32_t characteristics = read_le(b, coff + 18, 2);
    const std::uint32_t magic = read_le(b, coff + 20, 2);
    if (magic == 0x10b) info.bits = 32;
    if (magic == 0x20b) info.bits = 64;
    info.shared_library = (characteristics & 0x2000) != 0;  // IMAGE_FILE_DLL
    if (!info.shared_library) info.kind = "a Windows program";
    if (info.bits == 0) info.problem = "PE header with an unknown optional-header magic";
    return info;
}

}  // namespace

BinaryInfo read_binary_header(std::span<const unsigned char> head) {
    if (head.size() >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        return read_elf_header(head);
    }
    if (head.size() >= 2 && head[0] == 'M' && head[1] == 'Z') return read_pe_header(head);
    // Anything else, an empty span included, has unknown format and no problem set.
    return BinaryInfo{};
}

Reason extent_fault(std::span<const unsigned char> file) {
    const BinaryInfo info = read_binary_header(file);
    if (!info.problem.empty()) return std::nullopt;
    if (info.format == BinaryFormat::elf) return elf_extent_fault(file);
    if (info.format == BinaryFormat::pe) return pe_extent_fault(file);
    return std::nullopt;
}

HostPlatform this_host() {
    HostPlatform host;
#if defined(_WIN32)
    host.format = BinaryFormat::pe;
#elif defined(__APPLE__)
    host.format = BinaryFormat::unknown;  // Mach-O: not decoded, left to the loader
#else
    host.format = BinaryFormat::elf;
#endif
    host.bits = static_cast<int>(sizeof(void*) * 8);
#if defined(__x86_64__) || defined(_M_X64)
    host.machine = "x86-64";
#elif defined(__i386__) || defined(_M_IX86)
    host.machine = "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    host.machine = "AArch64";
#elif defined(__arm__) || defined(_M_ARM)
    host.machine = "ARM";
#endif
    return host;
}

Reason load_incompatibility(const BinaryInfo& library, const HostPlatform& host) {
    if (host.format == BinaryFormat::unknown) return std::nullopt;
    if (library.format == BinaryFormat::unknown) {
        return std::string("not a shared library (neither an ELF nor a PE file)");
    }
    const std::string bits = library.bits ? std::to_string(library.bits) + "-bit " : "";
    if (library.format != host.format) {
        return library.format == BinaryFormat::pe
                   ? "a " + bits + "Windows DLL; this host loads ELF shared libraries"
                   : "a " + bits + "ELF shared library; this host loads Windows DLLs";
    }
    if (!library.problem.empty()) return "not a shared library (" + library.problem + ")";
    if (!library.shared_library) return library.kind + ", not a shared library";
    if (library.bits != host.bits) {
        return std::to_string(library.bits) + "-bit library, " + std::to_string(host.bits) +
               "-bit host";
    }
    constexpr bool host_big_endian = std::endian::native == std::endian::big;
    if (library.format == BinaryFormat::elf && library.big_endian != host_big_endian) {
        return std::string(library.big_endian ? "big-endian library, little-endian host"
                                              : "little-endian library, big-endian host");
    }
    if (!host.machine.empty() && library.machine != host.machine) {
        return library.machine + " library, " + host.machine + " host";
    }
    return std::nullopt;
}

}  // namespace simhost
