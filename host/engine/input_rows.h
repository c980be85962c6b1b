// Recorded inputs of the block, as an input file gives them.
#pragma once

namespace simhost {

// The block's five inputs from `time` on, held until the next row's time.
struct InputRow {
    double time;  // s
    double fr;    // Hz, in[0]
    double vref;  // V, in[1]
    double iL;    // A, in[2]
    double vdc;   // V, in[3]
    double vc;    // V, in[4]
};

}  // namespace simhost
