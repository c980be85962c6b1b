/*
 * Extracts from a 32-bit little-endian ARM ELF executable the addresses of two interrupt symbols,
 * plus the CPU name and floating-point architecture in its build attributes. read_firmware_image
 * loads the file and passes the bytes to parse_firmware_image, which checks the header, collects
 * the section table and then goes through the sections, handing attribute sections to
 * read_attributes and searching symbol tables itself. Structures that do not fit the file and
 * absent symbols end in a Refusal with the reason. Absent attributes do not: their fields keep the
 * defaults of FirmwareImage.
 */
#include "emulator/firmware_image.h"

#include <vector>

#include "files/text_file.h"

namespace simhost {
namespace {

// Reads little-endian fields at offsets of `bytes`, every read checked.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // Compares by subtraction because offset + size could wrap; the first test keeps the
    // subtraction from going below zero. In 100 bytes, offset 96 admits size 4 but not 5.
    bool has(std::uint64_t offset, std::uint64_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    // Reads outside the bytes give 0 and nothing: on a 32-bit host an
    // offset past 4 GiB must not wrap onto bytes that are there.
    std::uint32_t u(std::uint64_t offset, int size) const {
        if (size < 0 || !has(offset, static_cast<std::uint64_t>(size))) return 0;
        const auto start = static_cast<std::size_t>(offset);
        std::uint32_t v = 0;
        // Goes from the last byte to the first, so the most significant is shifted in first: 34 12
        // gives 0x12, then 0x1234. Sizes up to 4 fit the result.
        for (int i = size; i-- > 0;) {
            // The cast matters where char is signed: a byte of 0x80 or more would otherwise extend
            // its sign over the higher bits.
            v = v << 8 | static_cast<unsigned char>(bytes_[start + static_cast<std::size_t>(i)]);
        }
        return v;
    }
    std::string_view at(std::uint64_t offset, std::uint64_t size) const {
        if (!has(offset, size)) return {};
        return bytes_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    }

  private:
    // A view, not a copy: the bytes must outlive the Reader and the views that at() returns.
    std::string_view bytes_;
};

// The few section header fields needed here; link is the index of a related section, for a symbol
// table its string table.
struct Section {
    std::uint32_t type, offset, size, link;
};

constexpr std::uint32_t sht_symtab = 2;
constexpr std::uint32_t sht_arm_attributes = 0x70000003;
constexpr unsigned tag_file = 1;
constexpr unsigned tag_cpu_raw_name = 4;
constexpr unsigned tag_cpu_name = 5;
constexpr unsigned tag_fp_arch = 10;
constexpr unsigned tag_compatibility = 32;
constexpr unsigned tag_also_compatible_with = 65;
constexpr unsigned tag_conformance = 67;

// An unsigned LEB128 number at `p`, advancing it; false past `end`.
bool uleb(std::string_view s, std::size_t& p, unsigned& value) {
    value = 0;
    // Seven bits a byte, lowest first, until a byte without the top bit: 0x80 0x01 gives 128. At
    // most five bytes are taken, so a longer number is refused rather than shifted out of range.
    for (int shift = 0; p < s.size() && shift < 32; shift += 7) {
        const auto byte = static_cast<unsigned char>(s[p++]);
        value |= static_cast<unsigned>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

// Reads a NUL-terminated string at p and moves p past the terminator; without a terminator it
// returns false and leaves p alone.
bool ntbs(std::string_view s, std::size_t& p, std::string& text) {
    const std::size_t end = s.find('\0', p);
    if (end == std::string_view::npos) return false;
    text = std::string(s.substr(p, end - p));
    p = end + 1;
    return true;
}

// The file-wide attributes of the "aeabi" vendor: Tag_CPU_name and
// Tag_FP_arch into `image`. Tags of other meaning are read past by the
// format's rule (a string for the odd tags above 32, else a number).
bool read_attributes(std::string_view s, FirmwareImage& image) {
    // The section opens with the format version, the letter A.
    if (s.empty() || s[0] != 'A') return false;
    std::size_t p = 1;
    while (p + 4 <= s.size()) {
        const Reader r(s);
        const std::uint32_t length = r.u(p, 4);
        // The length counts its own four bytes, so a smaller one is malformed; refusing it also
        // guarantees that p advances.
        if (length < 4 || !r.has(p, length)) return false;
        const std::string_view sub = s.substr(p, length);
        p += length;
        // Past the length field, which sub still includes.
        std::size_t q = 4;
        std::string vendor;
        if (!ntbs(sub, q, vendor)) return false;
        if (vendor != "aeabi") continue;
        while (q + 5 <= sub.size()) {
            const Reader rs(sub);
            const unsigned tag = static_cast<unsigned char>(sub[q]);
            const std::uint32_t size = rs.u(q + 1, 4);
            // This size counts the tag byte and its own four bytes: a size of 20 leaves 15 bytes
            // of attributes.
            if (size < 5 || !rs.has(q, size)) return false;
            const std::string_view attributes = sub.substr(q + 5, size - 5);
            q += size;
            // Attributes limited to single sections or symbols do not describe the whole image.
            if (tag != tag_file) continue;
            std::size_t a = 0;
            while (a < attributes.size()) {
                unsigned t, number;
                std::string text;
                if (!uleb(attributes, a, t)) return false;
                // The two CPU names are listed by number because they lie below the range where
                // odd tags mean strings.
                const bool string_valued = t == tag_cpu_raw_name || t == tag_cpu_name ||
                                           t == tag_also_compatible_with || t == tag_conformance ||
                                           (t > 32 && t % 2 == 1);
                // Carries both a number and a string. Taken as a plain number, it would leave its
                // string to be misread as further tags.
                if (t == tag_compatibility) {
                    if (!uleb(attributes, a, number) || !ntbs(attributes, a, text)) return false;
                } else if (string_valued) {
                    if (!ntbs(attributes, a, text)) return false;
                    if (t == tag_cpu_name) image.cpu_name = text;
                } else {
                    if (!uleb(attributes, a, number)) return false;
                    if (t == tag_fp_arch) image.fp_arch = number;
                }
            }
        }
    }
    return true;
}

}  // namespace

Made<FirmwareImage> parse_firmware_image(std::string_view bytes) {
    const Reader r(bytes);
    // 52 bytes is the whole ELF32 header, so the fixed header offsets read below are all present.
    // The literal is split because E is a hexadecimal digit and would otherwise join the \x7f
    // escape.
    if (!r.has(0, 52) || bytes.substr(0, 4) !=
                             "\x7f"
                             "ELF") {
        return Refusal{"not an ELF file"};
    }
    // Class 1 is 32-bit, data encoding 1 is little-endian and machine 40 is ARM.
    if (bytes[4] != 1 || bytes[5] != 1 || r.u(18, 2) != 40) {
        return Refusal{"not a 32-bit little-endian ARM ELF image"};
    }
    // Type 2 is a linked executable; object files and shared objects have other types.
    if (r.u(16, 2) != 2) {
        return Refusal{"an ARM ELF file but not an executable image"};
    }
    const std::uint32_t shoff = r.u(32, 4);
    const std::uint32_t shentsize = r.u(46, 2);
    const std::uint32_t shnum = r.u(48, 2);
    // An ELF32 section header takes 40 bytes. Larger entries are accepted, since the loop steps by
    // the size the file states.
    if (shentsize < 40 || !r.has(shoff, std::uint64_t{shentsize} * shnum)) {
        return Refusal{"its section headers lie outside the file"};
    }
    // All headers are collected before any is interpreted, because a symbol table may link to a
    // string table that comes later.
    std::vector<Section> sections;
    for (std::uint32_t i = 0; i < shnum; ++i) {
        const std::uint64_t h = shoff + std::uint64_t{i} * shentsize;
        Section s{r.u(h + 4, 4), r.u(h + 16, 4), r.u(h + 20, 4), r.u(h + 24, 4)};
        // A section without file contents, such as .bss, may state a size beyond the end of the
        // file.
        if (s.type != 8 /* SHT_NOBITS */ && !r.has(s.offset, s.size)) {
            return Refusal{"section " + std::to_string(i) + " lies outside the file"};
        }
        sections.push_back(s);
    }
    FirmwareImage image;
    bool entry = false, resume = false;
    for (const Section& s : sections) {
        if (s.type == sht_arm_attributes && !read_attributes(r.at(s.offset, s.size), image)) {
            return Refusal{"its build attributes are malformed"};
        }
        if (s.type != sht_symtab || s.link >= sections.size()) continue;
        const Section& names = sections[s.link];
        const std::string_view strings = r.at(names.offset, names.size);
        // A symbol entry is 16 bytes, and an incomplete one at the end is ignored. The 64-bit k
        // keeps k + 16 from wrapping for sizes near 4 GiB.
        for (std::uint64_t k = 0; k + 16 <= s.size; k += 16) {
            const std::uint64_t e = s.offset + k;
            const std::uint32_t name = r.u(e, 4);
            if (name >= strings.size()) continue;
            // If the terminator is missing, substr cuts the oversized count to the end of the
            // string table.
            const std::string_view n = strings.substr(name, strings.find('\0', name) - name);
            // Thumb code: bit 0 of a function's address marks the
            // instruction set, not the address.
            const std::uint32_t address = r.u(e + 4, 4) & ~std::uint32_t{1};
            // If a name occurs more than once, the last entry wins.
            if (n == interrupt_symbol) {
                image.interrupt_entry = address;
                entry = true;
            } else if (n == resume_symbol) {
                image.interrupt_resume = address;
                resume = true;
            }
        }
    }
    // Separate flags tell a missing symbol from one at address 0. When both are missing, the
    // message names interrupt_symbol.
    if (!entry || !resume) {
        return Refusal{"defines no " + std::string(entry ? resume_symbol : interrupt_symbol) +
                       " (not the invctl firmware, or stripped)"};
    }
    return image;
}

Made<FirmwareImage> read_firmware_image(const std::filesystem::path& path) {
    const Made<std::string> bytes = read_whole_file(path);
    // Passes on the reading error's own reason, so the caller handles an unreadable file and an
    // unsuitable one alike.
    if (!bytes) return Refusal{bytes.reason()};
    return parse_firmware_image(*bytes);
}

}  // namespace simhost
