/*
 * Runs the simulator program with fixed sets of flags and turns the CSV of each run into a compact
 * recording that a later run can be held against. A recording keeps the digest of the whole text,
 * and also the header, the row count and a short digest plus first row for each block of rows, so
 * a mismatch can be traced to a place without storing the CSV. Recordings are written as text,
 * read back into a map by run name, and compared with a new CSV block by block. Recording, digest
 * and comparison pass the CSV through the same NaN rewriting first, as their results could not be
 * compared otherwise.
 */
#include "recorded_runs.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/text_fields.h"
#include "sha256.h"

namespace simhost::test {
namespace {

// Inputs held from exact steps of 1 us, one of them changing the frequency.
constexpr const char* replay_input =
    "time,fr,vref,iL,vdc,vc\n"
    "0,50,0,0,400,0\n"
    "0.0005,50,100,1.5,400,50\n"
    "0.00125,50,-80,-2,380,-40\n"
    "0.0015,60,155.5,2,400,100\n";

// Also the fixed width at which read_recordings cuts a block line into digest and row, so a
// recordings file written with another width no longer reads back correctly.
constexpr std::size_t block_digest_digits = 16;

// The CSV's lines after the header: where each starts in the text, and the
// text's end after the last.
struct Rows {
    // A view into the text given to rows_of, which must outlive this object. The starts are
    // offsets into that same text, so row() and block_digest() need it passed again unchanged.
    std::string_view header;
    std::vector<std::size_t> starts;
    std::size_t end = 0;
    std::size_t count() const { return starts.size(); }
    // Row i (from 0) without its '\n'.
    std::string_view row(std::string_view csv, std::size_t i) const {
        // A row runs up to the start of the next one, and the last up to the text's end. The
        // caller keeps i below count().
        const std::size_t next = i + 1 < starts.size() ? starts[i + 1] : end;
        std::string_view r = csv.substr(starts[i], next - starts[i]);
        if (!r.empty() && r.back() == '\n') r.remove_suffix(1);
        return r;
    }
};

// For "a,b\n1,2\n3,4" the header is "a,b", the starts are 4 and 8 and the end is 11. Without any
// newline the whole text is the header and there are no rows.
Rows rows_of(std::string_view csv) {
    Rows rows;
    rows.end = csv.size();
    std::size_t at = csv.find('\n');
    rows.header = csv.substr(0, at);
    if (at == std::string_view::npos) return rows;
    for (++at; at < csv.size(); at = csv.find('\n', at) + 1) {
        rows.starts.push_back(at);
        // A last line without a newline must stop the loop here: npos + 1 wraps to 0 and the scan
        // would begin again at the header.
        if (csv.find('\n', at) == std::string_view::npos) break;
    }
    return rows;
}

// Digests rows first up to but not including last, newlines included. Row first must exist; a last
// at or past the row count means up to the text's end.
std::string block_digest(std::string_view csv, const Rows& rows, std::size_t first,
                         std::size_t last) {
    const std::size_t from = rows.starts[first];
    const std::size_t to = last < rows.count() ? rows.starts[last] : rows.end;
    return sha256_hex(csv.substr(from, to - from)).substr(0, block_digest_digits);
}

// "row N (time T), column C: recorded X, now Y", N counted from 1.
std::string row_difference(const Recording& recorded, std::size_t index,
                           std::string_view recorded_row, std::string_view now_row) {
    // Finds the first field that differs: recorded "0,1,2" against now "0,1,3" stops at column
    // index 2. If one row is the beginning of the other, the index is the shorter one's length and
    // its field is reported as "nothing".
    const std::vector<std::string_view> names = split(recorded.header, ',');
    const std::vector<std::string_view> was = split(recorded_row, ',');
    const std::vector<std::string_view> is = split(now_row, ',');
    std::size_t column = 0;
    while (column < was.size() && column < is.size() && was[column] == is[column]) ++column;
    const auto field = [](const std::vector<std::string_view>& f, std::size_t i) {
        if (i >= f.size()) return std::string("nothing");
        std::string quoted(1, '\'');
        quoted += f[i];
        quoted += '\'';
        return quoted;
    };
    // A row may have more fields than the header has names; such a column is given by its number,
    // counted from 1.
    const std::string name =
        column < names.size() ? std::string(names[column]) : "number " + std::to_string(column + 1);
    return "row " + std::to_string(index + 1) + " (time " + std::string(was[0]) + "), column " +
           name + ": recorded " + field(was, column) + ", now " + field(is, column);
}

}  // namespace

const std::vector<RecordedRun>& recorded_runs() {
    static const std::vector<RecordedRun> runs{
        {"DefaultSwitched", {}},
        {"Average", {"--model", "average"}},
        {"LoadAndBusSteps",
         {"--load-step", "0.15:24", "--vdc-step", "0.12:350", "--load-step", "0.175:inf"}},
        {"ReplayOfAnInputFile",
         {"--input-file", "replay.csv", "--stop-time", "0.002", "--output-interval", "0"}},
        {"EveryStep", {"--stop-time", "0.01", "--output-interval", "0"}},
        {"OtherStepSize",
         {"--step-size", "2.5e-6", "--stop-time", "0.1", "--output-interval", "5e-5"}},
        {"OffsetStartAverageEveryStep",
         {"--start-time", "0.013", "--stop-time", "0.05", "--step-size", "3e-6", "--model",
          "average", "--output-interval", "0"}},
    };
    return runs;
}

ProgramResult run_recorded(const RecordedRun& run, const std::filesystem::path& directory,
                           std::string& csv) {
    // Written for each run, though only the flags that name replay.csv read it. The program runs
    // in this directory, so the relative names in the flags resolve here.
    write_file(directory / "replay.csv", replay_input);
    std::vector<std::string> args = run.flags;
    args.insert(args.end(), {"--output-file", "run.csv"});
    ProgramResult result = run_program(SIMHOST_PROGRAM, args, directory);
    csv = read_file(directory / "run.csv");
    return result;
}

// Drops the sign of a NaN that fills a whole field, since the sign printed for a NaN can differ
// between platforms while the result means the same. "1,-nan\n" becomes "1,nan\n", but "x-nan"
// stays.
std::string nan_as_one(std::string_view csv) {
    constexpr std::string_view negative = "-nan";
    std::string text;
    text.reserve(csv.size());
    std::size_t from = 0;
    for (std::size_t at = csv.find(negative); at != std::string_view::npos;
         at = csv.find(negative, at + 1)) {
        const std::size_t end = at + negative.size();
        const bool starts_field = at == 0 || csv[at - 1] == ',' || csv[at - 1] == '\n';
        const bool ends_field = end == csv.size() || csv[end] == ',' || csv[end] == '\n';
        if (!starts_field || !ends_field) continue;
        text.append(csv.substr(from, at - from));
        // In "1,-nan\n" the match is at 2: "1," has just been copied, and copying resumes at 3,
        // the "n".
        from = at + 1;  // the sign left out
    }
    text.append(csv.substr(from));
    return text;
}

std::string csv_digest(std::string_view csv) { return sha256_hex(nan_as_one(csv)); }

Recording record(std::string_view original, std::size_t block_rows) {
    // Must live to the end of the function: csv and the header view in rows point into it.
    const std::string text = nan_as_one(original);
    const std::string_view csv = text;
    const Rows rows = rows_of(csv);
    Recording r;
    r.sha256 = sha256_hex(csv);
    r.header = std::string(rows.header);
    r.rows = rows.count();
    // Zero asks for a size chosen here: the rows divided by blocks_per_run, rounded up, so there
    // are at most blocks_per_run blocks. The minimum of 1 keeps the divisor of the rows usable for
    // a CSV without rows.
    r.block_rows = block_rows > 0
                       ? block_rows
                       : std::max<std::size_t>(1, (r.rows + blocks_per_run - 1) / blocks_per_run);
    for (std::size_t first = 0; first < r.rows; first += r.block_rows) {
        // The last block may be shorter: 250 rows in blocks of 100 give rows 0-99, 100-199 and
        // 200-249.
        const std::size_t last = std::min(first + r.block_rows, r.rows);
        r.blocks.push_back(
            {block_digest(csv, rows, first, last), std::string(rows.row(csv, first))});
    }
    return r;
}

std::string recordings_text(const std::vector<std::pair<std::string, Recording>>& recordings) {
    std::string text =
        "# simhost's CSV for the runs of recorded_runs_test.cpp, which holds each\n"
        "# byte for byte to its sha256. Beside it, to say where a CSV that differs\n"
        "# first changed: its header, its rows, and for each block of block_rows\n"
        "# rows the first 16 hex digits of the block's SHA-256 and its first row.\n"
        "# Written by: cmake --build --preset linux --target recorded_runs_digests\n";
    // Each line is a key, one space and the value, the form read_recordings parses. The run line
    // comes first because the lines after it belong to that run.
    for (const auto& [name, r] : recordings) {
        text += "\nrun " + name + "\nsha256 " + r.sha256 + "\nheader " + r.header + "\nrows " +
                std::to_string(r.rows) + "\nblock_rows " + std::to_string(r.block_rows) + "\n";
        for (const Recording::Block& b : r.blocks)
            text += "block " + b.digest + " " + b.first_row + "\n";
    }
    return text;
}

Made<std::map<std::string, Recording>> read_recordings(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Refusal{"cannot read " + path.string()};
    }
    std::map<std::string, Recording> recordings;
    // Points into the map; a std::map keeps its elements in place when others are inserted, so the
    // pointer holds until the next run line.
    Recording* current = nullptr;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        // Only the first space separates, so a header or a row that contains spaces comes through
        // whole.
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        const std::string where = path.string() + ":" + std::to_string(number);
        if (key == "run") {
            current = &recordings[value];
            continue;
        }
        if (!current) {
            return Refusal{where + ": '" + key + "' before the first run"};
        }
        try {
            if (key == "sha256") {
                current->sha256 = value;
            } else if (key == "header") {
                current->header = value;
            } else if (key == "rows") {
                current->rows = std::stoul(value);
            } else if (key == "block_rows") {
                // At least 1, because what_changed multiplies block numbers by this size: with 0
                // each block would begin at row 0.
                current->block_rows = std::max<std::size_t>(1, std::stoul(value));
            } else if (key == "block" && value.size() > block_digest_digits) {
                current->blocks.push_back(
                    {value.substr(0, block_digest_digits), value.substr(block_digest_digits + 1)});
            } else {
                return Refusal{where + ": cannot read '" + line + "'"};
            }
        } catch (const std::exception&) {
            // std::stoul throws both for text without a leading number and for one out of range,
            // and both end here.
            return Refusal{where + ": not a number in '" + line + "'"};
        }
    }
    return recordings;
}

// Checks from coarse to fine: header, row count, then the blocks in order. A different row count
// does not end the search; it is put before whatever the blocks show.
std::string what_changed(const Recording& recorded, std::string_view original) {
    const std::string text = nan_as_one(original);
    const std::string_view csv = text;
    const Rows now = rows_of(csv);
    if (now.header != recorded.header) {
        return "the header differs: recorded '" + recorded.header + "', now '" +
               std::string(now.header) + "'";
    }
    std::string said;
    if (now.count() != recorded.rows) {
        said =
            std::to_string(now.count()) + " rows, recorded " + std::to_string(recorded.rows) + "; ";
    }
    const std::size_t n = recorded.block_rows;
    for (std::size_t k = 0; k < recorded.blocks.size(); ++k) {
        const std::size_t first = k * n;
        const std::size_t last = std::min(first + n, recorded.rows);
        const Recording::Block& block = recorded.blocks[k];
        // The blocks before this one matched in full, so the CSV ends exactly at this boundary:
        // 200 rows against 300 recorded in blocks of 100 stops at k = 2.
        if (first >= now.count()) {
            return said + "the CSV ends after row " + std::to_string(now.count()) +
                   ", the rows before are as recorded";
        }
        // A block that the CSV cuts short cannot match, so its digest is not computed.
        if (last <= now.count() && block_digest(csv, now, first, last) == block.digest) continue;
        if (now.row(csv, first) != block.first_row) {
            return said + row_difference(recorded, first, block.first_row, now.row(csv, first));
        }
        // Only the block's first row was recorded in full, so the rest can be given just as a
        // range. With blocks of 100 and k = 2, first is 200: row 201 is the same and the
        // difference lies in rows 202 to 300.
        said += "the first difference is in rows " + std::to_string(first + 2) + " to " +
                std::to_string(last) + " (row " + std::to_string(first + 1) + " is as recorded)";
        // The next recorded row that differs, with its values.
        for (std::size_t j = k + 1; j < recorded.blocks.size() && j * n < now.count(); ++j) {
            const std::string_view row = now.row(csv, j * n);
            if (row != recorded.blocks[j].first_row) {
                return said + "; " +
                       row_difference(recorded, j * n, recorded.blocks[j].first_row, row);
            }
        }
        return said;
    }
    // Every recorded block matched, so the extra rows follow the recorded ones, and index
    // recorded.rows is the first of them.
    if (now.count() > recorded.rows) {
        return said + "the recorded rows are the same, row " + std::to_string(recorded.rows + 1) +
               " is new: '" + std::string(now.row(csv, recorded.rows)) + "'";
    }
    return said +
           "the header and the rows are as recorded: the bytes differ elsewhere (the "
           "line ends, the end of the file)";
}

}  // namespace simhost::test
