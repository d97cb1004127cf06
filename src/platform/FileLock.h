#pragma once

#include <QString>

#include <functional>

namespace glimra {

// An advisory lock (flock) on a small file of its own beside the data it guards, so that
// several processes of one user take turns with that data. Released when the object goes.
class FileLock {
public:
    enum class Mode { Shared, Exclusive };
    enum class State {
        Held,        // the lock is ours
        Busy,        // another holder kept it for the whole wait
        Unavailable, // no lock file of the user's own can be had there (a link, a folder, no rights)
    };

    // Opens the user's own regular file at `path` (creating it, mode 0600), never through a
    // link, and waits at most `waitMs` for the lock; `onWait` is called once when the lock is
    // not free at once.
    FileLock(const QString& path, Mode mode, int waitMs, const std::function<void()>& onWait = {});
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    State state() const { return lockState; }
    bool held() const { return lockState == State::Held; }
    // Why the lock could not be had, for the error log.
    QString error() const { return why; }

private:
    int fd = -1;
    State lockState = State::Unavailable;
    QString why;
};

} // namespace glimra
