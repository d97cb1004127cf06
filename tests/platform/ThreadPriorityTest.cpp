#include "platform/ThreadPriority.h"

#include <QFile>
#include <QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace glimra;

namespace {

pid_t currentTid() {
    return pid_t(::syscall(SYS_gettid));
}

cpu_set_t coresOf(pid_t tid) {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(tid, sizeof set, &set), 0) << tid;
    return set;
}

bool hasCores(pid_t tid, const cpu_set_t& expected) {
    const cpu_set_t cores = coresOf(tid);
    return CPU_EQUAL(&cores, &expected);
}

int coreCount(pid_t tid) {
    const cpu_set_t cores = coresOf(tid);
    return CPU_COUNT(&cores);
}

// Polls for up to three seconds; safe on any thread.
bool soon(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The moves are made by a thread of their own, soon after a wait begins or ends.
bool comesToCores(pid_t tid, const cpu_set_t& expected) {
    return soon([&] { return hasCores(tid, expected); });
}

// The core a thread last ran on, as the kernel reports it.
int coreOf(pid_t tid) {
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis start at field 3; the processor is field 39.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 36 ? fields[36].toInt() : -1;
}

// A thread of the test's own, lowered or not, that either sleeps or keeps a core busy until it
// is let go.
class Worker {
public:
    Worker(bool lowered, bool busy) {
        thread = std::thread([this, lowered, busy] {
            if (lowered) ThreadPriority::lowerCurrentThread();
            tid = currentTid();
            if (busy) {
                while (!stop)
                    spin.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            std::unique_lock guard(lock);
            wake.wait(guard, [this] { return stop.load(); });
        });
        while (!tid)
            std::this_thread::yield();
    }
    ~Worker() {
        {
            std::scoped_lock guard(lock);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }
    std::atomic<pid_t> tid{0};

private:
    std::atomic<bool> stop{false};
    std::atomic<long> spin{0};
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
};

} // namespace

TEST(ThreadPriority, LoweredThreadsKeepToOneCoreWhileTheUserWaits) {
    const cpu_set_t all = coresOf(::getpid());
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one core: nothing to give way on";
    Worker sleeping(true, false), busy(true, true), normal(false, true);
    for (pid_t tid : {sleeping.tid.load(), busy.tid.load(), normal.tid.load()})
        EXPECT_TRUE(hasCores(tid, all)) << tid;
    {
        ThreadPriority::UserWait first;
        ASSERT_TRUE(soon([&] { return coreCount(busy.tid) == 1; }));
        const cpu_set_t one = coresOf(busy.tid);
        int core = -1;
        for (int c = 0; c < CPU_SETSIZE && core < 0; ++c)
            if (CPU_ISSET(c, &one)) core = c;
        EXPECT_TRUE(CPU_ISSET(core, &all)) << "a core the process may not use: " << core;
        EXPECT_TRUE(comesToCores(sleeping.tid, one));
        // The busy thread runs there now, off whichever core it had.
        EXPECT_TRUE(soon([&] { return coreOf(busy.tid) == core; })) << coreOf(busy.tid);
        EXPECT_TRUE(hasCores(normal.tid, all));
        {
            // A thread lowered during the wait keeps to the same core, and a second wait that
            // ends first does not end the first one's.
            Worker late(true, false);
            EXPECT_TRUE(hasCores(late.tid, one));
            ThreadPriority::UserWait second;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(hasCores(busy.tid, one));
        EXPECT_TRUE(hasCores(sleeping.tid, one));
    }
    for (pid_t tid : {sleeping.tid.load(), busy.tid.load()})
        EXPECT_TRUE(comesToCores(tid, all)) << tid;
    EXPECT_TRUE(hasCores(normal.tid, all));
}

TEST(ThreadPriority, AThreadStartedDuringAWaitGetsEveryCoreOnceLowered) {
    // The kernel gives a thread its parent's cores: one started by a lowered thread during a wait
    // starts on that one core, and must not keep to it once it is lowered itself after the wait.
    const cpu_set_t all = coresOf(::getpid());
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one core: nothing to give way on";
    std::optional<ThreadPriority::UserWait> wait(std::in_place);
    int inherited = 0;
    bool everyCore = false;
    std::thread([&] {
        ThreadPriority::lowerCurrentThread();
        const pid_t parent = currentTid();
        ASSERT_TRUE(soon([&] { return coreCount(parent) == 1; }));
        std::thread([&] {
            inherited = coreCount(currentTid());
            wait.reset();
            // Lowered only once the wait's end has reached the threads known before.
            ASSERT_TRUE(comesToCores(parent, all));
            ThreadPriority::lowerCurrentThread();
            everyCore = comesToCores(currentTid(), all);
        }).join();
    }).join();
    EXPECT_EQ(inherited, 1);
    EXPECT_TRUE(everyCore);
}
