// The emulated boards simhost runs firmware on, one line each: the name
// --board takes (QEMU's machine), its core, the floating-point architecture
// of the build attributes (Tag_FP_arch) of an image built for that core, the
// floating-point architectures its core runs, the base of its PSRAM (the
// mailbox's RAM, which QEMU backs with a file) and the code the firmware
// reports in the mailbox.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "firmware/mailbox.h"

namespace simhost {

// Tag_FP_arch values (the ARM ELF's build attributes).
inline constexpr unsigned fp_arch_vfpv4_d16 = 6;  // the Cortex-M4F's FPv4-SP-D16
inline constexpr unsigned fp_arch_fpv5_d16 = 8;   // the Cortex-M7's FPv5-D16

struct Board {
    std::string_view name;
    std::string_view core;
    unsigned fp_arch;          // of an image built for the core
    unsigned runs_fp_arch[2];  // of images the core runs
    std::uint64_t psram;       // the mailbox's address
    std::uint32_t code;        // in the mailbox's ready word
};

inline constexpr Board boards[] = {
    {"mps2-an500",
     "Cortex-M7",
     fp_arch_fpv5_d16,
     {fp_arch_fpv5_d16, fp_arch_vfpv4_d16},
     0x60000000,
     INVCTL_BOARD_MPS2_AN500},
    {"mps2-an386",
     "Cortex-M4F",
     fp_arch_vfpv4_d16,
     {fp_arch_vfpv4_d16, fp_arch_vfpv4_d16},
     0x21000000,
     INVCTL_BOARD_MPS2_AN386},
};

inline const Board* board_named(std::string_view name) {
    for (const Board& b : boards) {
        if (b.name == name) return &b;
    }
    return nullptr;
}

inline const Board* board_built_for(unsigned fp_arch) {
    for (const Board& b : boards) {
        if (b.fp_arch == fp_arch) return &b;
    }
    return nullptr;
}

inline bool runs(const Board& board, unsigned fp_arch) {
    return std::find(std::begin(board.runs_fp_arch), std::end(board.runs_fp_arch), fp_arch) !=
           std::end(board.runs_fp_arch);
}

}  // namespace simhost
