/*
 * Checks how files are replaced and how the new files of interrupted replacements are cleared away
 * later. The first test fills a temporary folder with near misses of the leftover name pattern and
 * compares both the returned names and what remains on disk. The second makes one replacement
 * succeed and one fail, then lists the folders to show that neither left an extra file. POSIX
 * calls set file times and owners, which the cleanup depends on.
 */
#include "platform/PlainFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace glimra;

namespace {

// Creates a ten-byte file with the given modification time, and returns false if any step fails.
bool make(const QString& path, qint64 mtimeMsecs) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write("left over\n") != 10) return false;
    // Closing flushes the buffered bytes, which would renew the modification time if it came after
    // the time is set.
    f.close();
    // Milliseconds are split into seconds and nanoseconds, so 1234 becomes 1 s and 234000000 ns.
    // The two entries are access and modification time.
    const struct timespec times[2] = {{time_t(mtimeMsecs / 1000), long(mtimeMsecs % 1000) * 1000000},
                                      {time_t(mtimeMsecs / 1000), long(mtimeMsecs % 1000) * 1000000}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

// Only the user's own regular files named exactly as replace() names its new files, and
// written before the given time, are removed.
TEST(PlainFile, LeftoversOfReplacementsAreRemovedAndNothingElse) {
    QTemporaryDir dir;
    const QString store = QDir(dir.path()).filePath(QStringLiteral("imagelib.gldb"));
    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - 60000;
    // One file time is an hour older than the cutoff and the other a second newer, which is still
    // in the past.
    const qint64 before = cutoff - 3600000, after = cutoff + 1000;
    const QString elsewhere = QDir(dir.path()).filePath(QStringLiteral("elsewhere.txt"));
    // The target of the link below is old as well, so its age would not protect it if the link
    // were followed.
    ASSERT_TRUE(make(elsewhere, before));
    // The first two rows meet every condition: the store's name, a dot, six letters or digits, and
    // an old time. The others are there to be kept.
    const struct {
        const char* name;
        // The lambdas are written in the test's scope, so make() inside them is the helper above
        // and not this member.
        std::function<bool(const QString&)> make;
        bool removed;
    } cases[] = {
        {"imagelib.gldb.Kkscc7", [&](const QString& p) { return make(p, before); }, true},
        {"imagelib.gldb.000000", [&](const QString& p) { return make(p, before); }, true},
        {"imagelib.gldb.a1B2c3", [&](const QString& p) { return make(p, after); }, false},
        {"imagelib.gldb.Kkscc", [&](const QString& p) { return make(p, before); }, false},
        {"imagelib.gldb.Kkscc77", [&](const QString& p) { return make(p, before); }, false},
        {"imagelib.gldb.Kk-cc7", [&](const QString& p) { return make(p, before); }, false},
        {"imagelib.gldbxKkscc7", [&](const QString& p) { return make(p, before); }, false},
        {".imagelib.gldb.lock", [&](const QString& p) { return make(p, before); }, false},
        {"other.gldb.Kkscc7", [&](const QString& p) { return make(p, before); }, false},
        {"imagelib.gldb", [&](const QString& p) { return make(p, before); }, false},
        {"imagelib.gldb.Lnk123", [&](const QString& p) { return QFile::link(elsewhere, p); }, false},
        {"imagelib.gldb.Dir123", [](const QString& p) { return QDir().mkdir(p); }, false},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(c.make(QDir(dir.path()).filePath(QLatin1String(c.name)))) << c.name;
    // Root can give a file to another user: theirs stays too.
    const QString theirs = QDir(dir.path()).filePath(QStringLiteral("imagelib.gldb.Theirs"));
    // Name and age both match here, so only the owner can keep this file. Changing the owner needs
    // root, hence the check.
    if (getuid() == 0) {
        ASSERT_TRUE(make(theirs, before));
        ASSERT_EQ(::lchown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    }

    QStringList expected;
    for (const auto& c : cases)
        if (c.removed) expected << QLatin1String(c.name);
    QStringList removed = PlainFile::removeLeftovers(store, cutoff);
    // The order of the returned names is not part of the check, so both lists are sorted.
    removed.sort();
    expected.sort();
    EXPECT_EQ(removed, expected);
    const auto present = [&](const char* name) {
        const QFileInfo info(QDir(dir.path()).filePath(QLatin1String(name)));
        // exists() follows links and is false for a dangling one, so the link itself is asked
        // about too.
        return info.exists() || info.isSymLink();
    };
    for (const auto& c : cases)
        EXPECT_EQ(present(c.name), !c.removed) << c.name;
    // Neither the link nor the file it points to may go.
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
    if (getuid() == 0) EXPECT_TRUE(QFileInfo::exists(theirs));
}

// A replacement leaves nothing beside the file, also when it fails.
TEST(PlainFile, ReplaceLeavesNoNewFileBehind) {
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("imagelib.gldb"));
    QString error;
    ASSERT_TRUE(PlainFile::replace(file, "one\n", &error));
    // A folder in its place: the rename fails.
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("inner/imagelib.gldb"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A file inside makes the folder non-empty, so it cannot simply be replaced.
    ASSERT_TRUE(QFile(QDir(folder).filePath(QStringLiteral("x"))).open(QIODevice::WriteOnly));
    EXPECT_FALSE(PlainFile::replace(folder, "two\n", &error));
    EXPECT_FALSE(error.isEmpty());
    // Hidden entries are listed too, so a leftover whose name starts with a dot would also show
    // up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("imagelib.gldb"), QStringLiteral("inner")}));
    EXPECT_EQ(QDir(QDir(dir.path()).filePath(QStringLiteral("inner")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("imagelib.gldb")});
}
