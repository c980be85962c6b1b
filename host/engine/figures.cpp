#include "engine/figures.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/magnitude.h"

namespace simhost {
namespace {

// The running sums of the figures, sample by sample in the order of k.
//
// The harmonics of vc take most of the time: each sample's powers of its
// rotor form a chain of dependent multiplications. add<lanes>() takes
// samples through them four at a time, whose chains are independent and
// overlap in the processor, yet every sum still takes its terms in the order
// of k: the figures have the same bits as one sample at a time, only sooner.
struct Sums {
    static constexpr std::size_t lanes = 4;

    std::span<const double> vref, vc, iL;
    SampleTimes times;
    double omega;
    std::complex<double> ref1{};
    std::complex<double> il1{};
    std::vector<std::complex<double>> vc_h =
        std::vector<std::complex<double>>(max_thd_harmonic + 1);
    double sum_sq = 0.0;
    double peak = 0.0;

    // Samples first .. first + count - 1.
    template <std::size_t count>
    void add(std::size_t first) {
        double rotor_re[count];
        double rotor_im[count];
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t k = first + j;
            const double phase = omega * times.at(k);
            const std::complex<double> rotor(std::cos(phase), -std::sin(phase));
            ref1 += vref[k] * rotor;
            il1 += iL[k] * rotor;
            rotor_re[j] = rotor.real();
            rotor_im[j] = rotor.imag();
            sum_sq += vc[k] * vc[k];
            // Not std::fmax, which would drop a NaN.
            if (!(std::fabs(iL[k]) <= peak)) peak = std::fabs(iL[k]);
        }
        // Powers of the rotors by plain real arithmetic: std::complex's
        // operator* takes a slow path for infinities and NaN on every call.
        double re[count];
        double im[count];
        for (std::size_t j = 0; j < count; ++j) {
            re[j] = rotor_re[j];
            im[j] = rotor_im[j];
        }
        for (std::size_t h = 1; h <= max_thd_harmonic; ++h) {
            double sum_re = vc_h[h].real();
            double sum_im = vc_h[h].imag();
            for (std::size_t j = 0; j < count; ++j) {
                sum_re += vc[first + j] * re[j];
                sum_im += vc[first + j] * im[j];
                const double next_re = re[j] * rotor_re[j] - im[j] * rotor_im[j];
                im[j] = re[j] * rotor_im[j] + im[j] * rotor_re[j];
                re[j] = next_re;
            }
            vc_h[h] = {sum_re, sum_im};
        }
    }
};

}  // namespace

ClosedLoopFigures compute_figures(std::span<const double> vref, std::span<const double> vc,
                                  std::span<const double> iL, const SampleTimes& times,
                                  double frequency) {
    const std::size_t n = vc.size();
    const double omega = 2.0 * std::numbers::pi * frequency;

    // X_h = (2 / n) sum x[k] exp(-j h omega t_k): the complex amplitude of
    // harmonic h, so that x = A sin(omega t + phi) gives |X_1| = A and
    // arg X_1 = phi - 90 degrees.
    Sums sums{vref, vc, iL, times, omega};
    std::size_t k = 0;
    for (; k + Sums::lanes <= n; k += Sums::lanes) sums.add<Sums::lanes>(k);
    for (; k < n; ++k) sums.add<1>(k);
    std::complex<double> ref1 = sums.ref1;
    std::complex<double> il1 = sums.il1;
    std::vector<std::complex<double>>& vc_h = sums.vc_h;
    const double sum_sq = sums.sum_sq;
    const double peak = sums.peak;
    const double scale = 2.0 / static_cast<double>(n);
    ref1 *= scale;
    il1 *= scale;
    for (auto& x : vc_h) x *= scale;

    ClosedLoopFigures f;
    f.window_start = times.at(0);
    f.window_end = times.at(n - 1);
    f.vc_rms = std::sqrt(sum_sq / static_cast<double>(n));
    const double vc1 = magnitude(vc_h[1]);
    f.reference_fundamental = magnitude(ref1);
    f.vc_fundamental = vc1;
    f.amplitude_ratio =
        f.reference_fundamental > 0.0 ? vc1 / f.reference_fundamental : std::nan("");
    double lag = (std::arg(ref1) - std::arg(vc_h[1])) * 180.0 / std::numbers::pi;
    if (lag > 180.0) lag -= 360.0;
    if (lag <= -180.0) lag += 360.0;
    // The angle of a zero amplitude is no phase.
    f.phase_lag_deg = f.reference_fundamental > 0.0 && vc1 > 0.0 ? lag : std::nan("");
    double harmonics_sq = 0.0;
    for (int h = 2; h <= max_thd_harmonic; ++h)
        harmonics_sq += std::norm(vc_h[static_cast<std::size_t>(h)]);
    f.vc_thd = vc1 > 0.0 ? std::sqrt(harmonics_sq) / vc1 : std::nan("");
    f.peak_iL = peak;
    f.iL_fundamental = magnitude(il1);
    return f;
}

const char* why_not_a_number(const ClosedLoopFigures& f, double ClosedLoopFigures::*figure) {
    if (!std::isnan(f.*figure)) return nullptr;
    const bool needs_reference = figure == &ClosedLoopFigures::amplitude_ratio ||
                                 figure == &ClosedLoopFigures::phase_lag_deg;
    const bool needs_vc =
        figure == &ClosedLoopFigures::vc_thd || figure == &ClosedLoopFigures::phase_lag_deg;
    if (needs_reference && !(f.reference_fundamental > 0.0)) {
        return "the reference has no fundamental";
    }
    if (needs_vc && !(f.vc_fundamental > 0.0)) return "vc has no fundamental";
    return "not a number";
}

}  // namespace simhost
