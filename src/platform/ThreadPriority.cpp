#include "platform/ThreadPriority.h"

#include <QThread>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace glimra {

namespace {

pid_t currentTid() {
    return pid_t(::syscall(SYS_gettid));
}

// The lowered threads of this process and where they may run. A thread leaves the list as it
// ends (a thread-local guard), under the same lock its cores are changed under: an id is never
// used once its thread is gone, as the kernel may give it to another process's thread.
// Moving a running thread off its core waits for the kernel to take it there, a millisecond or
// more for a handful of busy threads: a thread of its own makes the moves, so that the user's
// work never waits for them.
class Lowered {
public:
    static Lowered& shared() {
        static Lowered* lowered = new Lowered(); // never destroyed: threads leave it at exit
        return *lowered;
    }

    void add(pid_t tid) {
        std::scoped_lock guard(lock);
        threads.push_back(tid);
        // A thread started by a squeezed one has inherited its single core.
        if (squeezable) apply(tid, squeezed);
    }
    void remove(pid_t tid) {
        std::scoped_lock guard(lock);
        threads.erase(std::remove(threads.begin(), threads.end(), tid), threads.end());
    }
    void wait(int change) {
        if (!squeezable) return;
        std::scoped_lock guard(moverLock);
        waits += change;
        if (!moverStarted) {
            // Started by the first wait, on the user's side: it has that thread's priority.
            std::thread([this] { move(); }).detach();
            moverStarted = true;
        }
        changed.notify_one();
    }

private:
    Lowered() {
        // The process's own cores (the main thread's, as a launcher or a test may limit them).
        CPU_ZERO(&all);
        CPU_ZERO(&one);
        if (::sched_getaffinity(::getpid(), sizeof all, &all) != 0) return;
        int last = -1;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) last = cpu;
        squeezable = CPU_COUNT(&all) > 1;
        if (last >= 0) CPU_SET(last, &one);
    }
    void move() {
        bool done = false; // what the last pass made of the threads
        for (;;) {
            bool squeeze = false;
            {
                std::unique_lock guard(moverLock);
                changed.wait(guard, [&] { return (waits > 0) != done; });
                squeeze = waits > 0;
            }
            std::scoped_lock guard(lock);
            squeezed = squeeze;
            for (pid_t tid : threads)
                apply(tid, squeeze);
            done = squeeze;
        }
    }
    void apply(pid_t tid, bool squeeze) {
        ::sched_setaffinity(tid, sizeof(cpu_set_t), squeeze ? &one : &all);
    }

    std::mutex lock; // the threads, and where they were put last
    std::vector<pid_t> threads;
    bool squeezed = false;
    std::mutex moverLock; // the waits
    std::condition_variable changed;
    int waits = 0;
    bool moverStarted = false;
    cpu_set_t all{}, one{};
    bool squeezable = false;
};

struct Registration {
    pid_t tid = 0;
    ~Registration() {
        if (tid) Lowered::shared().remove(tid);
    }
};

} // namespace

void ThreadPriority::lowerCurrentThread() {
    // Nice 19 as a batch thread rather than SCHED_IDLE: under a busy machine an idle-class thread
    // can wait without end, and quitting waits for the file it is reading. Best effort: a system
    // that refuses leaves the thread as it was.
    sched_param none{};
    ::sched_setscheduler(0, SCHED_BATCH, &none);
    ::setpriority(PRIO_PROCESS, id_t(currentTid()), 19);
    thread_local Registration registered;
    if (!registered.tid) {
        registered.tid = currentTid();
        Lowered::shared().add(registered.tid);
    }
}

bool ThreadPriority::currentThreadLowered() {
    const int policy = ::sched_getscheduler(0);
    if (policy == SCHED_IDLE || policy == SCHED_BATCH) return true;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(currentTid()));
    return errno == 0 && nice > 0;
}

int ThreadPriority::backgroundThreads() {
    return std::max(1, QThread::idealThreadCount() / 2);
}

ThreadPriority::UserWait::UserWait() {
    Lowered::shared().wait(+1);
}

ThreadPriority::UserWait::~UserWait() {
    Lowered::shared().wait(-1);
}

} // namespace glimra
