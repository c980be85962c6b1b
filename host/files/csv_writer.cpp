/*
 * Collects CSV lines in one memory buffer and hands them to the stream in large blocks. Text rows
 * and the header are built as a complete line first and copied in by write_line, which empties the
 * buffer through flush_buffer when space runs out. The first write error is remembered, and
 * finish() must be called last to push out the remainder and report it.
 */
#include "files/csv_writer.h"

#include <cerrno>
#include <cstring>

namespace simhost {

CsvWriter::CsvWriter(std::FILE* file) : file_(file), buffer_(1 << 20) {
    // This class buffers whole rows itself; a second buffer in stdio would
    // only copy them once more.
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

void CsvWriter::write_header(std::span<const std::string_view> names) {
    std::string line;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) line += ',';
        line += names[i];
    }
    write_line(line + '\n');
}

void CsvWriter::write_fields(std::span<const std::string> fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        const std::string& f = fields[i];
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            line += f;
            continue;
        }
        line += '"';
        for (char c : f) {
            // An embedded quote is doubled: a"b becomes "a""b".
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }
    write_line(line + '\n');
    ++rows_;
}

void CsvWriter::write_line(std::string_view line) {
    // The flush comes before the resize, so growing never copies pending bytes. With 6 bytes free
    // and a 10-byte line, one flush makes room; only a line longer than the whole buffer enlarges
    // it.
    while (buffer_.size() - used_ < line.size()) {
        flush_buffer();
        if (line.size() > buffer_.size()) buffer_.resize(line.size());
    }
    std::memcpy(buffer_.data() + used_, line.data(), line.size());
    used_ += line.size();
}

void CsvWriter::flush_buffer() {
    if (error_.empty() && used_ > 0) {
        errno = 0;
        const std::size_t written = std::fwrite(buffer_.data(), 1, used_, file_);
        if (written != used_) {
            error_ = errno != 0 ? std::strerror(errno) : "write failed";
        }
    }
    // Reset even after an error: later rows are dropped, but still find room.
    used_ = 0;
}

std::string CsvWriter::finish() {
    flush_buffer();
    if (error_.empty()) {
        errno = 0;
        if (std::fflush(file_) != 0 || std::ferror(file_)) {
            error_ = errno != 0 ? std::strerror(errno) : "write failed";
        }
    }
    return error_;
}

}  // namespace simhost
