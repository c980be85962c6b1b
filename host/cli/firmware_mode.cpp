/*
 * Runs the closed loop with the control law in a firmware image on an emulated board. take checks
 * and stores what the flags gave, check tests the circuit against the grid, and run reads the
 * image, picks a board that can execute it and steps the circuit against the emulator through an
 * InterruptBlock. After a completed run the emulator's instruction counts become the end of the
 * summary; the counter plugin is looked for near the executable, and its absence does not stop the
 * run.
 */
#include "cli/firmware_mode.h"

#include <cstdio>

#include "base/number_text.h"
#include "base/platform.h"
#include "base/text_fields.h"
#include "cli/closed_loop_mode.h"
#include "cli/flags.h"
#include "controller/scheduler.h"
#include "emulator/emulated_board.h"
#include "engine/interrupt_block.h"

namespace simhost::cli {

namespace {

// Built from the boards table, so the values --board accepts and the names in run's error message
// stay the same list.
std::vector<std::string> board_names() {
    std::vector<std::string> names;
    for (const Board& b : boards) names.emplace_back(b.name);
    return names;
}

}  // namespace

std::filesystem::path counter_plugin_in(const std::filesystem::path& folder) {
    // In the order looked in: beside simhost (a build tree), then the
    // private folder of its prefix's lib (an unpacked tarball, or one copied
    // into /usr/local), then that below the multiarch folder (Debian's
    // simhost, /usr/lib/<multiarch>/simhost).
    static const char* const places[] = {
        SIMHOST_COUNTER_PLUGIN,
        "../lib/simhost/" SIMHOST_COUNTER_PLUGIN,
        "../lib/" SIMHOST_LIBRARY_ARCHITECTURE "/simhost/" SIMHOST_COUNTER_PLUGIN,
    };
    for (const char* place : places) {
        // From /opt/sim/bin the second place becomes /opt/sim/lib/simhost/ plus the plugin's name;
        // the ".." is folded away in the text without looking at the disk.
        const std::filesystem::path plugin = (folder / place).lexically_normal();
        std::error_code ec;
        // The error_code overload does not throw, so a folder that cannot be read counts as a
        // place without the plugin and the search goes on.
        if (std::filesystem::is_regular_file(plugin, ec)) return plugin;
    }
    return {};
}

namespace {

std::filesystem::path counter_plugin() {
    const std::filesystem::path self = platform::executable_path();
    // An unknown executable path gives no plugin; searching from an empty folder would look
    // relative to the current directory.
    return self.empty() ? std::filesystem::path{} : counter_plugin_in(self.parent_path());
}

}  // namespace

CLI::Option* FirmwareMode::add_flags(CLI::App& app, SharedFlags& shared) {
    CLI::Option* flag =
        app.add_option_function<std::string>(
               "--firmware", [this](const std::string& text) { image = text; },
               "Closed loop with the control law as firmware on an emulated Cortex-M board "
               "(qemu-system-arm), one exchange per sampling instant")
            ->type_name("FILE.elf");
    app.add_option("--board", board,
                   "Firmware: the QEMU board to run it on (default: the one its build "
                   "attributes name)")
        ->type_name("NAME")
        ->check(CLI::IsMember(board_names()))
        ->needs(flag);
    // The empty default_str replaces the one add_number takes from clock_hz_, so the help does not
    // show zero as a default clock.
    add_number(app, "--clock", clock_hz_,
               "Firmware: a core clock, Hz, at which the summary gives the interrupt's share of "
               "the sampling period at one instruction per cycle")
        ->type_name("HZ")
        ->default_str("")
        ->needs(flag);
    for (CLI::Option* o : shared.mode_flags) flag->excludes(o);
    return flag;
}

std::optional<Failure> FirmwareMode::take(const CLI::App& app, const SharedFlags& shared,
                                          Request&) {
    if (app.count("--library") > 0) {
        return Failure{exit_usage,
                       "--library: with --firmware the law runs in the firmware image, not in a "
                       "block library"};
    }
    // Tested by count, not by value, so that an explicit --clock 0 is refused while a missing flag
    // leaves clock empty and the summary without its timing line.
    if (app.count("--clock") > 0) {
        if (!positive_finite(clock_hz_)) {
            return Failure{exit_usage, "--clock must be a positive, finite frequency in Hz, not " +
                                           message_number(clock_hz_)};
        }
        clock = clock_hz_;
    }
    circuit_ = *shared.circuit;
    return std::nullopt;
}

Reason FirmwareMode::check(const Request& request) const {
    return check_circuit(circuit_, request.grid);
}

std::vector<NamedFile> FirmwareMode::files_read() const { return {{"--firmware", image}}; }

// With 50 steps to the carrier's peak and a step of 1 us, the result is 50 us.
double sampling_period(double step) {
    // One sampling instant per half carrier period, on the carrier the
    // firmware's built-in parameters make of the grid's step.
    return static_cast<double>(invctl::carrier_peak_steps(invctl::LibraryParameters{}, step)) *
           step;
}

std::string instruction_summary(std::string_view board, std::string_view core, std::uint32_t min,
                                std::uint32_t median, std::uint32_t max, std::uint64_t interrupts,
                                std::optional<double> clock, double sampling_period) {
    // The counter's last bin holds every count from it up.
    const auto count = [](std::uint32_t n) {
        return std::to_string(n) + (n >= most_counted ? " or more" : "");
    };
    std::string s = "instructions per interrupt on " + std::string(board) + " (" +
                    std::string(core) + "): min " + count(min) + ", median " + count(median) +
                    ", max " + count(max) + " over " + std::to_string(interrupts) + " interrupts\n";
    if (clock) {
        const double period = sampling_period;
        const auto share = [&](std::uint32_t n) {
            // At 48 MHz a count of 480 takes 480 / 48e6 s = 10 us, which is 20 % of a 50 us
            // sampling period. A count in the last bin enters as its lower bound.
            const double seconds = static_cast<double>(n) / *clock;
            return g_text(seconds * 1e6, 3) + " us (" + g_text(100.0 * seconds / period, 3) + " %)";
        };
        s += "at " + g_text(*clock / 1e6) + " MHz, one instruction per cycle (a floor): median " +
             share(median) + ", max " + share(max) + " of the " + g_text(period * 1e6) +
             " us sampling period\n";
    }
    return s;
}

void FirmwareMode::run(const Request& request, const Cancellation& cancel) const {
    const SingleRun single(request, BlockSource::mode);
    const Made<FirmwareImage> firmware = read_firmware_image(image);
    if (!firmware) {
        throw Failure{exit_library, "firmware " + image.string() + ": " + firmware.reason()};
    }
    const Board* built_for = board_built_for(firmware->fp_arch);
    // --board wins over the image's own attributes. The parser has held its name to board_names(),
    // so a null here comes from an image whose Tag_FP_arch matches no board when --board was not
    // given.
    const Board* on = board.empty() ? built_for : board_named(board);
    if (!on) {
        throw Failure{
            exit_library,
            "firmware " + image.string() + ": its build attributes (CPU " +
                (firmware->cpu_name.empty() ? "unnamed" : firmware->cpu_name) + ", Tag_FP_arch " +
                std::to_string(firmware->fp_arch) +
                ") name none of the boards --board takes: " + joined(board_names(), ", ", " and ")};
    }
    // A board chosen with --board may lack the floating point the image uses, so the pair is
    // checked before the emulator is set up.
    if (!runs(*on, firmware->fp_arch)) {
        throw Failure{exit_library,
                      "firmware " + image.string() + " is built for " +
                          (built_for ? std::string(built_for->core) + " (" +
                                           std::string(built_for->name) + ")"
                                     : "Tag_FP_arch " + std::to_string(firmware->fp_arch)) +
                          ", whose floating point " + std::string(on->name) + "'s " +
                          std::string(on->core) + " does not have"};
    }
    EmulatorSetup setup;
    setup.image = image;
    setup.firmware = *firmware;
    setup.board = on;
    setup.counter_plugin = counter_plugin();

    // loop is not run: it lends its plot text, built from this mode's circuit, to which the
    // board's name is added.
    ClosedLoopMode loop;
    loop.circuit = circuit_;
    PlotText text = loop.plot_text(request.grid);
    text.subtitle += "; law on " + std::string(on->name) + " (" + std::string(on->core) + ")";
    single.run_own_block(
        text, cancel, [&](const RunControl& control, RowObserver& rows, Execution& e) {
            // The board is declared before the block built on it, so it outlives the block when
            // both are destroyed.
            EmulatedBoard target(setup);
            InterruptBlock block(target, request.grid,
                                 Reference{circuit_.frequency, circuit_.amplitude});
            run_circuit(circuit_, request, block, control, rows, e);
            // A run that did not complete returns before finish, so no instruction figures are
            // added to its summary.
            if (!e.report.completed) return;
            const InstructionCounts counts = target.finish();
            if (counts.histogram.empty()) {
                e.summary_end =
                    "instructions per interrupt: not counted (no " SIMHOST_COUNTER_PLUGIN
                    " beside simhost or in its prefix's lib/simhost)\n";
            } else {
                e.summary_end = instruction_summary(
                    on->name, on->core, counts.min(), counts.median(), counts.max(),
                    counts.interrupts(), clock, sampling_period(request.grid.step));
            }
        });
}

}  // namespace simhost::cli
