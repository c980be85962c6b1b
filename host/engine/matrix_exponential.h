// Small dense matrices: the solution of a linear system, real or complex (the
// sampled loop's steady state), and the exponential, for the exact
// discretisation of the circuit's state equations.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>

namespace simhost {

template <std::size_t N>
using Matrix = std::array<std::array<double, N>, N>;

template <std::size_t N>
constexpr Matrix<N> identity_matrix() {
    Matrix<N> m{};
    for (std::size_t i = 0; i < N; ++i) m[i][i] = 1.0;
    return m;
}

template <std::size_t N>
Matrix<N> multiply(const Matrix<N>& a, const Matrix<N>& b) {
    Matrix<N> c{};
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < N; ++j) {
            double sum = 0.0;
            for (std::size_t k = 0; k < N; ++k) sum += a[i][k] * b[k][j];
            c[i][j] = sum;
        }
    }
    return c;
}

// Solves a x = b for x (N unknowns, M right-hand sides) by Gaussian
// elimination with partial pivoting, in real or complex numbers. a must not
// be singular: the callers' are well conditioned (the denominator of a Pade
// approximant of a matrix of norm at most 1/2; zI - M of a stable loop on
// the unit circle).
template <typename T, std::size_t N, std::size_t M>
std::array<std::array<T, M>, N> solve(std::array<std::array<T, N>, N> a,
                                      std::array<std::array<T, M>, N> b) {
    for (std::size_t col = 0; col < N; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < N; ++row) {
            if (std::abs(a[row][col]) > std::abs(a[pivot][col])) pivot = row;
        }
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (std::size_t row = col + 1; row < N; ++row) {
            const T factor = a[row][col] / a[col][col];
            for (std::size_t k = col; k < N; ++k) a[row][k] -= factor * a[col][k];
            for (std::size_t k = 0; k < M; ++k) b[row][k] -= factor * b[col][k];
        }
    }
    std::array<std::array<T, M>, N> x{};
    for (std::size_t i = N; i-- > 0;) {
        for (std::size_t k = 0; k < M; ++k) {
            T sum = b[i][k];
            for (std::size_t j = i + 1; j < N; ++j) sum -= a[i][j] * x[j][k];
            x[i][k] = sum / a[i][i];
        }
    }
    return x;
}

// exp(a) by scaling and squaring with the diagonal [6/6] Pade approximant
// (Golub and Van Loan, Matrix Computations, algorithm 11.3.1). a is scaled by
// a power of two until its infinity norm is at most 1/2, where the
// approximant's relative error is below 1e-16, then squared back. Only
// +, -, * and / are used, so every IEEE-754 machine gives the same bits.
// Entries must be finite.
template <std::size_t N>
Matrix<N> matrix_exponential(const Matrix<N>& a) {
    double norm = 0.0;
    for (const auto& row : a) {
        double sum = 0.0;
        for (double v : row) sum += std::fabs(v);
        if (sum > norm) norm = sum;
    }
    int exponent = 0;
    std::frexp(norm, &exponent);  // norm = m * 2^exponent, 0.5 <= m < 1
    const int squarings = exponent + 1 > 0 ? exponent + 1 : 0;

    Matrix<N> scaled = a;
    for (auto& row : scaled) {
        for (double& v : row) v = std::ldexp(v, -squarings);  // exact
    }

    constexpr int q = 6;
    Matrix<N> power = identity_matrix<N>();
    Matrix<N> numerator = identity_matrix<N>();
    Matrix<N> denominator = identity_matrix<N>();
    double c = 1.0;
    for (int k = 1; k <= q; ++k) {
        c = c * (q - k + 1) / ((2 * q - k + 1) * k);
        power = multiply(scaled, power);
        const double sign = (k % 2 == 0) ? 1.0 : -1.0;
        for (std::size_t i = 0; i < N; ++i) {
            for (std::size_t j = 0; j < N; ++j) {
                numerator[i][j] += c * power[i][j];
                denominator[i][j] += sign * c * power[i][j];
            }
        }
    }
    Matrix<N> result = solve(denominator, numerator);
    for (int s = 0; s < squarings; ++s) result = multiply(result, result);
    return result;
}

}  // namespace simhost
