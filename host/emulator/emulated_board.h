// Firmware on one of QEMU's boards, as an interrupt target of the engine
// (engine/interrupt_block.h): QEMU started on the image with the board's
// PSRAM backed by a file of ours, the exchange through the mailbox in it
// (firmware/mailbox.h), QEMU's process watched while simhost waits, and, when
// the instruction counter is loaded, the instructions of each interrupt.
//
// Failures throw Failure with exit_emulator: QEMU missing or refusing to
// start, its process ending, the firmware not starting, faulting or not
// answering in time. POSIX only; elsewhere the constructor throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "controller/sampling_instant.h"
#include "emulator/boards.h"
#include "emulator/firmware_image.h"
#include "engine/interrupt_block.h"

namespace simhost {

struct EmulatorSetup {
    std::filesystem::path image;
    FirmwareImage firmware;
    const Board* board = nullptr;
    // The instruction counter plugin; empty: no count.
    std::filesystem::path counter_plugin;
    // How long the firmware may take to start, and to answer one interrupt.
    std::chrono::milliseconds start_timeout{5000};
    std::chrono::milliseconds answer_timeout{5000};
};

// Instructions per interrupt: bin k counts the interrupts of k instructions,
// the last bin those of that many or more.
inline constexpr std::uint32_t most_counted = INVCTL_HISTOGRAM_BINS - 1;
struct InstructionCounts {
    std::vector<std::uint32_t> histogram;
    std::uint64_t interrupts() const;
    // The smallest, the median (the lower of the middle two) and the largest
    // count; 0 for no interrupt.
    std::uint32_t min() const;
    std::uint32_t median() const;
    std::uint32_t max() const;
};

class EmulatedBoard {
  public:
    // Starts QEMU on the image and waits until the firmware reports ready.
    explicit EmulatedBoard(const EmulatorSetup& setup);
    ~EmulatedBoard();
    EmulatedBoard(const EmulatedBoard&) = delete;
    EmulatedBoard& operator=(const EmulatedBoard&) = delete;

    // One sampling instant, in lock-step: the values written, the timer's
    // interrupt raised, its answer awaited.
    InterruptAnswer interrupt(const invctl::SamplingInstant& x);

    // Ends the exchange once every interrupt has returned, stops QEMU, and
    // gives the instruction counts (empty without the counter).
    InstructionCounts finish();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace simhost
