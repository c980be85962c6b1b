/*
 * Builds the closed loop as a 5 x 5 matrix that carries its state from one sampling instant to the
 * next, and answers questions about it without running a simulation. build fills the matrix and,
 * for each step within an interval, the weights that give vc from the state at the interval's
 * start. The frequency response solves a linear system for the steady state and averages it with
 * those weights. Stability, poles and settling time come from the matrix alone, and
 * settling_intervals relies on the spectral radius to turn unstable loops away first.
 */
#include "analysis/sampled_loop.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "controller/scheduler.h"
#include "engine/circuit.h"
#include "engine/lc_filter.h"
#include "invctl.h"

namespace simhost {

LoopCircuit loop_circuit(const CircuitSetup& circuit, double step) {
    // Null when no load step applies, and then the circuit's initial resistance stays in force.
    const TimedValue* last = last_in_force(circuit.load_steps);
    return LoopCircuit{circuit.inductance, circuit.capacitance,
                       last ? last->value : circuit.resistance, step};
}
namespace {

using Complex = std::complex<double>;

// The block's carrier peak for these parameters and step, by the
// controller's own computation of its step count (peak = Ncont / 2 in int32).
std::int64_t block_peak(const ControllerParameters& p, double step) {
    return invctl::carrier_peak_steps(p, step);
}

template <std::size_t N>
double infinity_norm(const Matrix<N>& a) {
    double norm = 0.0;
    for (const auto& row : a) {
        double sum = 0.0;
        for (double v : row) sum += std::fabs(v);
        // Not fmax, which would drop a NaN.
        if (!(sum <= norm)) norm = sum;
    }
    return norm;
}

// Indices of the state s_k.
enum : std::size_t { s_iL, s_vc, s_v, s_ui_prev, s_e_prev };

}  // namespace

std::optional<SampledLoop> SampledLoop::build(const LoopCircuit& circuit,
                                              const ControllerParameters& c) {
    const std::int64_t peak = block_peak(c, circuit.step);
    if (peak < 1) return std::nullopt;
    const DiscreteFilter f = discretise_lc_filter(circuit.inductance, circuit.capacitance,
                                                  circuit.resistance, circuit.step);

    SampledLoop loop;
    loop.step_ = circuit.step;
    loop.interval_steps_ = peak;
    loop.vbase_ = c.Vbase;
    loop.intersample_.reserve(static_cast<std::size_t>(peak));

    // A^m and G_m by the same one-step recursion simhost's plant follows.
    Matrix<2> power = identity_matrix<2>();
    // G_0 is zero and A^0 the identity, so the first stored entry is {0, 1, 0}: vc at the sampling
    // instant itself.
    std::array<double, 2> g{0.0, 0.0};
    for (std::int64_t m = 0; m < peak; ++m) {
        // Stored before the advance, so that the entries run from m = 0 to P - 1 while power and g
        // leave the loop as A^P and G_P, which the matrix below needs.
        loop.intersample_.push_back({power[1][0], power[1][1], g[1]});
        // G_{m+1} = A G_m + B. Both entries are computed from the old g before either is assigned.
        g = {f.a11 * g[0] + f.a12 * g[1] + f.b1, f.a21 * g[0] + f.a22 * g[1] + f.b2};
        power = multiply(Matrix<2>{{{f.a11, f.a12}, {f.a21, f.a22}}}, power);
    }

    Matrix5& m = loop.m_;
    m[s_iL] = {power[0][0], power[0][1], g[0], 0.0, 0.0};
    m[s_vc] = {power[1][0], power[1][1], g[1], 0.0, 0.0};
    // KiT stands here as well as in the integrator's row, because the voltage uses the integrator
    // already advanced by the last error.
    m[s_v] = {-c.Vbase * c.Kp / c.Ibase, 0.0, 0.0, c.Vbase * c.Kp, c.Vbase * c.Kp * c.KiT};
    m[s_ui_prev] = {0.0, 0.0, 0.0, 1.0, c.KiT};
    // Only vc's share of the error; the reference's share is the right-hand side in steady_state.
    m[s_e_prev] = {0.0, -1.0 / c.Vbase, 0.0, 0.0, 0.0};
    return loop;
}

SampledLoop::Phasors SampledLoop::steady_state(double frequency) const {
    const double w = 2.0 * std::numbers::pi * frequency;
    const Complex z = std::polar(1.0, w * interval());
    std::array<std::array<Complex, 5>, 5> a{};
    for (std::size_t i = 0; i < 5; ++i) {
        // Forms z I - M: the negated matrix, with z added on the diagonal.
        for (std::size_t j = 0; j < 5; ++j) a[i][j] = -m_[i][j];
        a[i][i] += z;
    }
    std::array<std::array<Complex, 1>, 5> b{};
    // The reference enters through the error's row alone, turned ahead by one step because it is
    // read one step after the sample.
    b[s_e_prev][0] = std::polar(1.0, w * step_) / vbase_;
    const std::array<std::array<Complex, 1>, 5> s = solve(a, b);
    return Phasors{s[s_iL][0], s[s_vc][0], s[s_v][0]};
}

Complex SampledLoop::over_every_step(double frequency) const {
    const Phasors p = steady_state(frequency);
    const double w = 2.0 * std::numbers::pi * frequency;
    Complex sum{};
    for (std::size_t m = 0; m < intersample_.size(); ++m) {
        const auto& [a_iL, a_vc, g] = intersample_[m];
        // The factor turns each step's value back by the phase gained since the sampling instant,
        // so that the terms of the mean share one phase origin. At m = 0 it is 1 and the term is
        // vc's phasor itself.
        sum += (a_iL * p.iL + a_vc * p.vc + g * p.v) *
               std::polar(1.0, -w * static_cast<double>(m) * step_);
    }
    return sum / static_cast<double>(intersample_.size());
}

double SampledLoop::spectral_radius() const {
    // Gelfand: rho = lim ||M^k||^(1/k), taken along k = 2^j with the powers
    // scaled back to norm 1 so that neither overflows.
    Matrix5 power = m_;
    double log_scale = 0.0;
    constexpr int squarings = 40;
    for (int j = 0; j < squarings; ++j) {
        power = multiply(power, power);
        const double norm = infinity_norm(power);
        // A power that vanishes means that every eigenvalue is 0. Returning here also avoids a
        // division by zero and the logarithm of 0.
        if (norm == 0.0) return 0.0;
        for (auto& row : power) {
            for (double& v : row) v /= norm;
        }
        // Squaring doubles the logarithm of the scale taken out before. For a plain factor of 0.5,
        // the first pass gives ln 0.25 and the second 2 ln 0.25 + ln 1 = 4 ln 0.5, which is right
        // for M^4.
        log_scale = 2.0 * log_scale + std::log(norm);
    }
    // Now M^(2^squarings) = e^log_scale * power, and ||power|| = 1.
    return std::exp(log_scale / std::ldexp(1.0, squarings));
}

std::optional<std::array<Complex, 5>> SampledLoop::poles() const {
    Eigen::Matrix<double, 5, 5> m;
    for (std::size_t i = 0; i < 5; ++i) {
        for (std::size_t j = 0; j < 5; ++j) {
            m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = m_[i][j];
        }
    }
    // The false asks for eigenvalues without eigenvectors.
    const Eigen::EigenSolver<Eigen::Matrix<double, 5, 5>> solver(m, false);
    if (solver.info() != Eigen::Success) return std::nullopt;
    std::array<Complex, 5> poles;
    for (std::size_t k = 0; k < 5; ++k)
        poles[k] = solver.eigenvalues()(static_cast<Eigen::Index>(k));
    std::sort(poles.begin(), poles.end(), [](const Complex& a, const Complex& b) {
        const double ma = std::abs(a);
        const double mb = std::abs(b);
        // Conjugate poles have equal magnitudes, so the imaginary part decides: 0.6 + 0.2i comes
        // before 0.6 - 0.2i.
        return ma != mb ? ma > mb : a.imag() > b.imag();
    });
    return poles;
}

std::optional<std::int64_t> SampledLoop::settling_intervals(double factor,
                                                            std::int64_t limit) const {
    // An unstable loop never settles; its powers would overflow on the way.
    if (!(spectral_radius() < 1.0)) return std::nullopt;
    Matrix5 power = m_;
    // power is M^k at the top of each pass. If M merely halved the state, a factor of 0.1 would
    // give norms of 0.5, 0.25, 0.125 and 0.0625, and so k = 4. A limit below 1 gives nullopt.
    for (std::int64_t k = 1; k <= limit; ++k) {
        const double norm = infinity_norm(power);
        if (norm <= factor) return k;
        if (!std::isfinite(norm)) return std::nullopt;
        power = multiply(m_, power);
    }
    return std::nullopt;
}

}  // namespace simhost
