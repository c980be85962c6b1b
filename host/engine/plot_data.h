// What --plot draws, as the plot recorder collects it from a run.
#pragma once

#include <cstdint>
#include <vector>

namespace simhost {

struct TracePoint {
    double t, vref, vc, iL, iref, uk;
    double vdc = 0.0;  // the bus the block reads, drawn where it moves
};
struct ZoomPoint {
    double t, uk, counter, marker, bridge;  // bridge: v_bridge / Vdc, NaN open loop
};
// Every step of the run, one vector per signal, for the HTML page: step n
// is at time_of(grid, n), computed where it is read.
struct EveryStep {
    double start = 0.0, step = 0.0;
    std::vector<double> fr, vref, vc, iL, vdc;           // the inputs of these names
    std::vector<double> uk, ui, rd, e, counter, marker;  // uk, ui, rd, e, contador, muestra
    std::vector<double> bridge;                          // v_bridge / Vdc; empty open loop
};
// The whole run at most max_trace_points points, and two carrier periods at
// every step; or, for the HTML page, every step.
struct PlotData {
    std::vector<TracePoint> trace;
    std::vector<ZoomPoint> zoom;
    EveryStep every_step;
    double carrier_peak = 0.0;
    bool closed_loop = true;
};
inline constexpr std::int64_t max_trace_points = 20000;

// The longest run an HTML page holds, in steps: five times the default run
// of 0.2 s at 1 us (1 s at 1 us). A page of every step of a longer one is
// more than a browser opens readily.
inline constexpr std::int64_t max_page_steps = 1'000'001;

}  // namespace simhost
