// A sine from +, -, * and / alone, so that the reference waveform, and with
// it a whole closed-loop run, has the same bits on every IEEE-754 machine:
// the C libraries' sin functions differ in the last bit for some arguments.
#pragma once

#include <cmath>

namespace simhost {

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
        const double sin_y =
            y * (1.0 + z * (-1.0 / 6.0 +
                            z * (1.0 / 120.0 +
                                 z * (-1.0 / 5040.0 +
                                      z * (1.0 / 362880.0 +
                                           z * (-1.0 / 39916800.0 +
                                                z * (1.0 / 6227020800.0 +
                                                     z * (-1.0 / 1307674368000.0 +
                                                          z * (1.0 / 355687428096000.0)))))))));
        return q == 0 ? sin_y : -sin_y;
    }
    const double cos_y =
        1.0 + z * (-1.0 / 2.0 +
                   z * (1.0 / 24.0 +
                        z * (-1.0 / 720.0 +
                             z * (1.0 / 40320.0 +
                                  z * (-1.0 / 3628800.0 +
                                       z * (1.0 / 479001600.0 +
                                            z * (-1.0 / 87178291200.0 +
                                                 z * (1.0 / 20922789888000.0 +
                                                      z * (-1.0 / 6402373705728000.0)))))))));
    return q == 1 ? cos_y : -cos_y;
}

}  // namespace simhost
