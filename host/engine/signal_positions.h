// Where each of the block's signals sits in simuser's in[] and out[], read
// from the block's table (controller/signals.h) by its column name, so that
// the engine's code names a signal instead of a position, and the HTML page
// and the plots name it as the output file does. A name the table lacks
// does not compile.
#pragma once

#include <cstddef>
#include <string_view>

#include "controller/signals.h"
#include "invctl.h"

namespace simhost {
namespace detail {

// Not constexpr: reaching it in a constant expression is what stops the
// build (without a throw, which the WebAssembly build has not).
inline void no_signal_of_that_column_in_controller_signals_h() {}

template <std::size_t N>
consteval std::size_t position(const invctl::Signal (&table)[N], std::string_view column) {
    const int i = invctl::signal_index(table, column);
    if (i < 0) no_signal_of_that_column_in_controller_signals_h();
    return static_cast<std::size_t>(i);
}

}  // namespace detail

// The block's inputs, by their index in in[].
namespace inputs {
inline constexpr std::size_t fr = detail::position(invctl::input_signals, "fr");
inline constexpr std::size_t vref = detail::position(invctl::input_signals, "vref");
inline constexpr std::size_t iL = detail::position(invctl::input_signals, "iL");
inline constexpr std::size_t vdc = detail::position(invctl::input_signals, "vdc");
inline constexpr std::size_t vc = detail::position(invctl::input_signals, "vc");
}  // namespace inputs

// The block's outputs, by their index in out[].
namespace outputs {
inline constexpr std::size_t uk = detail::position(invctl::output_signals, "uk");
inline constexpr std::size_t ui = detail::position(invctl::output_signals, "ui");
inline constexpr std::size_t rd = detail::position(invctl::output_signals, "rd");
inline constexpr std::size_t e = detail::position(invctl::output_signals, "e");
inline constexpr std::size_t counter = detail::position(invctl::output_signals, "contador");
inline constexpr std::size_t marker = detail::position(invctl::output_signals, "muestra");
}  // namespace outputs

// The name simhost gives the signal at this index of in[] or out[]: the
// output file's column, the HTML page's and the wiring's name of it.
constexpr std::string_view input_column(std::size_t index) {
    return invctl::input_signals[index].column;
}
constexpr std::string_view output_column(std::size_t index) {
    return invctl::output_signals[index].column;
}

}  // namespace simhost
