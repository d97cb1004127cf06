/*
 * Runs blocks in one of three ways chosen by the queue's kind. A serial queue keeps them in a
 * deque, with the running flag as an ownership token: whoever sets it, an async() that starts
 * drain() on a pool thread or a sync() on the caller's thread, runs blocks alone until it clears
 * it. A concurrent queue goes straight to Qt's global pool and counts unfinished blocks. The main
 * queue posts to the application's event loop. Workers share the State by shared_ptr, and waiters
 * sleep on its condition variable.
 */
#include "platform/DispatchQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <unistd.h>

namespace glimra {

struct DispatchQueue::State {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> blocks;
    bool running = false; // a drain or a sync block owns the queue
    int pending = 0;      // concurrent queues: blocks not finished yet
};

namespace {

QThreadPool& queuePool() {
    // Serial queues get their own pool so a burst of global work cannot starve them.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        // At least four threads, so 2 cores give 4 and 8 cores give 8. A serial queue holds one
        // thread for as long as its drain() lasts.
        p->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

bool onMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

bool DispatchQueue::waitForBackgroundWork(int timeoutMs) {
    // Stored first so that the global pool is waited for even when this wait times out.
    const bool serial = queuePool().waitForDone(timeoutMs);
    return QThreadPool::globalInstance()->waitForDone(timeoutMs) && serial;
}

DispatchQueue::DispatchQueue(QString label, Kind kind)
    : label_(std::move(label)), kind_(kind), state_(std::make_shared<State>()) {}

DispatchQueue::~DispatchQueue() {
    // A queued drain() still needs this object, so a serial queue must finish first. Concurrent
    // workers hold only the State and can outlive the queue.
    if (kind_ == Kind::Serial) waitIdle();
}

DispatchQueue& DispatchQueue::main() {
    static DispatchQueue queue(QStringLiteral("com.apple.main-thread"), Kind::Main);
    return queue;
}

// The QoS only picks which queue's pending count a block joins; both use the same thread pool.
DispatchQueue& DispatchQueue::global(QoS qos) {
    static DispatchQueue userInitiated(QStringLiteral("QueueUserInitiatedGlobal"), Kind::Concurrent);
    static DispatchQueue background(QStringLiteral("QueueBackgroundGlobal"), Kind::Concurrent);
    return qos == QoS::Background ? background : userInitiated;
}

void DispatchQueue::async(std::function<void()> block) {
    switch (kind_) {
    case Kind::Main: {
        auto* app = QCoreApplication::instance();
        if (!app) {
            // No event loop (before start-up, or the program is ending): the main thread may run
            // it at once; from another thread it is dropped rather than run on the wrong thread.
            if (::gettid() == ::getpid()) block();
            return;
        }
        // Queued even when called on the main thread, so the block never runs inside async()
        // itself.
        QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
        return;
    }
    case Kind::Concurrent: {
        auto state = state_;
        {
            // Counted before the start, so a waitIdle() right after async() already sees the
            // block.
            std::scoped_lock lock(state->mutex);
            ++state->pending;
        }
        QThreadPool::globalInstance()->start([state, block = std::move(block)] {
            block();
            std::scoped_lock lock(state->mutex);
            if (--state->pending == 0) state->idle.notify_all();
        });
        return;
    }
    case Kind::Serial: {
        bool start = false;
        {
            std::scoped_lock lock(state_->mutex);
            state_->blocks.push_back(std::move(block));
            // Only the call that finds the queue unowned starts a drain(); later ones just append,
            // which keeps one worker per queue and the blocks in order.
            if (!state_->running) {
                state_->running = true;
                start = true;
            }
        }
        if (start) {
            auto state = state_;
            queuePool().start([this, state] { drain(); });
        }
        return;
    }
    }
}

void DispatchQueue::drain() {
    // Once running is cleared, a waiting destructor may finish; this copy keeps the mutex alive
    // until the lock on it is released.
    auto state = state_;
    for (;;) {
        std::function<void()> block;
        {
            std::scoped_lock lock(state->mutex);
            // The empty check and the release of ownership share one lock: a block pushed before
            // it is found here, one pushed after it sees running false and starts a new drain().
            if (state->blocks.empty()) {
                state->running = false;
                state->idle.notify_all();
                return;
            }
            block = std::move(state->blocks.front());
            state->blocks.pop_front();
        }
        // Run without the lock, so a block can call async() on its own queue.
        block();
    }
}

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> block) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        QThread::msleep(static_cast<unsigned long>(delay.count()));
        async(std::move(block));
        return;
    }
    // Timers live on the main thread; the block then goes to this queue.
    QMetaObject::invokeMethod(
        app,
        [this, delay, block = std::move(block)]() mutable {
            // The delay counts from when the main thread gets here. Until the timer fires the
            // block is in no queue, so waitIdle() does not wait for it, and the queue must still
            // exist by then.
            QTimer::singleShot(delay, QCoreApplication::instance(),
                               [this, block = std::move(block)]() mutable { async(std::move(block)); });
        },
        Qt::QueuedConnection);
}

void DispatchQueue::sync(const std::function<void()>& block) {
    switch (kind_) {
    case Kind::Main:
        if (onMainThread() || !QCoreApplication::instance()) {
            block();
        } else {
            // A blocking queued call made from the main thread would deadlock, hence the direct
            // call above.
            QMetaObject::invokeMethod(QCoreApplication::instance(), block, Qt::BlockingQueuedConnection);
        }
        return;
    case Kind::Concurrent:
        block();
        return;
    case Kind::Serial: {
        {
            std::unique_lock lock(state_->mutex);
            // Must not be reached from one of this queue's own blocks: running would stay true and
            // the wait would never end.
            state_->idle.wait(lock, [&] { return !state_->running && state_->blocks.empty(); });
            state_->running = true;
        }
        block();
        bool restart = false;
        {
            std::scoped_lock lock(state_->mutex);
            if (state_->blocks.empty()) {
                state_->running = false;
                state_->idle.notify_all();
            } else {
                restart = true; // blocks queued while we ran: keep ownership and drain them
            }
        }
        if (restart) {
            auto state = state_;
            // The remaining blocks go to a pool thread, so the caller does not stay to run them.
            queuePool().start([this, state] { drain(); });
        }
        return;
    }
    }
}

void DispatchQueue::waitIdle() {
    if (kind_ == Kind::Main) {
        if (onMainThread()) QCoreApplication::processEvents();
        return;
    }
    std::unique_lock lock(state_->mutex);
    if (kind_ == Kind::Concurrent) {
        state_->idle.wait(lock, [&] { return state_->pending == 0; });
    } else {
        state_->idle.wait(lock, [&] { return !state_->running && state_->blocks.empty(); });
    }
}

} // namespace glimra
