#pragma once

#include <QString>

#include <atomic>
#include <thread>

namespace glimra::test {

// Holds a running process in the middle of an atomic rewrite of a file: after it has written
// the new file beside the old one (named like the file plus "." and six characters) and before
// it renames the new file over the old. Watches the folder from the moment it is made, stops
// the process (SIGSTOP) the instant the new file appears, and lets it run on in short steps,
// each ending at its next return from a system call, until the new file holds at least
// `minBytes`: the write is done and the rename not yet made.
class RewriteCatcher {
public:
    RewriteCatcher(const QString& path, qint64 pid, qint64 minBytes);
    ~RewriteCatcher(); // lets a process it holds go on
    RewriteCatcher(const RewriteCatcher&) = delete;
    RewriteCatcher& operator=(const RewriteCatcher&) = delete;

    // Waits (running the event loop) until the process is held with its new file complete;
    // false when no rewrite began in time or it reached its rename first.
    bool caught(int ms);
    // The new file, once caught.
    QString tempPath() const;
    // Lets the process go on.
    void release();
    // Ends the process where it is held (SIGKILL).
    void kill();

private:
    enum Outcome { Watching, Caught, Missed };
    void watch();
    bool stopAndSettle();

    QString folder;
    QString fileName;
    qint64 pid;
    qint64 minBytes;
    int notifyFd = -1;
    std::atomic<int> outcome{Watching};
    std::atomic<bool> quit{false};
    std::atomic<bool> holding{false};
    QString temp; // written by the watcher before it sets outcome
    std::thread watcher;
};

} // namespace glimra::test
