// The inverter's output filter: a series inductor into a capacitor with a
// resistive load across it, driven by the bridge voltage.
#pragma once

namespace simhost {

// The filter's state equations, discretised exactly for a bridge voltage held
// constant through one step h:
//   [iL; vc](t + h) = A [iL; vc](t) + B v_bridge
// with A = exp(Ac h) and B = integral over [0, h] of exp(Ac s) Bc ds, where
//   Ac = [0, -1/L; 1/C, -1/(R C)], Bc = [1/L; 0].
struct DiscreteFilter {
    double a11, a12, a21, a22;
    double b1, b2;
};

// inductance (H) and capacitance (F) positive and finite, resistance (ohm)
// positive, +infinity for no load; step (s) positive and finite. Computed
// from one 3x3 matrix exponential: exp([Ac Bc; 0 0] h) = [A B; 0 1].
DiscreteFilter discretise_lc_filter(double inductance, double capacitance, double resistance,
                                    double step);

// The filter's state: inductor current (A) and capacitor voltage (V).
struct FilterState {
    double iL = 0.0;
    double vc = 0.0;
};

// Advances the state by one step with the bridge voltage (V) held through it.
inline FilterState advance(const DiscreteFilter& f, const FilterState& x, double v_bridge) {
    return FilterState{f.a11 * x.iL + f.a12 * x.vc + f.b1 * v_bridge,
                       f.a21 * x.iL + f.a22 * x.vc + f.b2 * v_bridge};
}

}  // namespace simhost
