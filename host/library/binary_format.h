// What kind of binary a file is, read from its ELF or PE header, so that a
// library built for another platform is named as such instead of failing in
// the loader with a vaguer message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/reason.h"

namespace simhost {

enum class BinaryFormat { unknown, elf, pe };

struct BinaryInfo {
    BinaryFormat format = BinaryFormat::unknown;
    bool shared_library = false;  // ELF ET_DYN, or a PE image with the DLL flag
    std::string kind;             // "an executable", "an object file", ... when not
    int bits = 0;                 // 32 or 64; 0 when unknown
    bool big_endian = false;      // ELF only
    std::string machine;          // "x86-64", "x86", "AArch64", ..., or "machine 0x.."
    std::string problem;          // set when the header is malformed or truncated
};

// Decodes the start of a file (the first 4 KiB are plenty). Never reads
// outside `head`; any bytes are accepted.
BinaryInfo read_binary_header(std::span<const unsigned char> head);

// Why the whole file `file` cannot be the library its header says it is,
// as one phrase, or nullopt when every part its headers place (ELF segments
// and sections, PE headers and sections, and the tables listing them) lies
// within the file. A loader maps those parts straight from the file, so one
// that ends past the file's end (a truncated copy) would fault on the first
// access to it, not fail to load. Files that are neither ELF nor PE, or whose
// header read_binary_header finds malformed, are left to those checks.
Reason extent_fault(std::span<const unsigned char> file);

// The platform this program was built for.
struct HostPlatform {
    BinaryFormat format;
    int bits;
    std::string machine;  // empty when not one of the machines named above
};
HostPlatform this_host();

// Why `library` cannot be loaded by `host`, as one phrase such as "32-bit
// library, 64-bit host"; nullopt when it looks loadable.
Reason load_incompatibility(const BinaryInfo& library, const HostPlatform& host);

}  // namespace simhost
