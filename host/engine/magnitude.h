// The magnitude of a complex number, correctly rounded, from IEEE-754
// additions, multiplications, divisions and one square root alone, so that
// it has the same bits on every processor. std::abs (the C library's hypot)
// does not: glibc's x86-64 hypot is off by one unit in the last place for
// about 1 in 300 arguments, and its aarch64 one, which uses fused
// multiply-adds, for others. The figures of a run, and a sweep's table
// with them, are written to the last bit, so they use this.
#pragma once

#include <cmath>
#include <complex>
#include <limits>
#include <utility>

namespace simhost {

namespace magnitude_detail {

// a * b as hi + lo exactly (Dekker's product: no fused multiply-add).
inline void exact_product(double a, double b, double& hi, double& lo) {
    constexpr double split = 134217729.0;  // 2^27 + 1
    const double ca = split * a;
    const double cb = split * b;
    const double ah = ca - (ca - a);
    const double al = a - ah;
    const double bh = cb - (cb - b);
    const double bl = b - bh;
    hi = a * b;
    lo = ((ah * bh - hi) + ah * bl + al * bh) + al * bl;
}

}  // namespace magnitude_detail

// sqrt(x^2 + y^2) correctly rounded; an infinite part gives infinity, else
// a NaN part NaN, as hypot.
inline double magnitude(double x, double y) {
    using magnitude_detail::exact_product;
    x = std::fabs(x);
    y = std::fabs(y);
    if (std::isinf(x) || std::isinf(y)) return std::numeric_limits<double>::infinity();
    if (std::isnan(x) || std::isnan(y)) return x + y;
    if (x < y) std::swap(x, y);
    if (x == 0.0) return 0.0;
    // Scaled by a power of two (exact) so that the squares neither overflow
    // nor underflow: x in [0.5, 1).
    int exponent = 0;
    (void)std::frexp(x, &exponent);
    const double xs = std::ldexp(x, -exponent);
    const double ys = std::ldexp(y, -exponent);
    // x^2 + y^2 as the pair sum + sum_low, to about 2^-100 relative.
    double xx = 0.0, xx_low = 0.0, yy = 0.0, yy_low = 0.0;
    exact_product(xs, xs, xx, xx_low);
    exact_product(ys, ys, yy, yy_low);
    const double s = xx + yy;  // xx >= yy: Fast2Sum's error term is exact
    const double low = (xx - s) + yy + xx_low + yy_low;
    const double sum = s + low;
    const double sum_low = low - (sum - s);
    // One Newton step on the square root from the exact residual.
    double root = std::sqrt(sum);
    double rr = 0.0, rr_low = 0.0;
    exact_product(root, root, rr, rr_low);
    root += (((sum - rr) - rr_low) + sum_low) / (2.0 * root);
    return std::ldexp(root, exponent);
}

inline double magnitude(std::complex<double> z) { return magnitude(z.real(), z.imag()); }

}  // namespace simhost
