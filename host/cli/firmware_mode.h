// --firmware: the closed loop with the control law running as firmware on an
// emulated Cortex-M board (QEMU), in lock-step with the embedded circuit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/reason.h"
#include "cli/mode.h"

namespace simhost::cli {

class FirmwareMode final : public Mode {
  public:
    std::filesystem::path image;
    std::string board;  // empty: the one the image is built for
    std::optional<double> clock;

    CLI::Option* add_flags(CLI::App& app, SharedFlags& shared) override;
    std::optional<Failure> take(const CLI::App& app, const SharedFlags& shared,
                                Request& request) override;
    Reason check(const Request& request) const override;
    std::vector<NamedFile> files_read() const override;
    void run(const Request& request, const Cancellation& cancel) const override;

  private:
    CircuitSetup circuit_;
    double clock_hz_ = 0.0;  // --clock, as given
};

// The instruction counter QEMU loads, for a simhost in `folder`: beside it,
// else in its prefix's lib/simhost, else lib/<multiarch>/simhost; empty when
// none holds it.
std::filesystem::path counter_plugin_in(const std::filesystem::path& folder);

// The time between two sampling instants, s, of the firmware on a grid of
// this step: half the carrier period it runs.
double sampling_period(double step);

// The summary's lines on the instructions per interrupt, and with a clock
// (Hz) the share of the sampling period (s) they take at one instruction
// per cycle.
std::string instruction_summary(std::string_view board, std::string_view core, std::uint32_t min,
                                std::uint32_t median, std::uint32_t max, std::uint64_t interrupts,
                                std::optional<double> clock, double sampling_period);

}  // namespace simhost::cli
