// simhost as a user runs it, for the tests that need its process: the
// program under test (SIMHOST_PROGRAM, which each such test's target
// defines) run in a scratch directory, and its output file read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/observers.h"
#include "files/csv_reader.h"
#include "run_program.h"

namespace simhost::test {

inline ProgramResult simhost(const std::vector<std::string>& args, const ScratchDirectory& dir) {
    return run_program(SIMHOST_PROGRAM, args, dir.path());
}

// simhost's output file at `path`, every value as a number; a malformed
// one fails the test.
inline NumericTable read_output(const std::filesystem::path& path) {
    NumericTableResult r = parse_numeric_csv(read_file(path), output_header);
    EXPECT_FALSE(r.error) << r.error->line << ":" << r.error->column << ": " << r.error->message;
    return std::move(r.table);
}

}  // namespace simhost::test
