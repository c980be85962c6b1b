/*
 * Turns a run's recorded steps into one HTML string. run_page gathers the facts, marks and signals
 * into a JSON object, encode_signal packing each column of values as base64, and html_page then
 * sets that object between the styles and the scripts that read it. Text is escaped for the place
 * it lands in: html_text for markup, json_string for anything inside the data element. Objects are
 * built by appending to an open string, so the caller writes the first '{' and the last '}' and
 * json_field does the commas between.
 */
#include "files/scope_page.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/number_text.h"
#include "engine/figures.h"
#include "engine/observers.h"
#include "engine/signal_positions.h"
#include "invctl.h"

namespace simhost {
namespace embedded {
// Generated at build time (cmake/EmbedText.cmake) from uPlot's release and
// the page's own files in host/scope/.
extern const std::string_view uplot_js, uplot_css, uplot_license, page_js, page_css;
}  // namespace embedded

namespace {

// Shifting takes the low byte first whatever the host's own byte order: 0x0102 in 4 bytes gives 02
// 01 00 00. Bits above `bytes` bytes are dropped.
void append_little_endian(std::string& s, std::uint64_t bits, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((bits >> (8 * i)) & 0xffu);
}

bool exact_as_float(double v) {
    if (!std::isfinite(v)) return !std::isnan(v);  // a float infinity is exact; a NaN's payload not
    // Must come before the cast: converting a double outside float's range is undefined behaviour.
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    // The round trip decides: 0.5 comes back the same, 0.1 does not.
    return static_cast<double>(static_cast<float>(v)) == v;
}

// Both kinds of quote are escaped too, so the result can stand in an attribute value as well as
// between tags. Each input character is looked at once, so an '&' this writes is not escaped
// again.
std::string html_text(std::string_view text) {
    std::string s;
    for (char c : text) {
        switch (c) {
            case '&':
                s += "&amp;";
                break;
            case '<':
                s += "&lt;";
                break;
            case '>':
                s += "&gt;";
                break;
            case '"':
                s += "&quot;";
                break;
            case '\'':
                s += "&#39;";
                break;
            default:
                s += c;
        }
    }
    return s;
}

}  // namespace

std::string json_number(double v) {
    // JSON has no NaN or infinity: null, which the page draws as a gap.
    return std::isfinite(v) ? shortest_text(v) : "null";
}

// The page around its data (a JSON object), in the order the browser needs
// them: styles, the library, the data, the page's code.
std::string html_page(std::string_view title, std::string_view data, const PageExtras& extras) {
    std::string s;
    // Only an estimate to spare reallocations of a large string; it grows if the styles and the
    // licence need more.
    s.reserve(data.size() + extras.data.size() + embedded::uplot_js.size() +
              embedded::page_js.size() + extras.module_code.size() + 8192);
    s += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing from anywhere: the inline scripts and styles only, and for a
    // page that runs WebAssembly, the compiling of its inline bytes.
    s += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "script-src 'unsafe-inline'";
    // Without this token the policy's script-src makes the browser refuse to compile the module.
    if (extras.runs_webassembly) s += " 'wasm-unsafe-eval'";
    s += "; style-src 'unsafe-inline'\">\n";
    s += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    s += "<title>" + html_text(title) + "</title>\n";
    s += "<style>\n";
    s += embedded::uplot_css;
    s += "\n</style>\n<style>\n";
    s += embedded::page_css;
    if (!extras.style.empty()) {
        s += "\n</style>\n<style>\n";
        s += extras.style;
    }
    s += "\n</style>\n</head>\n<body>\n";
    s += "<header><h1>simhost</h1><p id=\"subtitle\"></p><p id=\"help\"></p></header>\n";
    // The ids go in unescaped here and below, so they must be plain attribute text.
    s += concatenated({"<main id=\"", extras.main_id, "\"></main>\n"});
    s += "<footer><details><summary>Drawn with uPlot " SIMHOST_UPLOT_VERSION
         " (MIT licence)</summary><pre>";
    s += html_text(embedded::uplot_license);
    s += "</pre></details></footer>\n";
    s += "<script>\n/*! uPlot " SIMHOST_UPLOT_VERSION ", embedded by simhost; its licence:\n";
    s += embedded::uplot_license;
    s += "*/\n";
    s += embedded::uplot_js;
    s += concatenated(
        {"\n</script>\n<script type=\"application/json\" id=\"", extras.data_id, "\">"});
    // Inserted as it stands: the caller must have escaped any '<' in it, as json_string does.
    s += data;
    s += "</script>\n";
    // Ahead of the page's code, since an inline script runs as soon as it is parsed and finds only
    // the elements before it.
    s += extras.data;
    s += "<script>\n";
    s += embedded::page_js;
    s += "\n</script>\n";
    if (!extras.module_code.empty()) {
        // A module script is deferred until the document is parsed, so it runs after the plain
        // scripts above.
        s += "<script type=\"module\">\n";
        s += extras.module_code;
        s += "\n</script>\n";
    }
    s += "</body>\n</html>\n";
    return s;
}

// The texts one after the other (GCC 12 warns, wrongly, of overlapping
// copies in a chain of "text" + std::string).
std::string concatenated(std::initializer_list<std::string_view> parts) {
    // The views may point at temporaries in the caller's argument list; those live until the
    // call's full expression ends, and the text is copied by then.
    std::string s;
    for (std::string_view p : parts) s += p;
    return s;
}

void json_field(std::string& s, std::string_view name, std::string_view json_value) {
    // `s` must not be empty. A last character '{' means no field yet; after one field, {"a":1 gets
    // a comma before "b".
    if (s.back() != '{') s += ',';
    s += json_string(name);
    s += ':';
    s += json_value;
}

std::string json_string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string s = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass
        // for a control character below.
        const auto c = static_cast<unsigned char>(text[i]);
        // U+2028 and U+2029 end a line in older JavaScript: escaped too.
        if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xfe) == 0xa8) {
            // In UTF-8 the two are e2 80 a8 and e2 80 a9; the mask 0xfe lets both last bytes
            // match.
            s += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '&') {
            s += "\\u00";
            s += hex[c >> 4];
            s += hex[c & 15];
        } else {
            // Bytes of other UTF-8 sequences pass unchanged, so valid input stays valid.
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    // Four characters for each group of three bytes begun: 4 bytes give 6 / 3 * 4 = 8.
    s.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
            static_cast<unsigned char>(bytes[i + 2]);
        // Six bits at a time from the top: "Man" is 0x4d616e, sextets 19, 22, 5 and 46, so "TWFu".
        for (int k = 18; k >= 0; k -= 6) s += alphabet[(v >> k) & 63];
    }
    // One or two bytes left, padded to a full group: "M" gives "TQ==", "Ma" gives "TWE=".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        s += alphabet[(v >> 18) & 63];
        s += alphabet[(v >> 12) & 63];
        s += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        s += '=';
    }
    return s;
}

std::string encode_signal(const std::vector<double>& values) {
    std::vector<std::size_t> starts;
    bool as_float = true;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Compared as bits, since == would start a new run at every NaN and join 0.0 with -0.0.
        if (i == 0 || std::bit_cast<std::uint64_t>(values[i]) !=
                          std::bit_cast<std::uint64_t>(values[i - 1])) {
            starts.push_back(i);
            // Testing the first value of a run is enough, the others having the same bits.
            as_float = as_float && exact_as_float(values[i]);
        }
    }
    const int width = as_float ? 4 : 8;
    // A run costs its value and a 4-byte start. For 1000 floats (4000 bytes) runs pay off up to
    // 499 of them; 500 would tie, and the plain form wins. An empty signal also takes the plain
    // form.
    const bool runs = starts.size() * static_cast<std::size_t>(width + 4) <
                      values.size() * static_cast<std::size_t>(width);
    std::string bytes;
    const auto put = [&](double v) {
        if (as_float) {
            append_little_endian(bytes, std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
        } else {
            append_little_endian(bytes, std::bit_cast<std::uint64_t>(v), 8);
        }
    };
    std::string s = "{";
    json_field(s, "type", as_float ? "\"f32\"" : "\"f64\"");
    if (runs) {
        bytes.reserve(starts.size() * 4);
        // Each start is cut to 32 bits, so step numbers must stay below 2^32.
        for (std::size_t i : starts) append_little_endian(bytes, i, 4);
        json_field(s, "starts", concatenated({"\"", base64(bytes), "\""}));
        // `put` appends to this same buffer, so the starts must be gone before the values go in.
        bytes.clear();
        for (std::size_t i : starts) put(values[i]);
    } else {
        bytes.reserve(values.size() * static_cast<std::size_t>(width));
        for (double v : values) put(v);
    }
    json_field(s, "values", concatenated({"\"", base64(bytes), "\""}));
    return s + "}";
}

namespace {

// The page's signals, each under the name of its column in the output file
// (the page's CSV export writes the columns of output_header from these), and
// the bridge, which has none. The one place the page's names come from.
std::vector<std::pair<std::string_view, const std::vector<double>*>> page_signals(
    const EveryStep& e) {
    // The names are the signal table's columns, the output file's header.
    return {
        {input_column(inputs::fr), &e.fr},           {input_column(inputs::vref), &e.vref},
        {input_column(inputs::iL), &e.iL},           {input_column(inputs::vdc), &e.vdc},
        {input_column(inputs::vc), &e.vc},           {output_column(outputs::uk), &e.uk},
        {output_column(outputs::ui), &e.ui},         {output_column(outputs::rd), &e.rd},
        {output_column(outputs::e), &e.e},           {output_column(outputs::counter), &e.counter},
        {output_column(outputs::marker), &e.marker}, {"bridge", &e.bridge}};
}

std::string json_strings(const auto& texts) {
    std::string s = "[";
    for (const auto& t : texts) {
        if (s.size() > 1) s += ',';
        s += json_string(t);
    }
    return s + "]";
}

}  // namespace

std::string run_page(const PlotData& plot, const PlotText& text, const PageFacts& facts) {
    const EveryStep& e = plot.every_step;
    std::string d = "{";
    // The value must already be JSON text, hence the inner quotes.
    json_field(d, "kind", "\"run\"");
    json_field(d, "subtitle", json_string(text.subtitle));
    json_field(d, "start", json_number(e.start));
    json_field(d, "step", json_number(e.step));
    // The step count is taken from vc's length.
    json_field(d, "steps", std::to_string(e.vc.size()));
    json_field(d, "carrierPeak", json_number(plot.carrier_peak));
    json_field(d, "carrierFrequency", json_number(INVCTL_CARRIER_FREQUENCY));
    json_field(d, "currentBase", json_number(INVCTL_CURRENT_BASE));
    json_field(d, "closedLoop", plot.closed_loop ? "true" : "false");
    json_field(d, "frequency", facts.frequency ? json_number(*facts.frequency) : "null");
    json_field(d, "figurePeriods", std::to_string(default_figure_periods));
    json_field(d, "maxHarmonic", std::to_string(max_thd_harmonic));
    json_field(d, "summary", json_strings(facts.summary));
    json_field(d, "columns", json_strings(output_header));
    std::string marks = "[";
    for (const PlotMark& m : text.marks) {
        if (marks.size() > 1) marks += ',';
        marks += concatenated(
            {"{\"time\":", json_number(m.time), ",\"label\":", json_string(m.label), "}"});
    }
    json_field(d, "marks", marks + "]");
    std::string signals = "{";
    // The pairs point into the vectors of `e`, so no column is copied before it is encoded.
    for (const auto& [name, values] : page_signals(e)) {
        // A signal without values gets no key at all, rather than an empty array.
        if (values->empty()) continue;
        json_field(signals, name, encode_signal(*values));
    }
    json_field(d, "signals", signals + "}");
    return html_page(text.subtitle, d + "}");
}

}  // namespace simhost
