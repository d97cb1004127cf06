#pragma once

#include <functional>

namespace glimra {

// Runs job(0) ... job(count - 1) on up to `threads` threads (0: as many as the machine has,
// at most 16), the calling thread being one of them, and returns when all have run. The
// helpers are threads kept for the program's life: starting a dozen threads for each image
// costs more than the work on a small one. Safe to call from inside a job or from any
// thread: the caller works through the jobs itself, so it never waits on a helper that has
// not started. Work asked for by a lowered thread (ThreadPriority) runs on helpers lowered the
// same way, at most half the cores.
void parallelFor(int count, int threads, const std::function<void(int)>& job);

} // namespace glimra
