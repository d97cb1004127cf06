#include "platform/ThreadPriority.h"

#include <QThread>

#include <algorithm>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace glimra {

void ThreadPriority::lowerCurrentThread() {
    // Nice 19 as a batch thread rather than SCHED_IDLE: under a busy machine an idle-class thread
    // can wait without end, and quitting waits for the file it is reading. Best effort: a system
    // that refuses leaves the thread as it was.
    sched_param none{};
    ::sched_setscheduler(0, SCHED_BATCH, &none);
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 19);
}

int ThreadPriority::backgroundThreads() {
    return std::max(1, QThread::idealThreadCount() / 2);
}

} // namespace glimra
