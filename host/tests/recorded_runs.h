// The representative runs whose CSV is held byte for byte against a
// recording (recorded_runs.txt), and what a recording holds: the file's
// SHA-256, which decides, and beside it enough to say where a CSV that no
// longer matches first differs, from the CSV itself.
//
// All of a 20001-row CSV would be some 3 MB per run. A recording keeps its
// header and row count, and for each of `blocks_per_run` blocks of rows the
// block's first row and a digest of the block: the first block whose digest
// differs holds the first changed row; when that is the block's first row,
// it is named exactly with both values, otherwise the rows it lies between
// and the next recorded row that differs. In a closed loop a change carries
// on in the state, so that next row shows it too.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/reason.h"
#include "run_program.h"

namespace simhost::test {

struct RecordedRun {
    const char* name;
    std::vector<std::string> flags;
};

// The runs, in the order of the recordings file.
const std::vector<RecordedRun>& recorded_runs();

// Runs `run` in `directory` (with the input file the replay reads), its CSV
// in `csv`.
ProgramResult run_recorded(const RecordedRun& run, const std::filesystem::path& directory,
                           std::string& csv);

// `csv` with each field "-nan" written "nan": a NaN's sign is no part of
// the block's contract (x86 sets it in the NaN 0 * inf makes, ARM does
// not), so the recordings take the two as one value. Every other byte is
// kept.
std::string nan_as_one(std::string_view csv);

// The SHA-256 a recording holds of `csv`: of nan_as_one(csv).
std::string csv_digest(std::string_view csv);

struct Recording {
    struct Block {
        std::string digest;     // the first 16 hex digits of the SHA-256 of its rows
        std::string first_row;  // as the CSV has it
    };
    std::string sha256;  // csv_digest of the whole file
    std::string header;
    std::size_t rows = 0;  // after the header
    std::size_t block_rows = 1;
    std::vector<Block> blocks;
};

inline constexpr std::size_t blocks_per_run = 16;

// `csv` recorded in blocks of `block_rows` rows (0: as many as make
// blocks_per_run blocks), its NaNs taken as one (nan_as_one).
Recording record(std::string_view csv, std::size_t block_rows = 0);

// The recordings file as text, and read back: run name to recording;
// refused when the file cannot be read or parsed.
std::string recordings_text(const std::vector<std::pair<std::string, Recording>>& recordings);
Made<std::map<std::string, Recording>> read_recordings(const std::filesystem::path& path);

// Where `csv` first differs from `recorded`, in a sentence or two (rows
// counted from 1 after the header; columns named by the recorded header).
std::string what_changed(const Recording& recorded, std::string_view csv);

}  // namespace simhost::test
