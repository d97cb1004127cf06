// Text recognition over many shots in a running glimra process: the library indexes a folder
// of screenshots with text, and the process's threads stay as many as they were.
#include "core/Settings.h"
#include "library/DataLayer.h"
#include "platform/UserDefaults.h"

#include "capture/X11Fixtures.h"

#include "support/GlimraProcess.h"
#include "support/ProcessWindows.h"
#include "support/TextShotFolder.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

using namespace glimra;
using namespace glimra::test;

namespace {

int threadsOf(const GlimraProcess& g) {
    return int(QDir(QStringLiteral("/proc/%1/task").arg(g.process.processId()))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// The names of the process's threads, for failure messages.
QString threadNames(const GlimraProcess& g) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(g.process.processId());
    QStringList names;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly)) names << QString::fromUtf8(comm.readAll().trimmed());
    }
    names.sort();
    return names.join(QLatin1Char(','));
}

// Each read prints a stopwatch line "OCR <id>: <ms>ms" on standard output.
int readingsSeen(GlimraProcess& g, QByteArray& out) {
    out += g.process.readAllStandardOutput();
    return int(out.count("\nOCR ") + (out.startsWith("OCR ") ? 1 : 0));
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

// A thread's line of /proc/<pid>/task/<tid>/status, e.g. "Cpus_allowed_list".
QByteArray statusLine(qint64 pid, const QString& task, const QByteArray& key) {
    QFile f(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task));
    if (!f.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key + ':')) return line.mid(key.size() + 1).trimmed();
    return {};
}

// The process's background threads (nice 19): the cores each may use, and whether it is running.
struct Background {
    QByteArray cores;
    bool running = false;
};

QList<Background> backgroundThreads(qint64 pid) {
    QList<Background> threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // Fields after the command's closing parenthesis start at field 3 (the state); nice is field 19.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 17 || fields[16].toInt() != 19) continue;
        const QByteArray cores = statusLine(pid, task, "Cpus_allowed_list");
        if (!cores.isEmpty()) threads.append({cores, fields[0] == "R"});
    }
    return threads;
}

// Whether every background thread may use exactly `cores`.
bool allOn(const QList<Background>& threads, const QByteArray& cores) {
    return !threads.isEmpty() &&
           std::all_of(threads.begin(), threads.end(), [&](const Background& t) { return t.cores == cores; });
}

int pngsIn(const QString& folder) {
    return int(QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).size());
}

} // namespace

TEST(RecognitionThreads, IndexingTwoHundredShotsLeavesTheThreadCountWhereItWas) {
    // The pools start threads as the work and the machine's load ask, up to their sizes: a
    // second run, once the library window is up, still adds some. So the count is taken after
    // two runs of 200 shots, and a third must leave it where it was. A thread kept per
    // reading, or per few, shows as many more.
    constexpr int shots = 200;
    const QString folder = sandbox() + QStringLiteral("/Screenshots");
    ASSERT_TRUE(fillTextShotFolder(folder, shots));
    GlimraProcess glimra;
    ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra.log.toStdString();
    QByteArray out;
    int before = 0;
    QString namesBefore;
    for (int run = 1; run <= 3; ++run) {
        if (run > 1) ASSERT_TRUE(writeTextShots(folder, shots, (run - 1) * shots));
        ASSERT_NO_FATAL_FAILURE(startIndexing(glimra));
        ASSERT_TRUE(waitFor([&] { return readingsSeen(glimra, out) >= run * shots; }, 120000))
            << readingsSeen(glimra, out) << " of " << run * shots << " read\n"
            << glimra.log.toStdString();
        if (run == 2) {
            before = threadsOf(glimra);
            namesBefore = threadNames(glimra);
        }
    }
    ASSERT_GT(before, 0);
    const int after = threadsOf(glimra);
    EXPECT_LE(after, before + 5) << "threads after " << 2 * shots << " shots: " << before << "\n"
                                 << namesBefore.toStdString() << "\nafter " << 3 * shots << ":\n"
                                 << threadNames(glimra).toStdString();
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
    ASSERT_TRUE(fillTextShotFolder(folder, shots));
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

// A capture in the middle of an index run has the other cores to itself: from the hotkey to its
// file the index's threads keep to one core, and they get every core back once it is written, the
// index reading on. On all the machine's cores and on two.
TEST(RecognitionThreads, ACaptureDuringIndexingHoldsTheIndexToOneCoreUntilItsFileIsWritten) {
    const struct {
        const char* cores; // for taskset; empty: every core
    } cases[] = {{""}, {"0-1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.cores ? c.cores : "every core");
        const QString folder = sandbox() + QStringLiteral("/Screenshots");
        QDir(folder).removeRecursively();
        ASSERT_TRUE(fillTextShotFolder(folder, 200));
        Settings::shared().setAfterGrabSave(true);
        Settings::shared().setAfterGrabShow(false);
        UserDefaults::standard().synchronize();
        std::unique_ptr<GlimraProcess> glimra =
            *c.cores
                ? std::make_unique<GlimraProcess>(QStringList{QStringLiteral("-c"), QLatin1String(c.cores),
                                                              GlimraProcess::defaultBinary()},
                                                  QString(), QStringLiteral("taskset"))
                : std::make_unique<GlimraProcess>();
        ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra->log.toStdString();
        ASSERT_NO_FATAL_FAILURE(startIndexing(*glimra));
        QByteArray out;
        ASSERT_TRUE(waitFor([&] { return readingsSeen(*glimra, out) >= 5; }, 60000)) << out.toStdString();
        const qint64 pid = glimra->process.processId();
        const QByteArray all = statusLine(pid, QString::number(pid), "Cpus_allowed_list");
        ASSERT_FALSE(all.isEmpty());
        ASSERT_TRUE(allOn(backgroundThreads(pid), all)) << "no background threads, or not on every core";

        // Watched from the press until the file is there: some moment when the background threads
        // at work all keep to one and the same core. (The recogniser's engine-release thread has
        // the lowered priority of the thread that started it without being moved; it sleeps.)
        std::atomic<bool> watching{true}, heldToOne{false};
        std::thread watcher([&] {
            while (watching) {
                QList<Background> working = backgroundThreads(pid);
                working.removeIf([](const Background& t) { return !t.running; });
                const QByteArray first = working.isEmpty() ? QByteArray() : working.first().cores;
                if (allOn(working, first) && !first.contains(',') && !first.contains('-')) heldToOne = true;
            }
        });
        const int shots = pngsIn(folder);
        const int readBefore = readingsSeen(*glimra, out);
        xdo({"key", "shift+ctrl+1"});
        const bool saved = waitFor([&] { return pngsIn(folder) > shots; }, 10000);
        watching = false;
        watcher.join();
        ASSERT_TRUE(saved) << glimra->log.toStdString();
        EXPECT_TRUE(heldToOne);
        EXPECT_TRUE(waitFor([&] { return allOn(backgroundThreads(pid), all); }, 3000));
        EXPECT_TRUE(waitFor([&] { return readingsSeen(*glimra, out) > readBefore + 2; }, 30000));
        glimra->signal(SIGTERM);
        ASSERT_TRUE(glimra->finished(5000)) << glimra->log.toStdString();
    }
}
