// Fuzzes simhost's input-file reader: any bytes are an input file, and
// parse_input_file must come back (libFuzzer's -timeout bounds the time of
// one input) with either rows or one clear rejection. A violation prints
// what broke and aborts, which libFuzzer reports as a crash together with
// the input that caused it.
//
// A rejection is clear when
//   - its message is one line of printable ASCII, not empty and at most
//     kMaxMessageBytes long: it says what is wrong and quotes at most a
//     shortened field, never the input at large;
//   - its line and column name a place in the text: line 1 up to the number
//     of line ends plus one, column 1 up to one past the last byte of that
//     line (its line end excluded), so that an editor can go there;
//   - nothing else comes with it: no rows, no first-row line.
// An accepted text gives at least one row, its times finite and strictly
// increasing, the first row's line a non-blank line of the text; and the
// rows, written back in shortest text under the header, read back as the
// same doubles (a NaN as a NaN of the same sign, its payload aside).

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/number_text.h"
#include "files/csv_reader.h"
#include "fuzz_target.h"

namespace {

using simhost::CsvError;
using simhost::InputFileResult;
using simhost::InputRow;

// The longest message the reader writes is a wrong header name: a fixed
// text, the header, and the found name quoted and cut to 32 bytes, each of
// which may be escaped as \xNN.
constexpr std::size_t kMaxMessageBytes = 256;

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, 400)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        }
    }
    if (text.size() > 400) out += "...";
    return out;
}

[[noreturn]] void broken(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "input-file reader: %.*s%s%s\n", static_cast<int>(what.size()),
                 what.data(), detail.empty() ? "" : ": ", printable(detail).c_str());
    std::abort();
}

// The text's lines as an editor counts them: split at every line end, the
// line after a final line end included (it is empty); each without its '\n'.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

bool is_blank(std::string_view line) {
    for (const char c : line) {
        if (c != ' ' && c != '\t' && c != '\r') return false;
    }
    return true;
}

void check_rejection(const InputFileResult& result, const std::vector<std::string_view>& lines) {
    const CsvError& error = *result.error;
    const std::string& message = error.message;
    if (message.empty()) broken("a rejection without a message");
    if (message.size() > kMaxMessageBytes) broken("a rejection's message is too long", message);
    for (const char c : message) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f) broken("a rejection's message is not printable ASCII", message);
    }
    if (error.line < 1 || error.line > lines.size()) {
        broken("a rejection's line is outside the text", std::to_string(error.line) + " of " +
                                                             std::to_string(lines.size()) +
                                                             " lines: " + message);
    }
    const std::size_t line_bytes = lines[error.line - 1].size();
    if (error.column < 1 || error.column > line_bytes + 1) {
        broken("a rejection's column is outside its line",
               "line " + std::to_string(error.line) + " column " + std::to_string(error.column) +
                   " of " + std::to_string(line_bytes) + " bytes: " + message);
    }
    if (!result.rows.empty() || result.first_row_line != 0) {
        broken("a rejection came with rows", message);
    }
}

bool same_value(double read, double written) {
    if (std::isnan(written)) return std::isnan(read) && std::signbit(read) == std::signbit(written);
    return std::bit_cast<std::uint64_t>(read) == std::bit_cast<std::uint64_t>(written);
}

void check_acceptance(const InputFileResult& result, const std::vector<std::string_view>& lines) {
    if (result.rows.empty()) broken("accepted without rows");
    if (result.first_row_line < 1 || result.first_row_line > lines.size() ||
        is_blank(lines[result.first_row_line - 1])) {
        broken("the first row's line is not a line with a row",
               std::to_string(result.first_row_line));
    }
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
        const double time = result.rows[i].time;
        if (!std::isfinite(time)) broken("accepted a row whose time is not finite");
        if (i > 0 && !(time > result.rows[i - 1].time)) {
            broken("accepted times that do not increase", simhost::shortest_text(time));
        }
    }

    std::string text = "time,fr,vref,iL,vdc,vc\n";
    for (const InputRow& row : result.rows) {
        const char* separator = "";
        for (const double value : {row.time, row.fr, row.vref, row.iL, row.vdc, row.vc}) {
            text += separator;
            text += simhost::shortest_text(value);
            separator = ",";
        }
        text += '\n';
    }
    const InputFileResult again = simhost::parse_input_file(text);
    if (again.error) broken("the rows written back are rejected", again.error->message);
    if (again.rows.size() != result.rows.size()) broken("the rows written back are not as many");
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
        const InputRow& a = again.rows[i];
        const InputRow& r = result.rows[i];
        if (!same_value(a.time, r.time) || !same_value(a.fr, r.fr) || !same_value(a.vref, r.vref) ||
            !same_value(a.iL, r.iL) || !same_value(a.vdc, r.vdc) || !same_value(a.vc, r.vc)) {
            broken("a row written back reads as other values", "row " + std::to_string(i + 1));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const InputFileResult result = simhost::parse_input_file(text);
    const std::vector<std::string_view> lines = lines_of(text);
    if (result.error) {
        check_rejection(result, lines);
    } else {
        check_acceptance(result, lines);
    }
    return 0;
}
