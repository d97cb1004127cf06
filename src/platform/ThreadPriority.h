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

    // While one lives, the lowered threads keep to one of the process's cores, so that the work
    // the user waits for (a capture and its encoding) finds every other core free. A lowered
    // thread yields a core it shares, but the scheduler wakes work on idle cores first: without
    // this, a capture's helpers pile up on the cores the background leaves free. The background
    // goes on meanwhile, on its one core. The threads are moved soon after a wait begins or ends,
    // never on the waiting thread's time. Cheap when there is nothing to move; nests.
    class UserWait {
    public:
        UserWait();
        ~UserWait();
        UserWait(const UserWait&) = delete;
        UserWait& operator=(const UserWait&) = delete;
    };
};

} // namespace glimra
