#include "files/csv_reader.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "base/number_text.h"
#include "engine/observers.h"  // output_header: an output file is an input file too

namespace simhost {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s, std::size_t& leading) {
    leading = 0;
    while (leading < s.size() && is_blank(s[leading])) ++leading;
    s.remove_prefix(leading);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// A field's text as it may appear in a one-line message: printable ASCII
// kept, anything else as \xNN, long fields cut.
std::string quoted_for_message(std::string_view s) {
    constexpr std::size_t limit = 32;
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    if (s.size() > limit) out += "...";
    return out + "\"";
}

std::string joined(std::span<const std::string_view> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        out += names[i];
    }
    return out;
}

// One line of the text without its line end, with its 1-based number.
struct Line {
    std::string_view text;
    std::size_t number;
};

class LineCursor {
  public:
    explicit LineCursor(std::string_view text) : rest_(text) {
        if (rest_.substr(0, 3) == "\xEF\xBB\xBF") {
            rest_.remove_prefix(3);
            bom_ = 3;
        }
    }
    // Byte offset that the first line's columns start after (the BOM).
    std::size_t first_line_offset() const { return bom_; }

    std::optional<Line> next() {
        if (rest_.empty()) return std::nullopt;
        const std::size_t end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return Line{line, ++number_};
    }

  private:
    std::string_view rest_;
    std::size_t number_ = 0;
    std::size_t bom_ = 0;
};

// Where the text ends, as a message position: after the last byte of the
// last line, or at column 1 of the empty line after a final line end. Counted
// in raw bytes, like every other column (a BOM included).
std::pair<std::size_t, std::size_t> end_of(std::string_view text) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, text.size() - line_start + 1};
}

bool is_blank_line(std::string_view s) {
    for (char c : s) {
        if (!is_blank(c)) return false;
    }
    return true;
}

// One comma-separated field of a line: its text without surrounding blanks,
// and 1-based byte columns of where it starts and of its first non-blank.
struct Field {
    std::string_view text;
    std::size_t start_column;
    std::size_t column;
    bool last;
};

// Calls `visit(index, field)` for the fields of `line` in order until it
// returns a result, which is then returned; nullopt when every field was
// visited. Columns count from `offset` bytes before the line (a BOM).
template <class Visit>
auto for_each_field(std::string_view line, std::size_t offset, Visit visit)
    -> decltype(visit(std::size_t{}, std::declval<const Field&>())) {
    std::size_t start = 0;
    for (std::size_t i = 0;; ++i) {
        const std::size_t comma = line.find(',', start);
        std::size_t leading = 0;
        const std::string_view text = trim(line.substr(start, comma - start), leading);
        const Field field{text, offset + start + 1, offset + start + leading + 1,
                          comma == std::string_view::npos};
        if (auto result = visit(i, field)) return result;
        if (field.last) return std::nullopt;
        start = comma + 1;
    }
}

// Checks a parsed row. Returns the index of the offending field and why.
struct RowFault {
    std::size_t field;
    std::string message;
};
using RowCheck = std::function<std::optional<RowFault>(std::span<const double>)>;

// The shared core of both parsers. Columns in CsvError are 1-based from the
// start of the line; on line 1 a BOM counts as its three bytes.
NumericTableResult parse_table(std::string_view text, std::span<const std::string_view> header,
                               const RowCheck& check_row) {
    NumericTableResult result;
    const auto fail = [&result](std::size_t line, std::size_t column, std::string message) {
        result.table = {};
        result.first_row_line = 0;
        result.error = CsvError{line, column, std::move(message)};
        return result;
    };
    const std::size_t columns = header.size();
    LineCursor cursor(text);

    // Header: the first non-blank line.
    std::optional<Line> line = cursor.next();
    while (line && is_blank_line(line->text)) line = cursor.next();
    if (!line) {
        const auto [end_line, end_column] = end_of(text);
        return fail(end_line, end_column, "no header; expected " + joined(header));
    }
    const std::size_t offset = line->number == 1 ? cursor.first_line_offset() : 0;
    const std::optional<NumericTableResult> bad_header =
        for_each_field(line->text, offset,
                       [&](std::size_t i, const Field& f) -> std::optional<NumericTableResult> {
                           if (i >= columns) {
                               return fail(line->number, f.column,
                                           "header has more than " + std::to_string(columns) +
                                               " columns; expected " + joined(header));
                           }
                           if (f.text != header[i]) {
                               return fail(line->number, f.column,
                                           "expected column " + std::string(header[i]) +
                                               ", found " + quoted_for_message(f.text) +
                                               " (the header is " + joined(header) + ")");
                           }
                           if (f.last && i + 1 < columns) {
                               return fail(line->number, offset + line->text.size() + 1,
                                           "header ends after " + std::string(header[i]) +
                                               "; expected " + joined(header));
                           }
                           return std::nullopt;
                       });
    if (bad_header) return *bad_header;

    std::vector<double> row(columns);
    std::vector<std::size_t> field_columns(columns);
    while ((line = cursor.next())) {
        if (is_blank_line(line->text)) continue;
        const std::optional<NumericTableResult> bad_row = for_each_field(
            line->text, 0, [&](std::size_t i, const Field& f) -> std::optional<NumericTableResult> {
                if (i >= columns) {
                    return fail(line->number, f.start_column,
                                "row has more than " + std::to_string(columns) + " fields");
                }
                const std::optional<double> value = parse_double(f.text);
                if (!value) {
                    return fail(line->number, f.column,
                                f.text.empty()
                                    ? "empty field; expected a number for " + std::string(header[i])
                                    : "expected a number for " + std::string(header[i]) +
                                          ", found " + quoted_for_message(f.text));
                }
                row[i] = *value;
                field_columns[i] = f.column;
                if (f.last && i + 1 < columns) {
                    return fail(line->number, line->text.size() + 1,
                                "row has " + std::to_string(i + 1) + " fields; expected " +
                                    std::to_string(columns));
                }
                return std::nullopt;
            });
        if (bad_row) return *bad_row;
        if (result.table.values.empty()) result.first_row_line = line->number;
        if (check_row) {
            if (std::optional<RowFault> fault = check_row(row)) {
                return fail(line->number, field_columns[fault->field], std::move(fault->message));
            }
        }
        result.table.values.insert(result.table.values.end(), row.begin(), row.end());
    }
    if (result.table.values.empty()) {
        const auto [end_line, end_column] = end_of(text);
        return fail(end_line, end_column, "no data rows after the header");
    }
    result.table.columns = columns;
    return result;
}

// Fields in the text's header line (its first non-blank line), 0 if none.
std::size_t header_fields(std::string_view text) {
    LineCursor cursor(text);
    std::optional<Line> line = cursor.next();
    while (line && is_blank_line(line->text)) line = cursor.next();
    if (!line) return 0;
    return static_cast<std::size_t>(std::count(line->text.begin(), line->text.end(), ',')) + 1;
}

}  // namespace

NumericTableResult parse_numeric_csv(std::string_view text,
                                     std::span<const std::string_view> header) {
    return parse_table(text, header, {});
}

InputFileResult parse_input_file(std::string_view text) {
    InputFileResult result;
    bool have_previous = false;
    double previous_time = 0.0;
    const RowCheck check = [&](std::span<const double> row) -> std::optional<RowFault> {
        const double time = row[0];
        if (!std::isfinite(time)) return RowFault{0, "time must be a finite number of seconds"};
        if (have_previous && !(time > previous_time)) {
            return RowFault{0, "time " + shortest_text(time) + " is not after the previous row's " +
                                   shortest_text(previous_time)};
        }
        have_previous = true;
        previous_time = time;
        return std::nullopt;
    };
    // A header with as many fields as simhost's output header is read as
    // one; any other as the input file's, so that a wrong header is
    // described against the one it was closest to.
    const std::span<const std::string_view> header =
        header_fields(text) == std::size(output_header)
            ? std::span<const std::string_view>(output_header)
            : std::span<const std::string_view>(input_file_header);
    NumericTableResult table = parse_table(text, header, check);
    if (table.error) {
        result.error = std::move(table.error);
        return result;
    }
    result.first_row_line = table.first_row_line;
    result.rows.reserve(table.table.rows());
    const std::vector<double>& v = table.table.values;
    const std::size_t columns = header.size();
    for (std::size_t i = 0; i + columns <= v.size(); i += columns) {
        result.rows.push_back(InputRow{v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4], v[i + 5]});
    }
    return result;
}

}  // namespace simhost
