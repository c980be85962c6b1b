// Writing simhost's output rows: every double in its shortest round-trip
// form, buffered so that writing a row costs no system call.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/number_text.h"

namespace simhost {

class CsvWriter {
  public:
    // Writes to `file`, which stays owned by the caller and must be open for
    // writing until finish().
    explicit CsvWriter(std::FILE* file);

    void write_header(std::span<const std::string_view> names);

    // One row of numbers. Called from the time loop: no allocation, no
    // system call except when the buffer is full.
    void write_row(std::span<const double> values) {
        if (buffer_.size() - used_ < values.size() * (max_shortest_length + 1) + 1) flush_buffer();
        char* p = buffer_.data() + used_;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) *p++ = ',';
            p = format_shortest(p, values[i]);
        }
        *p++ = '\n';
        used_ = static_cast<std::size_t>(p - buffer_.data());
        ++rows_;
    }

    // One row of texts (a table with a text column), each field quoted, as
    // RFC 4180 has it, when it holds a comma, a double quote or a line end.
    void write_fields(std::span<const std::string> fields);

    // Writes out what is buffered and flushes the stream. Returns an empty
    // string, or the first write error as a message (e.g. "No space left on
    // device"); after an error nothing more is written.
    std::string finish();

    std::int64_t rows() const { return rows_; }

  private:
    void flush_buffer();
    void write_line(std::string_view line);

    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::int64_t rows_ = 0;
    std::string error_;
};

}  // namespace simhost
