// Reading CSV tables of numbers, and simhost's input file in particular.
// Pure functions over text: no file access, no exceptions for bad input, so
// that a fuzzer can call them on any bytes.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controller/signals.h"
#include "engine/input_rows.h"
#include "invctl.h"

namespace simhost {

// Where and why a CSV text is rejected. line and column are 1-based; column
// counts bytes from the start of the line. A fault found only at the end of
// the text (no header, no rows) is placed where the text ends: just after its
// last byte, which is column 1 of the line after a final line end.
struct CsvError {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string message;
};

// Row-major numbers of a table whose header matched.
struct NumericTable {
    std::size_t columns = 0;
    std::vector<double> values;  // rows * columns
    std::size_t rows() const { return columns == 0 ? 0 : values.size() / columns; }
};

struct NumericTableResult {
    NumericTable table;              // empty when error is set
    std::size_t first_row_line = 0;  // line of the first data row
    std::optional<CsvError> error;   // the first fault found
};

// Parses `text`: a header row whose comma-separated names equal `header`,
// then at least one row of exactly header.size() numbers. Accepted around the
// strict core: a UTF-8 byte-order mark, CRLF line ends, spaces or tabs around
// a field, blank lines, a missing final line end. Numbers are parsed by
// parse_double (so "inf" and "nan" are numbers).
NumericTableResult parse_numeric_csv(std::string_view text,
                                     std::span<const std::string_view> header);

// The time and the block's five inputs, named as controller/signals.h names
// them.
inline constexpr auto input_file_header = [] {
    std::array<std::string_view, 1 + INVCTL_NUM_INPUTS> header{"time"};
    std::size_t k = 1;
    for (const invctl::Signal& s : invctl::input_signals) header[k++] = s.column;
    return header;
}();

struct InputFileResult {
    std::vector<InputRow> rows;      // empty when error is set
    std::size_t first_row_line = 0;  // line of rows[0], for later messages
    std::optional<CsvError> error;
};

// Parses an input file: the header time,fr,vref,iL,vdc,vc (or simhost's own
// output header, whose first six columns are those), then rows whose times
// are finite and strictly increasing. The inputs may be any double; in an
// output file the outputs must be numbers too, and are not used.
InputFileResult parse_input_file(std::string_view text);

}  // namespace simhost
