// The exact discretisation of the filter against closed forms derived by
// hand, and the matrix exponential against matrices whose exponential is
// known exactly.

#include "engine/lc_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "engine/matrix_exponential.h"

namespace simhost {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

template <std::size_t N>
void expect_matrix_near(const Matrix<N>& actual, const Matrix<N>& expected, double tolerance) {
    double scale = 0.0;
    for (const auto& row : expected) {
        for (double v : row) scale = std::fmax(scale, std::fabs(v));
    }
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < N; ++j) {
            EXPECT_NEAR(actual[i][j], expected[i][j], tolerance * scale) << "entry " << i << j;
        }
    }
}

TEST(MatrixExponential, DiagonalMatrixGivesExponentialsOfItsEntries) {
    // Large entries force many squarings; the result must stay accurate.
    const Matrix<3> a{{{-20.0, 0.0, 0.0}, {0.0, 0.5, 0.0}, {0.0, 0.0, 3.0}}};
    const Matrix<3> expected{
        {{std::exp(-20.0), 0.0, 0.0}, {0.0, std::exp(0.5), 0.0}, {0.0, 0.0, std::exp(3.0)}}};
    const Matrix<3> e = matrix_exponential(a);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(e[i][i], expected[i][i], 1e-14 * expected[i][i]);
    }
}

TEST(MatrixExponential, NilpotentMatrixGivesItsFiniteSeries) {
    // N^2 = 0, so exp(N) = I + N exactly.
    const Matrix<2> e = matrix_exponential(Matrix<2>{{{0.0, 1.0}, {0.0, 0.0}}});
    EXPECT_EQ(e[0][0], 1.0);
    EXPECT_EQ(e[0][1], 1.0);
    EXPECT_EQ(e[1][0], 0.0);
    EXPECT_EQ(e[1][1], 1.0);
}

TEST(MatrixExponential, SkewMatrixGivesRotation) {
    // exp([0 w; -w 0]) = [cos w, sin w; -sin w, cos w], at small and large w.
    for (double w : {1e-3, 0.7, 12.0}) {
        const Matrix<2> e = matrix_exponential(Matrix<2>{{{0.0, w}, {-w, 0.0}}});
        expect_matrix_near(e, Matrix<2>{{{std::cos(w), std::sin(w)}, {-std::sin(w), std::cos(w)}}},
                           1e-13);
    }
}

TEST(MatrixExponential, ZeroMatrixGivesIdentity) {
    EXPECT_EQ(matrix_exponential(Matrix<3>{}), identity_matrix<3>());
}

TEST(LinearSolve, SolvesRealAndComplexSystemsThatNeedARowSwap) {
    // Both callers' kinds: real with several right-hand sides (the Pade
    // denominator), complex with one (the loop's steady state). A zero on
    // the first diagonal forces the swap. By hand, [0 2; 1 1] x = [4 2; 3 1]:
    // 2 x2 = b1 and x1 + x2 = b2, so x = [1 0; 2 1], exactly in doubles.
    EXPECT_EQ(solve(Matrix<2>{{{0.0, 2.0}, {1.0, 1.0}}}, Matrix<2>{{{4.0, 2.0}, {3.0, 1.0}}}),
              (Matrix<2>{{{1.0, 0.0}, {2.0, 1.0}}}));
    // [0 i; 1 1] x = [1; 1 + i]: i x2 = 1 gives x2 = -i, x1 = 1 + i - x2 = 1 + 2i.
    using C = std::complex<double>;
    const std::array<std::array<C, 1>, 2> x =
        solve(std::array<std::array<C, 2>, 2>{{{C(0, 0), C(0, 1)}, {C(1, 0), C(1, 0)}}},
              std::array<std::array<C, 1>, 2>{{{C(1, 0)}, {C(1, 1)}}});
    EXPECT_EQ(x[0][0], C(1, 2));
    EXPECT_EQ(x[1][0], C(0, -1));
}

TEST(LinearSolve, PivotsOnTheLargestModulusAndLeavesASmallResidual) {
    // The first column's largest entry by modulus is the imaginary 3i; a x
    // must give b back to rounding.
    using C = std::complex<double>;
    const std::array<std::array<C, 3>, 3> a{
        {{C(1, 0), C(0, 2), C(0, 0)}, {C(0, 3), C(1, 0), C(1, 0)}, {C(0, 0), C(1, 0), C(2, 0)}}};
    const std::array<std::array<C, 1>, 3> b{{{C(1, 0)}, {C(0, 1)}, {C(2, 0)}}};
    const std::array<std::array<C, 1>, 3> x = solve(a, b);
    for (std::size_t i = 0; i < 3; ++i) {
        C sum{};
        for (std::size_t j = 0; j < 3; ++j) sum += a[i][j] * x[j][0];
        EXPECT_LT(std::abs(sum - b[i][0]), 1e-15) << "row " << i;
    }
}

// Closed form of the filter's discretisation, derived by hand:
//   Ac = [0, -1/L; 1/C, -1/(RC)]. With a = 1/(2RC) and w0^2 = 1/(LC),
//   Ac = -a I + M with M = [a, -1/L; 1/C, -a], and M^2 = (a^2 - w0^2) I.
//   So exp(Ac h) = exp(-a h) (c(h) I + s(h) M), where, with d^2 = |a^2 - w0^2|,
//     underdamped (a < w0): c = cos(d h), s = sin(d h) / d
//     overdamped  (a > w0): c = cosh(d h), s = sinh(d h) / d
//   and B = Ac^-1 (A - I) Bc with Bc = [1/L; 0], where
//   Ac^-1 = L C [-1/(RC), 1/L; -1/C, 0] (det Ac = 1/(LC)).
DiscreteFilter closed_form(double L, double C, double R, double h) {
    const double a = 1.0 / (2.0 * R * C);
    const double w0_sq = 1.0 / (L * C);
    const double d = std::sqrt(std::fabs(a * a - w0_sq));
    const bool under = a * a < w0_sq;
    const double c = under ? std::cos(d * h) : std::cosh(d * h);
    const double s = under ? std::sin(d * h) / d : std::sinh(d * h) / d;
    const double decay = std::exp(-a * h);
    DiscreteFilter f{};
    f.a11 = decay * (c + s * a);
    f.a12 = decay * (s * (-1.0 / L));
    f.a21 = decay * (s * (1.0 / C));
    f.a22 = decay * (c - s * a);
    const double u1 = (f.a11 - 1.0) / L;  // (A - I) Bc
    const double u2 = f.a21 / L;
    f.b1 = L * C * (-1.0 / (R * C) * u1 + u2 / L);
    f.b2 = L * C * (-1.0 / C * u1);
    return f;
}

struct FilterCase {
    const char* name;
    double L, C, R, h;
};

class FilterDiscretisation : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterDiscretisation, MatchesTheClosedForm) {
    const FilterCase& p = GetParam();
    const DiscreteFilter f = discretise_lc_filter(p.L, p.C, p.R, p.h);
    const DiscreteFilter e = closed_form(p.L, p.C, p.R, p.h);
    // Relative to each column's largest entry: B scales with h/L, A with 1.
    const double a_scale = std::fmax(std::fmax(std::fabs(e.a11), std::fabs(e.a22)),
                                     std::fmax(std::fabs(e.a12), std::fabs(e.a21)));
    const double b_scale = std::fmax(std::fabs(e.b1), std::fabs(e.b2));
    EXPECT_NEAR(f.a11, e.a11, 1e-12 * a_scale);
    EXPECT_NEAR(f.a12, e.a12, 1e-12 * a_scale);
    EXPECT_NEAR(f.a21, e.a21, 1e-12 * a_scale);
    EXPECT_NEAR(f.a22, e.a22, 1e-12 * a_scale);
    EXPECT_NEAR(f.b1, e.b1, 1e-12 * b_scale);
    EXPECT_NEAR(f.b2, e.b2, 1e-12 * b_scale);
}

TEST_P(FilterDiscretisation, HoldsTheDcOperatingPoint) {
    // A constant bridge voltage V has the fixed point vc = V, iL = V / R: the
    // discretisation is exact, so the step must leave it where it is.
    const FilterCase& p = GetParam();
    const DiscreteFilter f = discretise_lc_filter(p.L, p.C, p.R, p.h);
    const double v = 300.0;
    const FilterState x = advance(f, FilterState{v / p.R, v}, v);
    EXPECT_NEAR(x.vc, v, 1e-10 * v);
    EXPECT_NEAR(x.iL, v / p.R, 1e-10 * v / p.R + 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    , FilterDiscretisation,
    ::testing::Values(FilterCase{"DefaultsUnderdamped", 1e-3, 20e-6, 48.0, 1e-6},
                      FilterCase{"HeavyLoadOverdamped", 1e-3, 20e-6, 1.0, 1e-6},
                      FilterCase{"LongStep", 1e-3, 20e-6, 48.0, 1e-4},
                      FilterCase{"StepOfManyResonancePeriods", 1e-3, 20e-6, 10.0, 5e-3},
                      FilterCase{"SmallFilter", 10e-6, 1e-6, 5.0, 1e-7}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FilterWithoutLoad, IsAnUndampedResonator) {
    // R = inf: a = 0, so A = [cos, -sin/(w0 L); sin/(w0 C), cos] at w0 h, and
    // B = [sin/(w0 L), 1 - cos] (a constant voltage rings around itself).
    const double L = 1e-3, C = 20e-6, h = 1e-5;
    const double w0 = 1.0 / std::sqrt(L * C);
    const DiscreteFilter f = discretise_lc_filter(L, C, inf, h);
    EXPECT_NEAR(f.a11, std::cos(w0 * h), 1e-14);
    EXPECT_NEAR(f.a22, std::cos(w0 * h), 1e-14);
    EXPECT_NEAR(f.a12, -std::sin(w0 * h) / (w0 * L), 1e-14 / (w0 * L));
    EXPECT_NEAR(f.a21, std::sin(w0 * h) / (w0 * C), 1e-14 / (w0 * C));
    EXPECT_NEAR(f.b1, std::sin(w0 * h) / (w0 * L), 1e-14 / (w0 * L));
    EXPECT_NEAR(f.b2, 1.0 - std::cos(w0 * h), 1e-14);
}

}  // namespace
}  // namespace simhost
