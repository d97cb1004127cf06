/*
 * Takes file locks in pairs and alone and checks the state each ends in, how often a waiter is
 * told that it has to wait, and what is left on disk. Each test works in a temporary directory of
 * its own. A lock lasts as long as its FileLock object, so scopes and the reset of a pointer
 * decide when it is let go.
 */
#include "platform/FileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace glimra;

namespace {

using Mode = FileLock::Mode;
using State = FileLock::State;

} // namespace

// Two holders at once: only two shared ones; the other waits its time out, told once.
TEST(FileLock, HoldersTakeTurns) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral(".store.lock"));
    const struct {
        const char* name;
        Mode first, second;
        State secondGets;
    } cases[] = {
        {"exclusive, exclusive", Mode::Exclusive, Mode::Exclusive, State::Busy},
        {"exclusive, shared", Mode::Exclusive, Mode::Shared, State::Busy},
        {"shared, exclusive", Mode::Shared, Mode::Exclusive, State::Busy},
        {"shared, shared", Mode::Shared, Mode::Shared, State::Held},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both locks live in the loop body, so each case finds the path free again and this one
        // needs no waiting time.
        const FileLock first(path, c.first, 0);
        ASSERT_TRUE(first.held()) << first.error().toStdString();
        int waits = 0;
        const FileLock second(path, c.second, 100, [&] { ++waits; });
        EXPECT_EQ(second.state(), c.secondGets);
        // The callback runs once for the whole 100 ms wait, and not at all when the lock is had at
        // once.
        EXPECT_EQ(waits, c.secondGets == State::Held ? 0 : 1);
    }
    // Each lock went with its object.
    EXPECT_TRUE(FileLock(path, Mode::Exclusive, 0).held());
    struct stat st {};
    // The lock file is still there after its locks are gone, readable and writable by its owner
    // alone.
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileLock, AWaiterGetsTheLockOnceItIsLetGo) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral(".store.lock"));
    // Held through a pointer so that the other thread can end the lock by destroying the object.
    auto holder = std::make_unique<FileLock>(path, Mode::Exclusive, 0);
    ASSERT_TRUE(holder->held());
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.reset();
    });
    int waits = 0;
    // The holder lets go after about 200 ms, far within the 20000 ms allowed, so a slow machine
    // does not turn this into a timeout.
    const FileLock waiter(path, Mode::Exclusive, 20000, [&] { ++waits; });
    // The thread uses holder by reference, so it has to finish before this scope ends.
    letGo.join();
    EXPECT_TRUE(waiter.held());
    EXPECT_EQ(waits, 1);
}

// Whatever else stands at the lock's name is neither followed, waited on nor changed.
TEST(FileLock, OnlyAFileOfTheUsersOwnIsLocked) {
    QTemporaryDir dir;
    const QString target = QDir(dir.path()).filePath(QStringLiteral("target.txt"));
    const QString missing = QDir(dir.path()).filePath(QStringLiteral("not-there.txt"));
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
    } cases[] = {
        {"link to a file",
         [&](const QString& p) {
             QFile f(target);
             return f.open(QIODevice::WriteOnly) && f.write("keep") == 4 && QFile::link(target, p);
         }},
        {"dangling link", [&](const QString& p) { return QFile::link(missing, p); }},
        {"folder", [](const QString& p) { return QDir().mkdir(p); }},
        {"fifo", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
        {"another user's file",
         [](const QString& p) {
             QFile f(p);
             if (!f.open(QIODevice::WriteOnly)) return false;
             f.close();
             // Only root can give a file away; for others the case is the same as a file of
             // someone else's they cannot open.
             return ::chown(QFile::encodeName(p).constData(), 65534, 65534) == 0 ||
                    ::chmod(QFile::encodeName(p).constData(), 0) == 0;
         }},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name for each case, .lock-1, .lock-2 and so on, so what one case made is not in
        // the way of the next.
        const QString path = QDir(dir.path()).filePath(QStringLiteral(".lock-%1").arg(++i));
        ASSERT_TRUE(c.make(path));
        if (getuid() != 0 && QFileInfo(path).isFile() && QFileInfo(path).isReadable()) continue;
        // With 20000 ms allowed, ending as Unavailable and not as Busy shows that the path was
        // turned down, not waited for.
        const FileLock lock(path, Mode::Exclusive, 20000);
        EXPECT_EQ(lock.state(), State::Unavailable);
        EXPECT_FALSE(lock.error().isEmpty());
    }
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("keep"));
    // Opening the dangling link with leave to create a file would have made this one.
    EXPECT_FALSE(QFileInfo::exists(missing));
}
