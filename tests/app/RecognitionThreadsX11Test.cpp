// Text recognition over many shots in a running glimra process: the library indexes a folder
// of screenshots with text, and the process's threads stay as many as they were.
#include "core/Settings.h"
#include "library/DataLayer.h"
#include "platform/UserDefaults.h"

#include "capture/X11Fixtures.h"

#include "support/GlimraProcess.h"
#include "support/ProcessWindows.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <csignal>

using namespace glimra;
using namespace glimra::test;

namespace {

int threadsOf(const GlimraProcess& g) {
    return int(QDir(QStringLiteral("/proc/%1/task").arg(g.process.processId()))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// Each read prints a stopwatch line "OCR <id>: <ms>ms" on standard output.
int readingsSeen(GlimraProcess& g, QByteArray& out) {
    out += g.process.readAllStandardOutput();
    return int(out.count("\nOCR ") + (out.startsWith("OCR ") ? 1 : 0));
}
// A small screenshot with one line of text, as the library finds it in the folder.
void writeShot(const QString& folder, int i) {
    QImage image(360, 48, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(10, 32, QStringLiteral("Shot number %1 reads").arg(i));
    p.end();
    ASSERT_TRUE(image.save(folder + QStringLiteral("/SCR-20260101-%1.png").arg(i, 4, 10, QLatin1Char('0'))));
}

// A user with the library on, over a folder of `shots` screenshots not yet indexed.
void fillFolder(const QString& folder, int shots) {
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int i = 0; i < shots; ++i)
        writeShot(folder, i);
    Settings& s = Settings::shared();
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    s.setDefaultFolderURL(folder);
    s.setLibEnabled(true);
    UserDefaults::standard().synchronize();
}

// The library's window, and its key that indexes the shots found in the folder.
void startIndexing(const GlimraProcess& glimra) {
    {
        GlimraProcess second(QStringList{QStringLiteral("glimra://lib")});
        ASSERT_TRUE(second.finished(5000));
    }
    QString library;
    ASSERT_TRUE(waitFor(
        [&] {
            return !(library = windowsTitled(glimra, QStringLiteral("Glimra Library")).value(0)).isEmpty();
        },
        5000))
        << glimra.log.toStdString();
    xdo({"windowactivate", "--sync", library});
    spin(300);
    xdo({"key", "ctrl+r"});
}

} // namespace

TEST(RecognitionThreads, IndexingTwoHundredShotsLeavesTheThreadCountWhereItWas) {
    constexpr int shots = 200;
    constexpr int warmUp = 20;
    const QString folder = sandbox() + QStringLiteral("/Screenshots");
    ASSERT_NO_FATAL_FAILURE(fillFolder(folder, shots));
    GlimraProcess glimra;
    ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra.log.toStdString();
    ASSERT_NO_FATAL_FAILURE(startIndexing(glimra));
    QByteArray out;
    // Counted once the first shots are read: the engines, the library's own threads and the
    // queues' workers are all started by then.
    ASSERT_TRUE(waitFor([&] { return readingsSeen(glimra, out) >= warmUp; }, 60000)) << out.toStdString();
    const int before = threadsOf(glimra);
    ASSERT_GT(before, 0);
    ASSERT_TRUE(waitFor([&] { return readingsSeen(glimra, out) >= shots; }, 120000))
        << readingsSeen(glimra, out) << " of " << shots << " read\n"
        << glimra.log.toStdString();
    const int after = threadsOf(glimra);
    EXPECT_LE(after, before + 5) << "threads after " << warmUp << " shots: " << before;
    EXPECT_TRUE(glimra.running());
    glimra.signal(SIGTERM);
    ASSERT_TRUE(glimra.finished(5000)) << glimra.log.toStdString();
    EXPECT_EQ(glimra.process.exitCode(), 0);
}

// Quitting in the middle of a long index run: the app ends at once, not after the rest of the
// folder, and keeps the text of the shots it had read.
TEST(RecognitionThreads, QuittingWhileIndexingEndsPromptlyAndKeepsWhatWasRead) {
    constexpr int shots = 200;
    const QString folder = sandbox() + QStringLiteral("/Screenshots");
    ASSERT_NO_FATAL_FAILURE(fillFolder(folder, shots));
    GlimraProcess glimra;
    ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra.log.toStdString();
    ASSERT_NO_FATAL_FAILURE(startIndexing(glimra));
    QByteArray out;
    ASSERT_TRUE(waitFor([&] { return readingsSeen(glimra, out) >= 10; }, 60000)) << out.toStdString();
    const int read = readingsSeen(glimra, out);
    ASSERT_LT(read, shots / 2) << "the run ended before the quit";
    QElapsedTimer quitting;
    quitting.start();
    glimra.signal(SIGTERM);
    ASSERT_TRUE(glimra.finished(10000)) << glimra.log.toStdString();
    EXPECT_LT(quitting.elapsed(), 3000) << glimra.log.toStdString();
    EXPECT_EQ(glimra.process.exitCode(), 0);
    readingsSeen(glimra, out);

    DataLayer store(QDir(folder).filePath(QLatin1String(DataLayer::fileName)),
                    Settings::shared().libStoreKey());
    store.read();
    int withText = 0;
    for (const LibRecord& record : store.records)
        if (record.value(QStringLiteral("ocr")).contains(QStringLiteral("Shot number"))) ++withText;
    EXPECT_GE(withText, read) << store.records.size() << " records stored";
}
