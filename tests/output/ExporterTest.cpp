#include "output/Exporter.h"
#include "platform/TempFolder.h"

#include "support/TestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace glimra;

namespace {

// A file written `age` seconds before `now`.
void writeFile(const QString& path, double now, double age) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    utimbuf times{};
    times.actime = times.modtime = time_t(now - age);
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

TEST(Exporter, TempFolderIsPrivate) {
    const auto folder = Exporter::ensureTempFolder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/glimra"));
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(*folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
}

TEST(Exporter, PlantedLinkIsRefused) {
    // Without a runtime folder the shared temporary folder is used, where another user
    // could plant a link in our name.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString path = TempFolder::path();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/glimra-") + QString::number(getuid())));
    const QString elsewhere = glimra::test::sandbox() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    writeFile(elsewhere + QStringLiteral("/keep.txt"), QDateTime::currentSecsSinceEpoch(), 200000);
    ASSERT_TRUE(QFile::link(elsewhere, path));
    EXPECT_FALSE(Exporter::ensureTempFolder().has_value());
    Exporter::cleanupTempFolder();
    EXPECT_TRUE(QFile::exists(elsewhere + QStringLiteral("/keep.txt")));
    QFile::remove(path);
}

TEST(Exporter, CleanupRemovesWhatIsOlderThanADay) {
    const auto folder = Exporter::ensureTempFolder();
    ASSERT_TRUE(folder);
    const double now = 1.8e9;
    Exporter::clock() = [now] { return now; };
    const struct {
        const char* name;
        double age;
        bool stays;
    } cases[] = {
        {"SCR-old.png", 86401, false}, {"SCR-new.png", 86399, true}, {"SCR-week.png", 7 * 86400, false}};
    for (const auto& c : cases)
        writeFile(*folder + QLatin1Char('/') + QLatin1String(c.name), now, c.age);
    // An old subfolder goes with what it holds.
    ASSERT_TRUE(QDir().mkpath(*folder + QStringLiteral("/sub")));
    writeFile(*folder + QStringLiteral("/sub/inner.png"), now, 10);
    utimbuf times{};
    times.actime = times.modtime = time_t(now - 90000);
    ASSERT_EQ(utime(QFile::encodeName(*folder + QStringLiteral("/sub")).constData(), &times), 0);

    Exporter::cleanupTempFolder();
    for (const auto& c : cases)
        EXPECT_EQ(QFile::exists(*folder + QLatin1Char('/') + QLatin1String(c.name)), c.stays) << c.name;
    EXPECT_FALSE(QFileInfo::exists(*folder + QStringLiteral("/sub")));
    Exporter::clock() = nullptr;
}

TEST(Exporter, CleanupOfAGivenFolderAndOfNone) {
    const QString shared = glimra::test::sandbox() + QStringLiteral("/container");
    Exporter::cleanupTempFolder(shared); // missing: nothing happens
    ASSERT_TRUE(QDir().mkpath(shared));
    const double now = double(QDateTime::currentSecsSinceEpoch());
    writeFile(shared + QStringLiteral("/a.png"), now, 100000);
    writeFile(shared + QStringLiteral("/b.png"), now, 100);
    Exporter::cleanupTempFolder(shared);
    EXPECT_FALSE(QFile::exists(shared + QStringLiteral("/a.png")));
    EXPECT_TRUE(QFile::exists(shared + QStringLiteral("/b.png")));
}
