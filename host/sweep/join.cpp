#include "sweep/join.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "base/number_text.h"
#include "controller/parameters.h"
#include "engine/circuit_quantities.h"

namespace simhost {
namespace {

constexpr std::string_view column_prefix = "point of ";

// FNV-1a, 64 bits: an identity of the sweep's definition for telling parts
// of different sweeps apart, not a guard against anyone forging one.
std::uint64_t digest(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// Everything that decides the sweep's table, as text: not the shard, the
// workers, the output files or the rows of the points' own files.
std::string definition(const SweepRequest& r) {
    std::string s;
    const auto add = [&s](std::string_view name, double v) {
        s += name;
        s += '=';
        s += shortest_text(v);
        s += ';';
    };
    for (const SweepAxis& a : r.sweep.axes()) {
        s += "sweep " + a.name + '=' + shortest_text(a.from) + ':' + shortest_text(a.to) + ':' +
             std::to_string(a.count) + (a.log ? ":log;" : ";");
    }
    const CircuitSetup& c = r.circuit;
    const ControllerParameters& p = r.controller;
    for (const CircuitQuantity& q : circuit_quantities) add(q.name, c.*q.member);
    add("start", r.grid.start);
    add("step", r.grid.step);
    for (const invctl::Parameter& q : invctl::parameter_table) add(q.name, p.*q.member);
    if (r.stop_given) add("stop", r.grid.stop);
    s += c.model == BridgeModel::switched ? "switched;" : "average;";
    for (const CircuitStep& step : circuit_steps) {
        for (const TimedValue& v : c.*step.member) {
            add(std::string(step.name) + " time", v.time);
            add(std::string(step.name) + " value", v.value);
        }
    }
    s += "figure periods=" + std::to_string(r.figure_periods);
    return s;
}

// A point's index as a part writes it: decimal digits only, at most 18 of
// them, so that no header's N asks for more rows than memory holds.
std::optional<std::int64_t> whole_number(std::string_view text) {
    if (text.size() > 18) return std::nullopt;
    return parse_count(text);
}

// The commas that separate a line's fields, as CSV reads them: one inside a
// field in double quotes (the why column's text) separates nothing; nullopt
// where a quote is left open.
std::optional<std::size_t> separators(std::string_view line) {
    std::size_t commas = 0;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;  // a doubled quote inside a field toggles twice
        } else if (c == ',' && !quoted) {
            ++commas;
        }
    }
    if (quoted) return std::nullopt;
    return commas;
}

// The N of a part's first column, "point of N (sweep ID)".
std::optional<std::int64_t> points_named(std::string_view column) {
    if (column.substr(0, column_prefix.size()) != column_prefix) return std::nullopt;
    column.remove_prefix(column_prefix.size());
    const std::size_t space = column.find(' ');
    if (space == std::string_view::npos || column.substr(space).substr(0, 8) != " (sweep " ||
        column.back() != ')') {
        return std::nullopt;
    }
    return whole_number(column.substr(0, space));
}

}  // namespace

std::string shard_point_column(const SweepRequest& request) {
    char id[17];
    std::snprintf(id, sizeof id, "%016llx",
                  static_cast<unsigned long long>(digest(definition(request))));
    return std::string(column_prefix) + std::to_string(request.sweep.size()) + " (sweep " + id +
           ")";
}

Joined join_shard_tables(std::span<const JoinPart> parts) {
    const auto fail = [](std::string message) { return Joined{{}, std::move(message)}; };
    if (parts.empty()) return fail("--join: no parts given");

    std::string_view header;  // the first part's, whole with its line end
    std::int64_t total = 0;
    std::size_t fields = 0;  // commas in the header line
    // For each point, the bytes of its row after the point, and its part.
    std::vector<std::string_view> rows;
    std::vector<std::size_t> row_part;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const JoinPart& part = parts[p];
        const std::string_view bytes = part.bytes;
        const std::string where = "--join: " + part.name + ": ";
        if (bytes.empty())
            return fail(where + "empty, not a part of a sweep (a --shard run's table)");
        if (bytes.back() != '\n') {
            return fail(where + "cut short: its last line does not end (a part not written whole)");
        }
        const std::size_t header_end = bytes.find('\n') + 1;
        const std::string_view own_header = bytes.substr(0, header_end);
        if (p == 0) {
            const std::size_t comma = own_header.find(',');
            const std::optional<std::int64_t> n = comma == std::string_view::npos
                                                      ? std::nullopt
                                                      : points_named(own_header.substr(0, comma));
            if (!n || *n < 1) {
                return fail(where +
                            "not a part of a sweep: its first column is not \"point of N (sweep "
                            "ID)\", which a --shard run's table begins with");
            }
            header = own_header;
            total = *n;
            fields = separators(header).value_or(0);
            rows.assign(static_cast<std::size_t>(total), std::string_view());
            row_part.assign(static_cast<std::size_t>(total), 0);
        } else if (own_header != header) {
            return fail(where + "a part of another sweep than " + parts[0].name +
                        " (their header lines differ)");
        }
        std::size_t line_number = 1;
        for (std::size_t at = header_end; at < bytes.size();) {
            ++line_number;
            const std::size_t end = bytes.find('\n', at) + 1;
            const std::string_view line = bytes.substr(at, end - at);
            at = end;
            const std::string line_where = where + "line " + std::to_string(line_number) + ": ";
            if (separators(line) != fields) {
                return fail(line_where + "not a whole row (the header has " +
                            std::to_string(fields + 1) + " columns)");
            }
            const std::size_t comma = line.find(',');
            const std::optional<std::int64_t> point = whole_number(line.substr(0, comma));
            if (!point || *point >= total) {
                return fail(line_where + "\"" + std::string(line.substr(0, comma)) +
                            "\" is not a point of this sweep (0 to " + std::to_string(total - 1) +
                            ")");
            }
            const auto i = static_cast<std::size_t>(*point);
            if (!rows[i].empty()) {
                return fail(
                    line_where + "point " + std::to_string(*point) + " is also in " +
                    (row_part[i] == p ? "an earlier line of this part" : parts[row_part[i]].name));
            }
            rows[i] = line.substr(comma + 1);
            row_part[i] = p;
        }
    }
    const auto missing =
        static_cast<std::int64_t>(std::count(rows.begin(), rows.end(), std::string_view()));
    if (missing > 0) {
        const auto first = std::find(rows.begin(), rows.end(), std::string_view()) - rows.begin();
        const std::string which =
            missing == 1
                ? "point " + std::to_string(first) + " of the sweep's " + std::to_string(total) +
                      " is"
                : std::to_string(missing) + " of the sweep's " + std::to_string(total) +
                      " points (the first missing is point " + std::to_string(first) + ") are";
        return fail("--join: " + which +
                    " in none of the parts (a shard not given, or a part cut short)");
    }
    Joined joined;
    std::size_t size = header.size() - header.find(',') - 1;
    for (const std::string_view r : rows) size += r.size();
    joined.table.reserve(size);
    joined.table += header.substr(header.find(',') + 1);
    for (const std::string_view r : rows) joined.table += r;
    return joined;
}

}  // namespace simhost
