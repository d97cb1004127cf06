#include "platform/ParallelFor.h"

#include "platform/ThreadPriority.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace glimra {

namespace {

// Never destroyed, as a worker may still be parked at exit.
class WorkerPool {
public:
    // One pool for the work the user waits for, one lowered like the background threads that
    // ask for theirs: background work on the first would run above its priority and keep
    // the user's work (a capture's encoding) waiting behind it.
    static WorkerPool& shared(bool background) {
        static WorkerPool* pool = new WorkerPool(false);
        static WorkerPool* lowered = new WorkerPool(true);
        return background ? *lowered : *pool;
    }

    explicit WorkerPool(bool lowered) : lowered(lowered) {}

    void post(std::function<void()> task, int wantedThreads) {
        std::scoped_lock lock(mutex);
        tasks.push_back(std::move(task));
        while (int(workers.size()) < wantedThreads) {
            workers.emplace_back([this] { work(); });
            workers.back().detach();
        }
        wake.notify_one();
    }

private:
    void work() {
        if (lowered) ThreadPriority::lowerCurrentThread();
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return !tasks.empty(); });
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> workers;
    const bool lowered;
};

int machineThreads() {
    return std::max(1, std::min(16, QThread::idealThreadCount()));
}

} // namespace

void parallelFor(int count, int threads, const std::function<void(int)>& job) {
    if (count <= 0) return;
    // A helper that starts after all the work is taken finds nothing left and touches only
    // these counters, which it keeps alive itself.
    struct State {
        std::atomic<int> next{0};
        std::atomic<int> done{0};
        int count = 0;
        const std::function<void(int)>* job = nullptr;
        std::mutex mutex;
        std::condition_variable finished;
    };
    auto state = std::make_shared<State>();
    state->count = count;
    state->job = &job;
    auto run = [](State& st) {
        for (int i = st.next++; i < st.count; i = st.next++) {
            (*st.job)(i);
            if (++st.done == st.count) {
                std::scoped_lock lock(st.mutex);
                st.finished.notify_all();
            }
        }
    };
    const bool background = ThreadPriority::currentThreadLowered();
    int wanted = threads > 0 ? threads : machineThreads();
    if (background) wanted = std::min(wanted, ThreadPriority::backgroundThreads());
    const int extra = std::min(wanted, count) - 1;
    for (int t = 0; t < extra; ++t)
        WorkerPool::shared(background).post([state, run] { run(*state); }, extra);
    run(*state);
    std::unique_lock lock(state->mutex);
    state->finished.wait(lock, [&] { return state->done.load() == state->count; });
}

} // namespace glimra
