#include "engine/lc_filter.h"

#include "engine/matrix_exponential.h"

namespace simhost {

DiscreteFilter discretise_lc_filter(double inductance, double capacitance, double resistance,
                                    double step) {
    // Augmented so that one exponential gives both A and B; the input's row
    // is zero because the bridge voltage is held through the step.
    const double load_conductance = 1.0 / resistance;  // 0 for no load
    const Matrix<3> augmented{{
        {0.0, -step / inductance, step / inductance},
        {step / capacitance, -step * load_conductance / capacitance, 0.0},
        {0.0, 0.0, 0.0},
    }};
    const Matrix<3> e = matrix_exponential(augmented);
    return DiscreteFilter{e[0][0], e[0][1], e[1][0], e[1][1], e[0][2], e[1][2]};
}

}  // namespace simhost
