#include "platform/FileLock.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimra {

FileLock::FileLock(const QString& path, Mode mode, int waitMs, const std::function<void()>& onWait) {
    // Read and write access: an exclusive lock on a network file system needs a writable file.
    fd = ::open(QFile::encodeName(path).constData(),
                O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        why = QStringLiteral("not a file of the user's own");
        ::close(fd);
        fd = -1;
        return;
    }
    const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool told = false;
    for (;;) {
        if (::flock(fd, operation) == 0) {
            lockState = State::Held;
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            lockState = State::Busy;
            why = QStringLiteral("held by another process");
            return;
        }
        if (!told && onWait) onWait();
        told = true;
        // Short turns: the holders keep it for one read or write of the file.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

FileLock::~FileLock() {
    if (fd >= 0) ::close(fd); // closing the last descriptor releases the lock
}

} // namespace glimra
