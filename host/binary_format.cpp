/*
 * Decodes the header bytes of an ELF or PE file into a BinaryInfo and decides whether this build
 * of the program could load that file. read_binary_header picks a decoder by the file's magic, and
 * the decoders note a defect in `problem` instead of failing. this_host describes the other side
 * from compile-time macros. load_incompatibility compares the two and gives the first mismatch as
 * text for a message, or nullopt. No state is kept between calls.
 */
#include "binary_format.h"

#include <bit>
#include <cstdio>

namespace simhost {
namespace {

// Works from the last byte down, so the byte at `at` ends up lowest: 64 86 gives 0x8664. The
// caller must have checked that at + size lies within `b`; a size above 4 would lose the high
// bytes.
std::uint32_t read_le(std::span<const unsigned char> b, std::size_t at, std::size_t size) {
    std::uint32_t v = 0;
    for (std::size_t i = size; i-- > 0;) v = (v << 8) | b[at + i];
    return v;
}

// The first byte ends up highest: 00 15 gives 21, PowerPC64 in elf_machine. The same precondition
// on the range holds.
std::uint32_t read_be(std::span<const unsigned char> b, std::size_t at, std::size_t size) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v = (v << 8) | b[at + i];
    return v;
}

// Keeps an unlisted machine identifiable in messages. Eight hex digits make 18 characters, well
// within the buffer.
std::string hex_machine(std::uint32_t m) {
    char text[32];
    std::snprintf(text, sizeof text, "machine 0x%x", static_cast<unsigned>(m));
    return text;
}

// load_incompatibility compares machines as text, so a name here must be spelled exactly as in
// pe_machine and this_host.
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
    // The machine field, the last one read, fills bytes 18 and 19, so 20 bytes cover every index
    // used below.
    if (b.size() < 20) {
        info.problem = "truncated ELF header";
        return info;
    }
    const unsigned char ei_class = b[4];
    const unsigned char ei_data = b[5];
    if (ei_class == 1) info.bits = 32;
    if (ei_class == 2) info.bits = 64;
    // Without a byte order no longer field can be read, so decoding ends here. An unknown word
    // size is reported only at the end, because type and machine sit at the same offsets in both
    // sizes.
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
    if (info.bits == 0) info.problem = "ELF header with an unknown word size";
    return info;
}

BinaryInfo read_pe_header(std::span<const unsigned char> b) {
    BinaryInfo info;
    info.format = BinaryFormat::pe;
    // The offset of the PE header takes bytes 0x3c to 0x3f, the end of the DOS header.
    if (b.size() < 0x40) {
        info.problem = "truncated DOS header";
        return info;
    }
    // This offset comes from the file and can be any 32-bit value. The next test compares it with
    // the size before subtracting, so the subtraction cannot wrap; with 512 bytes the largest
    // offset accepted is 486.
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
    // The last field read: it ends at pe + 26, just the length demanded above.
    const std::uint32_t magic = read_le(b, coff + 20, 2);
    if (magic == 0x10b) info.bits = 32;
    if (magic == 0x20b) info.bits = 64;
    info.shared_library = (characteristics & 0x2000) != 0;  // IMAGE_FILE_DLL
    if (!info.shared_library) info.kind = "a Windows program";
    if (info.bits == 0) info.problem = "PE header with an unknown optional-header magic";
    return info;
}

}  // namespace

// The size is tested before the bytes, so a short or empty span is never indexed. A plain DOS
// program also starts with MZ, and read_pe_header tells it apart.
BinaryInfo read_binary_header(std::span<const unsigned char> head) {
    if (head.size() >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        return read_elf_header(head);
    }
    if (head.size() >= 2 && head[0] == 'M' && head[1] == 'Z') return read_pe_header(head);
    return BinaryInfo{};
}

// Describes the build, not the machine: a 32-bit build on a 64-bit system reports 32, the width of
// library its process can load.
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

std::optional<std::string> load_incompatibility(const BinaryInfo& library,
                                                const HostPlatform& host) {
    // With no decoder for the host's own format there is nothing to compare, so the decision is
    // left to the loader.
    if (host.format == BinaryFormat::unknown) return std::nullopt;
    if (library.format == BinaryFormat::unknown) {
        return std::string("not a shared library (neither an ELF nor a PE file)");
    }
    // Left out when the size is unknown, so that no message speaks of a 0-bit library.
    const std::string bits = library.bits ? std::to_string(library.bits) + "-bit " : "";
    if (library.format != host.format) {
        return library.format == BinaryFormat::pe
                   ? "a " + bits + "Windows DLL; this host loads ELF shared libraries"
                   : "a " + bits + "ELF shared library; this host loads Windows DLLs";
    }
    // Must come before the tests below: a truncated header leaves the type and word size unset,
    // and they would give a misleading reason.
    if (!library.problem.empty()) return "not a shared library (" + library.problem + ")";
    if (!library.shared_library) return library.kind + ", not a shared library";
    if (library.bits != host.bits) {
        return std::to_string(library.bits) + "-bit library, " + std::to_string(host.bits) +
               "-bit host";
    }
    constexpr bool host_big_endian = std::endian::native == std::endian::big;
    // Only read_elf_header sets big_endian, so the comparison is limited to ELF.
    if (library.format == BinaryFormat::elf && library.big_endian != host_big_endian) {
        return std::string(library.big_endian ? "big-endian library, little-endian host"
                                              : "little-endian library, big-endian host");
    }
    // On an architecture this_host does not list, its machine name is not set and this test is
    // skipped when it is empty.
    if (!host.machine.empty() && library.machine != host.machine) {
        return library.machine + " library, " + host.machine + " host";
    }
    return std::nullopt;
}

}  // namespace simhost
