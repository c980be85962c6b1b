// The interactive page that --plot X.html writes: one self-contained HTML
// file, the chart library (uPlot, embedded into simhost when it is built),
// the page's own code and the data inline, that a browser opens from disk
// without a network request (its content security policy forbids any).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plot_data.h"
#include "files/plot.h"

namespace simhost {

// What a run's page tells besides its signals: the summary's lines as
// simhost prints them (its figures and their notes), shown at the top as
// they stand; and for a closed loop the reference's frequency, whose
// harmonics the spectrum marks and whose THD it computes as the figures do.
struct PageFacts {
    std::vector<std::string> summary;
    std::optional<double> frequency;  // Hz
};

// The page of a single run from plot.every_step: the panels of the PNG over
// one shared time axis, the load and bus steps of `text` marked and named,
// its subtitle under the heading, the run's `facts` above the panels.
std::string run_page(const PlotData& plot, const PlotText& text, const PageFacts& facts = {});

// `text` as a JSON string, quotes included, that can stand inside an HTML
// <script> element: '<', '>' and '&' are escaped too, so that no "</script>"
// in a file name can end the element.
std::string json_string(std::string_view text);

// Standard base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

// A signal as the page reads it: a JSON object of its values as
// little-endian doubles in base64 ("f64"), or as floats ("f32") when every
// value is one exactly; with "starts", the steps at which a run of equal
// values begins (little-endian uint32), one value per run, when that is
// shorter. Equal means the same bits, so a NaN's sign survives.
std::string encode_signal(const std::vector<double>& values);

// The pieces every page is made of (the sweep's page too, sweep/page.h).

// What a page other than a run's or a sweep's (the design page) adds to the
// pieces: its styles after the scope's, the id of its <main> element and of
// its data's <script> element, more data elements (whole, tags included)
// after that one, and a module script after the scope's code.
struct PageExtras {
    bool runs_webassembly = false;  // its code compiles a module from inline bytes
    std::string_view style;
    std::string_view main_id = "panels";
    std::string_view data_id = "simhost-data";
    std::string_view data;
    std::string_view module_code;
};

// The whole page around its data, a JSON object: the styles, the chart
// library, the data, the page's code; `title` is the browser's title.
std::string html_page(std::string_view title, std::string_view data, const PageExtras& extras = {});

// A number as JSON: its shortest round-trip text, null for NaN and the
// infinities (which JSON lacks; the page draws a gap).
std::string json_number(double v);

// Appends "name":json_value to the object `s` holds, opened with '{'.
void json_field(std::string& s, std::string_view name, std::string_view json_value);

// The texts one after the other.
std::string concatenated(std::initializer_list<std::string_view> parts);

}  // namespace simhost
