// The floor against which the block's cost is judged: a step entry with the
// block's signature that does only what no implementation can leave out. It
// recomputes the three quotients that depend on this call's inputs (1 / fr,
// Vbase / Vcc, Ts / dt), converts the step count to int32 without undefined
// behaviour, and writes the six outputs. No state, no counter, no control law.
//
// Built like the block (same flags, one hidden-by-default export of the same
// name) and loaded the same way, so a benchmark compares like with like.

#include <cstdint>

#include "controller/derived.h"
#include "controller/state.h"
#include "invctl.h"

// in[0] and in[3] may be zero or NaN and dt may be zero: the quotients follow
// IEEE-754 and the conversion gives the most negative int32, as in the block.
extern "C" INVCTL_EXPORT void INVCTL_CALL simuser(double /*t*/, double dt, const double* in,
                                                  double* out) {
    const double Tr = 1.0 / in[0];
    const double fn = invctl::Vbase / in[3];
    const std::int32_t Ncont = invctl::truncate_to_int32((1.0 / invctl::fc) / dt);
    // Every result reaches an output, so none of the work can be dropped.
    out[0] = fn;
    out[1] = Tr;
    out[2] = 0.0;
    out[3] = 0.0;
    out[4] = static_cast<double>(Ncont);
    out[5] = 0.0;
}
