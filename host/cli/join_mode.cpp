/*
 * Joins the tables of a sharded sweep into one and simulates nothing. take refuses flags other
 * than --join and --output-file and sets the default output name; run then compares the parts with
 * the output, reads them all into memory, joins them and, if that succeeded, opens the output and
 * publishes it. Whatever is wrong with the parts therefore shows before an output is opened.
 */
#include "cli/join_mode.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/number_text.h"
#include "cli/distinct_files.h"
#include "cli/publish.h"
#include "files/text_file.h"
#include "sweep/join.h"

namespace simhost::cli {

CLI::Option* JoinMode::add_flags(CLI::App& app, SharedFlags&) {
    CLI::Option* flag =
        app.add_option_function<std::vector<std::string>>(
               "--join",
               [this](const std::vector<std::string>& given) {
                   parts.assign(given.begin(), given.end());
               },
               "Join the tables of a sweep's --shard runs into the whole sweep's table, as one run "
               "writes it, in --output-file (default out/sweep.csv); only --output-file goes with "
               "it")
            ->type_name("PART.csv [PART.csv]")
            ->expected(1, 1 << 30)
            ->allow_extra_args(true);
    // take recognises --join by this pointer, so add_flags must have run first; were it null,
    // --join would refuse itself.
    flag_ = flag;
    return flag;
}

std::optional<Failure> JoinMode::take(const CLI::App& app, const SharedFlags& shared,
                                      Request& request) {
    // Goes by count, so a flag resting on its default does not trip it; the first other flag found
    // is named.
    for (const CLI::Option* o : app.get_options()) {
        if (o->count() > 0 && o != shared.output_file && o != flag_) {
            return Failure{exit_usage,
                           "--join takes the parts and --output-file only, not " + o->get_name()};
        }
    }
    if (shared.output_file->count() == 0) request.output = "out/sweep.csv";
    return std::nullopt;
}

void JoinMode::run(const Request& request, const Cancellation& cancel) const {
    const auto usage = [](std::string message) { return Failure{exit_usage, std::move(message)}; };
    std::vector<JoinPart> texts;
    // A separate pass before the reading, so that no part is read when one of them is the output.
    for (const std::filesystem::path& part : parts) {
        // Compared as files, as every output is: another name of a part is it.
        if (same_file(part, request.output)) {
            throw usage("--join: " + part.string() +
                        " is --output-file too; the table would replace a part");
        }
    }
    for (const std::filesystem::path& part : parts) {
        Made<std::string> bytes = read_whole_file(part);
        if (!bytes) throw usage("--join: " + part.string() + ": " + bytes.reason());
        texts.push_back(JoinPart{part.string(), std::move(*bytes)});
    }
    const Joined joined = join_shard_tables(texts);
    if (!joined.error.empty()) throw usage(joined.error);

    Outputs outputs = open_outputs(request);
    check_written(request.output, outputs.table.write(joined.table));
    publish(request, outputs, {}, cancel, [&] {
        // Newlines less one for the header line: a table with 5 newlines is reported as 4 rows.
        const auto rows = std::count(joined.table.begin(), joined.table.end(), '\n') - 1;
        std::printf("table             %s (%s, from %s)\n", request.output.string().c_str(),
                    count_of(rows, "row", "rows").c_str(),
                    count_of(static_cast<long long>(parts.size()), "part", "parts").c_str());
    });
}

}  // namespace simhost::cli
