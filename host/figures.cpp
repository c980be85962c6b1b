#include "figures.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace simhost {

ClosedLoopFigures compute_figures(std::span<const double> vref, std::span<const double> vc,
                                  std::span<const double> iL, const SampleTimes& times,
                                  double frequency) {
    const std::size_t n = vc.size();
    const double omega = 2.0 * std::numbers::pi * frequency;

    // X_h = (2 / n) sum x[k] exp(-j h omega t_k): the complex amplitude of
    // harmonic h, so that x = A sin(omega t + phi) gives |X_1| = A and
    // arg X_1 = phi - 90 degrees.
    std::complex<double> ref1{};
    std::complex<double> il1{};
    std::vector<std::complex<double>> vc_h(max_thd_harmonic + 1);
    double sum_sq = 0.0;
    double peak = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double phase = omega * times.at(k);
        const std::complex<double> rotor(std::cos(phase), -std::sin(phase));
        ref1 += vref[k] * rotor;
        il1 += iL[k] * rotor;
        // Powers of the rotor by plain real arithmetic: std::complex's
        // operator* takes a slow path for infinities and NaN on every call.
        double re = rotor.real();
        double im = rotor.imag();
        for (int h = 1; h <= max_thd_harmonic; ++h) {
            vc_h[static_cast<std::size_t>(h)] += std::complex<double>(vc[k] * re, vc[k] * im);
            const double next_re = re * rotor.real() - im * rotor.imag();
            im = re * rotor.imag() + im * rotor.real();
            re = next_re;
        }
        sum_sq += vc[k] * vc[k];
        peak = std::fmax(peak, std::fabs(iL[k]));
    }
    const double scale = 2.0 / static_cast<double>(n);
    ref1 *= scale;
    il1 *= scale;
    for (auto& x : vc_h) x *= scale;

    ClosedLoopFigures f;
    f.window_start = times.at(0);
    f.window_end = times.at(n - 1);
    f.vc_rms = std::sqrt(sum_sq / static_cast<double>(n));
    const double vc1 = std::abs(vc_h[1]);
    f.amplitude_ratio = std::abs(ref1) > 0.0 ? vc1 / std::abs(ref1) : std::nan("");
    double lag = (std::arg(ref1) - std::arg(vc_h[1])) * 180.0 / std::numbers::pi;
    if (lag > 180.0) lag -= 360.0;
    if (lag <= -180.0) lag += 360.0;
    f.phase_lag_deg = lag;
    double harmonics_sq = 0.0;
    for (int h = 2; h <= max_thd_harmonic; ++h)
        harmonics_sq += std::norm(vc_h[static_cast<std::size_t>(h)]);
    f.vc_thd = vc1 > 0.0 ? std::sqrt(harmonics_sq) / vc1 : std::nan("");
    f.peak_iL = peak;
    f.iL_fundamental = std::abs(il1);
    return f;
}

}  // namespace simhost
