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
// The whole run at most max_trace_points points, and two carrier periods at
// every step.
struct PlotData {
    std::vector<TracePoint> trace;
    std::vector<ZoomPoint> zoom;
    double carrier_peak = 0.0;
    bool closed_loop = true;
};
inline constexpr std::int64_t max_trace_points = 20000;

}  // namespace simhost
