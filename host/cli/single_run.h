// The steps of the modes that make one run of the block (the closed loop,
// the replay, the netlist) around their own call of the engine: the block
// loaded, the outputs opened, the progress line, the run published with its
// summary.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/cancellation.h"
#include "blocks/loaded_block.h"
#include "cli/progress.h"
#include "cli/publish.h"
#include "cli/request.h"
#include "cli/summary.h"
#include "engine/observers.h"
#include "engine/plot_data.h"
#include "engine/simulation.h"
#include "files/csv_writer.h"
#include "files/plot.h"

namespace simhost::cli {

// What a run leaves besides its rows.
struct Execution {
    RunReport report;
    std::optional<ClosedLoopResult> closed_loop;  // its figures, or why there are none
    PlotData plot;                                // when --plot is given
    std::string summary_end;                      // lines the mode adds below the summary
    // The run's departures from the block's operating assumptions
    // (operating_notes in analysis/assumptions.h), one line each: the summary
    // shows them, and so may the page.
    std::vector<std::string> notes;
};

// The figures of a completed closed-loop run on `circuit`'s reference, or
// why it has none, and its notes (operating_notes; the sampled loop's only
// for the embedded LC plant), all of the block's `controller` parameters as
// it runs with them (its soft start of Tiempo reference periods, its gains
// and carrier).
void take_figures(Execution& e, const FigureWindow& window, const CircuitSetup& circuit,
                  const TimeGrid& grid, bool lc_plant, const invctl::RuntimeParameters& controller);

// Prints each of `warnings` about the FMU at `fmu` (what loading it found
// that does not stop the run) on stderr, one line each, as every mode that
// loads one says them.
void warn_about_fmu(const std::filesystem::path& fmu, const std::vector<std::string>& warnings);

// What --plot records: every step for an HTML page, else the picture's
// trace and zoom (the zoom around a crest of the reference in closed loop,
// given its frequency), on the carrier of a block running with `controller`.
PlotRecorder plot_recorder(const Request& request, std::optional<double> frequency,
                           const invctl::RuntimeParameters& controller);

// Where the steps of a run come from: the block --library names, or the
// mode's own (firmware on an emulated board).
enum class BlockSource { library, mode };

class SingleRun {
  public:
    // The block's path (none for BlockSource::mode), and the outputs checked
    // against it and the files the mode reads: before the mode reads
    // anything. Throws Failure.
    explicit SingleRun(const Request& request, BlockSource source = BlockSource::library);

    const std::filesystem::path& library() const { return library_; }

    // Loads the block, opens the outputs, calls engine(block, control, rows,
    // execution) with the block's own type (so that each step calls the
    // block directly) and publishes the run, drawn with `text`, with its
    // summary. Throws Failure.
    template <class Engine>
    void run(const PlotText& text, const Cancellation& cancel, Engine engine) const {
        LoadedBlock block = load();
        execute(text, cancel, &block,
                [&](const RunControl& control, RowObserver& rows, Execution& e) {
                    std::visit([&](auto& b) { engine(b, control, rows, e); }, block);
                });
    }

    // The same for a mode that brings its own block: engine(control, rows,
    // execution).
    template <class Engine>
    void run_own_block(const PlotText& text, const Cancellation& cancel, Engine engine) const {
        execute(text, cancel, nullptr, engine);
    }

  private:
    template <class Body>
    void execute(const PlotText& text, const Cancellation& cancel, const LoadedBlock* block,
                 Body body) const {
        Outputs outputs = open_outputs(request_);
        CsvWriter writer(outputs.table.stream());
        writer.write_header(output_header);
        Execution e;
        {
            ProgressLine progress;
            const RunControl control = run_control(cancel, progress);
            RowObserver rows(request_.grid, writer);
            body(control, rows, e);
        }
        publish_run(block, outputs, writer, e, text, cancel);
    }

    LoadedBlock load() const;
    RunControl run_control(const Cancellation& cancel, ProgressLine& progress) const;
    void publish_run(const LoadedBlock* block, Outputs& outputs, CsvWriter& writer,
                     const Execution& e, const PlotText& text, const Cancellation& cancel) const;

    const Request& request_;
    std::filesystem::path library_;
};

}  // namespace simhost::cli
