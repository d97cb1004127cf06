#pragma once

namespace glimra {

// Timestamps of the steps of one capture, for the road benchmark. Only when the environment
// variable GLIMRA_ROAD_TRACE names a file is anything written: one line per step, its name and
// the monotonic clock in microseconds ("grab 123456789"), appended. The clock is the one the
// benchmark reads, so its key press and these lines share one time line.
class RoadTrace {
public:
    // `step` is a plain word; safe from any thread. Costs one test of a flag when tracing is off.
    static void mark(const char* step);
    static bool enabled();
};

} // namespace glimra
