// The closed loop's own transfer function: what the block and the circuit
// must give, derived from the circuit, the step, the control law and its
// delays, without running either. A reference for frequency sweeps, and the
// settling time that tells a sweep how long each run must be.
//
// Valid for the average bridge (bridge voltage = out[0] x Vdc), which makes
// the loop linear, after the soft start (the ramped reference equals the
// reference), at a constant DC bus and load. Nothing in the block saturates,
// so no amplitude limit applies.
//
// Derivation. Let P be the block's carrier peak in steps (trunc(trunc(Ts /
// dt) / 2), Ts = 1 / fc); the block samples every P steps, at steps n_k of
// simhost's time loop, and T = P dt is the sampling interval. Write x =
// [iL; vc] for the filter's state at a step (what simhost feeds to in[2] and
// in[4]) and x_k = x(n_k).
//
// 1. The plant between sampling instants. simhost advances the filter with
//    the exact discretisation of one step, x(n + 1) = A x(n) + B v(n), for
//    the bridge voltage v(n) held through the step. The block latches a new
//    out[0] only in sampling calls, so v is constant from step n_k through
//    n_k + P - 1; call it v_k. Then, for m = 0 .. P,
//        x(n_k + m) = A^m x_k + G_m v_k,   G_m = sum_{i < m} A^i B,
//    and over one sampling interval x_{k+1} = Phi x_k + Gamma v_k with Phi =
//    A^P and Gamma = G_P: the exact zero-order hold of the LC filter with its
//    load over T.
// 2. The delays. The sampling call n_k stores x_k. The next call, n_k + 1,
//    runs the control law on x_k and on the reference read in that call,
//    r_k = vref(t_{n_k} + dt) / Vbase. Its result ukp_k waits until the next
//    sampling call n_{k+1}, which latches uk = ukp_k Vbase / Vcc; the average
//    bridge then applies v_{k+1} = uk Vdc = Vbase ukp_k (the block is fed Vcc
//    = Vdc) through interval k + 1. So one whole interval separates a sample
//    from the voltage it causes, and the reference is taken one step after
//    the sample: a lead of omega dt.
// 3. The control law (soft start done, so rd = r):
//        e_k   = r_k - vc_k / Vbase
//        ui_k  = ui_{k-1} + KiT e_{k-1}       (forward Euler: last error)
//        ukp_k = Kp (ui_k - iL_k / Ibase)
// 4. The closed loop. With the state s_k = [iL_k, vc_k, v_k, ui_{k-1},
//    e_{k-1}], s_{k+1} = M s_k + b r_k:
//        [iL, vc]_{k+1} = Phi [iL, vc]_k + Gamma v_k
//        v_{k+1}        = Vbase Kp (ui_{k-1} + KiT e_{k-1} - iL_k / Ibase)
//        ui_k           = ui_{k-1} + KiT e_{k-1}
//        e_k            = -vc_k / Vbase + r_k
// 5. The frequency response. For vref = Re[e^{j w t}], the sampled reference
//    is r_k = Re[R e^{j w t_{n_k}}] with R = e^{j w dt} / Vbase, and in the
//    steady state s_k = Re[S e^{j w t_{n_k}}] with (z I - M) S = b R, z =
//    e^{j w T}. S_vc is then vc's phasor at the sampling instants.
// 6. The fundamental over every step, which is what simhost's figures
//    measure (a single-bin DFT over every step of whole reference periods).
//    By 1, vc(n_k + m) = Re[(a_m . X + g_m V) e^{j w t_{n_k}}], a_m the vc
//    row of A^m and g_m the vc entry of G_m; projecting onto e^{j w t} over
//    many intervals gives the phasor
//        F = (1 / P) sum_{m=0}^{P-1} (a_m . X + g_m V) e^{-j w m dt}.
//    (The sequence also holds images at w + 2 pi i / T; over whole reference
//    periods they fall off the bin.)
// The ratio of vc's fundamental to the reference's is then F (or S_vc at
// the sampling instants), and the lag is -arg F.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

#include "controller/parameters.h"
#include "engine/matrix_exponential.h"

namespace simhost {

// The controller's fixed parameters, at the library's values unless set (an
// FMU's may be): the controller's own type.
using ControllerParameters = invctl::RuntimeParameters;

struct LoopCircuit {
    double inductance;   // H, positive and finite
    double capacitance;  // F, positive and finite
    double resistance;   // ohm, positive; +infinity for no load
    double step;         // s, simhost's time step, positive and finite
};

struct CircuitSetup;

// The embedded LC plant's circuit as the sampled loop sees it on `step`: its
// filter and the load in force after its last load step (the one the
// figures' window sees).
LoopCircuit loop_circuit(const CircuitSetup& circuit, double step);

class SampledLoop {
  public:
    // nullopt when the step gives the block no sampling instant (a peak
    // below one step).
    static std::optional<SampledLoop> build(const LoopCircuit& circuit,
                                            const ControllerParameters& controller = {});

    // Steps per sampling interval (P).
    std::int64_t interval_steps() const { return interval_steps_; }
    double interval() const { return static_cast<double>(interval_steps_) * step_; }

    // vc's fundamental over the reference's at `frequency` (Hz) in the steady
    // state, as a complex ratio (|.| the amplitude ratio, -arg the lag), over
    // every step of simhost's time loop: what simhost's figures measure.
    std::complex<double> over_every_step(double frequency) const;

    // The largest magnitude of the closed loop's poles (the eigenvalues of
    // M): below 1 when the loop is stable.
    double spectral_radius() const;

    // The closed loop's five poles, the eigenvalues of M, largest magnitude
    // first (a conjugate pair with its positive imaginary part first);
    // nullopt when the eigenvalue iteration does not converge (a matrix of
    // NaNs or infinities). Their largest magnitude is spectral_radius()'s.
    std::optional<std::array<std::complex<double>, 5>> poles() const;

    // Sampling intervals until every deviation from the steady state has
    // shrunk by `factor` (the smallest k with ||M^k|| <= factor, infinity
    // norm), or nullopt when that takes more than `limit` intervals.
    std::optional<std::int64_t> settling_intervals(double factor, std::int64_t limit) const;

    using Matrix5 = Matrix<5>;

  private:
    SampledLoop() = default;

    struct Phasors {
        std::complex<double> iL, vc, v;
    };
    Phasors steady_state(double frequency) const;

    double step_ = 0.0;
    std::int64_t interval_steps_ = 0;
    Matrix5 m_{};
    double vbase_ = 0.0;
    // The vc row of A^m and the vc entry of G_m, m = 0 .. P - 1.
    std::vector<std::array<double, 3>> intersample_;
};

}  // namespace simhost
