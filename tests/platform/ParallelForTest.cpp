#include "platform/ParallelFor.h"
#include "platform/ThreadPriority.h"

#include <QThread>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace glimra;

TEST(ParallelFor, RunsEveryIndexOnceOnSeveralThreads) {
    for (int count : {0, 1, 7, 1000}) {
        std::vector<std::atomic<int>> runs(std::size_t(std::max(count, 1)));
        std::mutex lock;
        std::set<std::thread::id> threads;
        parallelFor(count, 0, [&](int i) {
            ++runs[std::size_t(i)];
            std::scoped_lock guard(lock);
            threads.insert(std::this_thread::get_id());
            QThread::usleep(50);
        });
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(runs[std::size_t(i)].load(), 1) << count << " #" << i;
        if (count == 1000 && QThread::idealThreadCount() > 1) EXPECT_GT(threads.size(), 1u);
    }
}

TEST(ParallelFor, JobsMayRunParallelWorkOfTheirOwn) {
    // Every helper busy with an outer job still finishes the inner ones: callers never wait
    // on a helper that has not started.
    std::atomic<int> inner{0};
    parallelFor(64, 0, [&](int) { parallelFor(64, 0, [&](int) { ++inner; }); });
    EXPECT_EQ(inner.load(), 64 * 64);
}

TEST(ParallelFor, BackgroundWorkKeepsItsPriorityOnItsHelpers) {
    // Work asked for by a lowered thread (the library's image work) runs on lowered helpers, at
    // most half the cores, and leaves the helpers of the user's work at their normal priority.
    struct Seen {
        std::mutex lock;
        std::set<std::thread::id> threads;
        int normal = 0, lowered = 0;
    };
    const auto spread = [](Seen& seen) {
        parallelFor(200, 0, [&](int) {
            const bool low = ThreadPriority::currentThreadLowered();
            std::scoped_lock guard(seen.lock);
            seen.threads.insert(std::this_thread::get_id());
            ++(low ? seen.lowered : seen.normal);
            QThread::usleep(500);
        });
    };
    Seen background, user;
    std::thread([&] {
        ThreadPriority::lowerCurrentThread();
        ASSERT_TRUE(ThreadPriority::currentThreadLowered());
        spread(background);
    }).join();
    spread(user);
    EXPECT_EQ(background.normal, 0);
    EXPECT_EQ(background.lowered, 200);
    EXPECT_LE(int(background.threads.size()), ThreadPriority::backgroundThreads());
    EXPECT_EQ(user.lowered, 0);
    EXPECT_EQ(user.normal, 200);
}
