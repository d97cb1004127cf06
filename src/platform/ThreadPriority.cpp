#include "platform/ThreadPriority.h"

#include <QThread>

#include <algorithm>
#include <cerrno>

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

bool ThreadPriority::currentThreadLowered() {
    const int policy = ::sched_getscheduler(0);
    if (policy == SCHED_IDLE || policy == SCHED_BATCH) return true;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
    return errno == 0 && nice > 0;
}

int ThreadPriority::backgroundThreads() {
    return std::max(1, QThread::idealThreadCount() / 2);
}

} // namespace glimra
