#pragma once

namespace glimra {

// Scheduling of the calling thread, for work nobody waits for.
class ThreadPriority {
public:
    // The calling thread yields to everything else (a batch thread at nice 19). An unprivileged
    // thread cannot come back from there: call it only on threads of one's own.
    static void lowerCurrentThread();
    // Whether the calling thread was lowered so (or runs below the normal priority anyway).
    static bool currentThreadLowered();
    // Half the cores, at least one: what background work may take at most.
    static int backgroundThreads();
};

} // namespace glimra
