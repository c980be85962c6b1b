// A sine from +, -, * and / alone, so that the reference waveform, and with
// it a whole closed-loop run, has the same bits on every IEEE-754 machine:
// the C libraries' sin functions differ in the last bit for some arguments.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace simhost {
namespace detail {

// The Taylor coefficients in z = y^2 of sin(y) / y (first = 1: 1, -1/3!,
// 1/5!, ...) and of cos(y) (first = 0: 1, -1/2!, 1/4!, ...), each 1 over a
// factorial, which is exact in a double up to 22!.
template <std::size_t N>
constexpr std::array<double, N> taylor_series(int first) {
    std::array<double, N> c{};
    double factorial = 1.0;
    int n = 0;
    for (std::size_t k = 0; k < N; ++k) {
        const int to = first + 2 * static_cast<int>(k);
        while (n < to) factorial *= static_cast<double>(++n);
        c[k] = (k % 2 == 0 ? 1.0 : -1.0) / factorial;
    }
    return c;
}
inline constexpr std::array<double, 9> sin_series = taylor_series<9>(1);
inline constexpr std::array<double, 10> cos_series = taylor_series<10>(0);

// c[0] + z (c[1] + z (c[2] + ...)), from the innermost term out.
template <std::size_t N>
inline double horner(double z, const std::array<double, N>& c) {
    double sum = c[N - 1];
    for (std::size_t k = N - 1; k-- > 0;) sum = c[k] + z * sum;
    return sum;
}

}  // namespace detail

// sin(2 pi x) for x in cycles; any finite x. Reduced to a quarter period
// about the nearest multiple of a quarter cycle, then a Taylor polynomial:
// |2 pi d| <= pi / 4, where the first omitted terms are below 1e-17. Within
// about one unit in the last place of std::sin(2 pi x).
inline double sin_of_cycles(double x) {
    constexpr double two_pi = 6.283185307179586;
    const double r = x - std::floor(x);                // [0, 1)
    const double quarter = std::floor(r * 4.0 + 0.5);  // 0 .. 4, nearest quarter
    const double y = (r - quarter * 0.25) * two_pi;    // [-pi/4, pi/4]
    const double z = y * y;
    // sin(2 pi (q / 4 + d)) for quarters q = 0, 1, 2, 3 (4 is 0 again): the
    // even quarters need only the sine of y, the odd ones only its cosine.
    // The quarter changes once in a quarter period, so the branch is
    // predicted and the other polynomial's cost is saved.
    const int q = static_cast<int>(quarter) & 3;
    if ((q & 1) == 0) {
        const double sin_y = y * detail::horner(z, detail::sin_series);
        return q == 0 ? sin_y : -sin_y;
    }
    const double cos_y = detail::horner(z, detail::cos_series);
    return q == 1 ? cos_y : -cos_y;
}

}  // namespace simhost
