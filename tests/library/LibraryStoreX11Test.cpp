// The library store under a running glimra process: a real screenshot folder with its
// "imagelib.gldb", changed behind the app's back the way file managers, crashes and other
// users change it, and the library opened through the app's own URL.
#include "core/Settings.h"
#include "library/DataLayer.h"
#include "platform/UserDefaults.h"

#include "support/GlimraProcess.h"
#include "support/TestUtil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace glimra;
using namespace glimra::test;

namespace {

const QString storeKey = QStringLiteral("Hq2mZpT8vLx3NcRb6YsWe9GdKa4UfJn");

QString shotName(int i) {
    return QStringLiteral("SCR-20240101-%1.png").arg(i, 5, 10, QLatin1Char('0'));
}

// A user with the library on, over a folder of the sandbox.
QString libraryFolder() {
    const QString folder = QDir(sandbox()).filePath(QStringLiteral("Screenshots"));
    QDir().mkpath(folder);
    Settings& s = Settings::shared();
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    s.setLibEnabled(true);
    s.setDefaultFolderURL(folder);
    UserDefaults::standard().synchronize();
    return folder;
}

// `count` fully indexed records, each with its file, except the files of `missing`.
void fillLibrary(const QString& folder, int count, const QSet<int>& missing) {
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(QColor(0x30, 0x60, 0x90));
        image.save(&buffer, "PNG");
    }
    DataLayer store(QDir(folder).filePath(QLatin1String(DataLayer::fileName)), storeKey);
    QString text;
    for (int i = 0; i < count; ++i) {
        const QString name = shotName(i);
        text += store.encodeRec({{QStringLiteral("filename"), name},
                                 {QStringLiteral("ts"), QString::number(1704100000 + i)},
                                 {QStringLiteral("ocr"), QStringLiteral("~")},
                                 {QStringLiteral("colors"), QStringLiteral("#306090")},
                                 {QStringLiteral("basecolor"), QStringLiteral("#306090")},
                                 {QStringLiteral("width"), QStringLiteral("8")},
                                 {QStringLiteral("height"), QStringLiteral("8")}});
        QFile file(QDir(folder).filePath(name));
        if (missing.contains(i)) {
            file.remove();
        } else if (!file.exists()) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(png);
        }
    }
    store.write(text, false);
}

std::vector<LibRecord> storedRecords(const QString& folder) {
    DataLayer reader(QDir(folder).filePath(QLatin1String(DataLayer::fileName)), storeKey);
    reader.read();
    return reader.records;
}

void quit(GlimraProcess& g) {
    g.signal(SIGTERM);
    ASSERT_TRUE(g.finished(10000)) << g.log.toStdString();
    EXPECT_EQ(g.process.exitStatus(), QProcess::NormalExit) << g.log.toStdString();
    EXPECT_EQ(g.process.exitCode(), 0);
}

} // namespace

// Shots deleted in the file manager: the library opens, marks them, rewrites its store, and
// the process neither crashes nor reads its store more than once.
TEST(LibraryStore, OpensWithShotsDeletedOutsideIt) {
    const QString folder = libraryFolder();
    const QSet<int> missing{3, 400, 1001, 1500, 1999};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        fillLibrary(folder, 2000, missing);
        GlimraProcess g({QStringLiteral("glimra://lib")});
        ASSERT_TRUE(g.started);
        ASSERT_TRUE(waitFor(
            [&] { return g.log.count(QStringLiteral("MARKED FOR DELETION")) >= 5 || !g.running(); }, 20000))
            << g.log.toStdString();
        ASSERT_TRUE(g.running()) << g.log.toStdString();
        // The marks reach the store.
        ASSERT_TRUE(waitFor(
            [&] {
                int gone = 0;
                for (const LibRecord& r : storedRecords(folder))
                    if (r.value(QStringLiteral("gone"), QStringLiteral("0")) != QLatin1String("0")) ++gone;
                return gone == 5 || !g.running();
            },
            20000))
            << g.log.toStdString();
        ASSERT_TRUE(g.running()) << g.log.toStdString();
        quit(g);
        const QString out = QString::fromUtf8(g.process.readAllStandardOutput());
        EXPECT_EQ(out.count(QStringLiteral("Read File: ")), 1) << out.toStdString();
        const auto records = storedRecords(folder);
        EXPECT_EQ(records.size(), 2000u);
        for (const LibRecord& r : records) {
            const int i = r.value(QStringLiteral("filename")).mid(13, 5).toInt();
            EXPECT_EQ(r.value(QStringLiteral("gone"), QStringLiteral("0")) != QLatin1String("0"),
                      missing.contains(i))
                << r.value(QStringLiteral("filename")).toStdString();
        }
        if (HasFailure()) break;
    }
}
