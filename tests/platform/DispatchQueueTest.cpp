/*
 * Runs blocks on serial, global and main queues and checks their order, their thread and how
 * shutdown waits for them, then has several threads change one Atomic value. The blocks write to
 * locals captured by reference, so a test has to see them finish before it returns.
 */
#include "platform/Atomic.h"
#include "platform/DispatchQueue.h"

#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

using namespace glimra;

TEST(DispatchQueue, SerialQueueRunsBlocksInOrderOneAtATime) {
    DispatchQueue queue(QStringLiteral("QueueIdentificationTest"));
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    int seen = -1;
    // Queued behind the 200 async blocks, so on a serial queue it runs after the last of them, and
    // order can then be read from this thread.
    queue.sync([&] { seen = int(order.size()); });
    EXPECT_EQ(seen, 200);
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[size_t(i)], i);
}

TEST(DispatchQueue, MainAsyncHopsToTheMainThread) {
    std::atomic<bool> onMain{false};
    std::atomic<bool> done{false};
    DispatchQueue::global().async([&] {
        DispatchQueue::main().async([&] {
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            done = true;
        });
    });
    // done is set after onMain, so once it is seen true onMain has its final value.
    ASSERT_TRUE(test::waitFor([&] { return done.load(); }));
    EXPECT_TRUE(onMain);
}

TEST(Atomic, ConcurrentIncrementsAreNotLost) {
    Atomic<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) counter.mutate([](int& v) { ++v; });
        });
    for (auto& t : threads) t.join();
    // 8 threads times 500 increments; if reading and writing were not one step, some would be lost
    // and the sum would fall short.
    EXPECT_EQ(counter.get(), 4000);
}

TEST(DispatchQueue, ShutdownWaitsForSerialAndGlobalWork) {
    DispatchQueue serial(QStringLiteral("test.shutdown"));
    std::atomic<int> finished{0};
    auto slow = [&finished] {
        QThread::msleep(150);
        ++finished;
    };
    serial.async(slow);
    DispatchQueue::global().async(slow);
    QThread::msleep(20); // both have started
    // About 20 of each block's 150 ms are gone, so a call that did not wait would leave finished
    // below 2.
    EXPECT_TRUE(DispatchQueue::waitForBackgroundWork(5000));
    EXPECT_EQ(finished.load(), 2);
}
