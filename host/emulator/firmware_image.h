// What simhost needs of a firmware image before it starts an emulator: that
// it is a 32-bit little-endian ARM ELF executable, the floating-point
// architecture it was built for (from its build attributes, which say the
// board), and the addresses of the interrupt handler and of where the
// interrupted code resumes, which the instruction counter stops at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/reason.h"

namespace simhost {

struct FirmwareImage {
    unsigned fp_arch = 0;  // Tag_FP_arch; 0: none recorded
    std::string cpu_name;  // Tag_CPU_name, such as "7E-M"
    std::uint32_t interrupt_entry = 0;
    std::uint32_t interrupt_resume = 0;
};

// The symbols the image must define.
inline constexpr std::string_view interrupt_symbol = "pwm_interrupt";
inline constexpr std::string_view resume_symbol = "pwm_interrupt_returned";

// The image in `bytes`, or what it lacks.
Made<FirmwareImage> parse_firmware_image(std::string_view bytes);

// The same, from a file.
Made<FirmwareImage> read_firmware_image(const std::filesystem::path& path);

}  // namespace simhost
