#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace glimra {

// Serial and concurrent work queues in the shape the rest of the program expects:
// a labelled serial queue runs its blocks one at a time and in order; `sync` runs a
// block on the caller's thread once everything queued before it has run.
class DispatchQueue {
public:
    enum class Kind { Serial, Concurrent, Main };
    enum class QoS { UserInitiated, Background };

    explicit DispatchQueue(QString label, Kind kind = Kind::Serial);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    static DispatchQueue& main();
    static DispatchQueue& global(QoS qos = QoS::UserInitiated);

    const QString& label() const { return label_; }

    void async(std::function<void()> block);
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> block);
    // Runs `block` on the calling thread, exclusive with this queue's other blocks.
    // On the main queue from the main thread it runs at once.
    void sync(const std::function<void()>& block);

    // Blocks until every block queued so far has run (tests and shutdown).
    void waitIdle();
    // Blocks until the worker threads of every serial and global queue are idle, at most
    // `timeoutMs`; true when they are. For shutdown, before what the blocks read goes away.
    static bool waitForBackgroundWork(int timeoutMs);

private:
    struct State;
    void drain();

    QString label_;
    Kind kind_;
    std::shared_ptr<State> state_;
};

} // namespace glimra
