// Real glimra processes on the X server: one running copy per user, hand-over of URLs and
// files, take-over after a crash, and a shutdown on SIGTERM that keeps the unsent events.
#include "core/Settings.h"
#include "platform/Autostart.h"
#include "platform/TempFolder.h"
#include "platform/UserDefaults.h"

#include "support/GlimraProcess.h"
#include "support/TestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

using glimra::test::waitFor;

namespace {

using Glimra = glimra::test::GlimraProcess;

QStringList storedTypes() {
    glimra::UserDefaults defaults(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                  QStringLiteral("/glimra/defaults.json"));
    QStringList types;
    for (const auto& e : defaults.array(QStringLiteral("GATelemetry")).value_or(QVariantList()))
        types << e.toMap().value(QStringLiteral("type")).toString();
    return types;
}

std::unique_ptr<Glimra> startFirst() {
    auto first = std::make_unique<Glimra>();
    EXPECT_TRUE(first->started);
    EXPECT_TRUE(first->saw(QStringLiteral("AppLogic initialized"))) << first->log.toStdString();
    return first;
}

// Whether the copy shows its editor window (not only its tray icon, which bears the same name).
bool editorShown(const Glimra& g) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--pid"), QString::number(g.process.processId()),
                                              QStringLiteral("--name"), QStringLiteral("^Glimra$")});
    xdotool.waitForFinished(2000);
    const QStringList ids =
        QString::fromUtf8(xdotool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id.trimmed()});
        info.waitForFinished(2000);
        const QRegularExpressionMatch width = QRegularExpression(QStringLiteral("Width: (\\d+)"))
                                                  .match(QString::fromUtf8(info.readAllStandardOutput()));
        if (width.hasMatch() && width.captured(1).toInt() >= 400) return true;
    }
    return false;
}

// A user who has been through the set-up and turned the intro off.
void introOff() {
    glimra::Settings::shared().setEverVisitedHotkeys(true);
    glimra::Settings::shared().setShowIntro(0);
    glimra::UserDefaults::standard().synchronize();
}

void stop(Glimra& g, int sig = SIGTERM) {
    g.signal(sig);
    ASSERT_TRUE(g.finished(5000)) << g.log.toStdString();
    EXPECT_EQ(g.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(g.process.exitCode(), 0);
}

} // namespace

TEST(SingleInstance, SecondCopyHandsOverShowAndLeaves) {
    introOff();
    auto first = startFirst();
    ASSERT_TRUE(first->saw(QStringLiteral("NOTE: Glimra is ready")));
    glimra::test::spin(300);
    ASSERT_FALSE(editorShown(*first));
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    Glimra second;
    ASSERT_TRUE(second.finished(2000)) << second.log.toStdString();
    EXPECT_LT(QDateTime::currentMSecsSinceEpoch() - t0, 2000);
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    // Starting it again is the request to come back: the running copy shows its editor.
    EXPECT_TRUE(first->saw(QStringLiteral("applicationShouldHandleReopen false")))
        << first->log.toStdString();
    EXPECT_TRUE(waitFor([&] { return editorShown(*first); }, 3000));
    EXPECT_TRUE(first->running());
    stop(*first);
    const QStringList types = storedTypes();
    ASSERT_FALSE(types.isEmpty());
    EXPECT_EQ(types.last(), QStringLiteral("quit"));
    EXPECT_TRUE(types.contains(QStringLiteral("show")));
    EXPECT_EQ(types.count(QStringLiteral("launch")), 1); // the second copy queued nothing
}

TEST(SingleInstance, FilesAndUrlsReachTheRunningCopy) {
    auto first = startFirst();
    const QString dir = glimra::test::sandbox() + QStringLiteral("/home");
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(dir + QStringLiteral("/shot.png")));
    QFile text(dir + QStringLiteral("/notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();

    // A relative path is the second copy's own working folder.
    for (const QStringList& args :
         {QStringList{QStringLiteral("shot.png")}, QStringList{QStringLiteral("notes.png")},
          QStringList{QStringLiteral("glimra://%zz?then=")},
          QStringList{QStringLiteral("glimra://no/such")}}) {
        Glimra second(args, dir);
        ASSERT_TRUE(second.finished(2000)) << args.join(' ').toStdString();
        EXPECT_EQ(second.process.exitCode(), 0);
    }
    EXPECT_TRUE(first->saw(QStringLiteral("Failed to open image file")));
    EXPECT_TRUE(first->saw(QStringLiteral("Failed to unpack url.scheme"))) << first->log.toStdString();
    EXPECT_TRUE(first->saw(QStringLiteral("NOTE: URL command \"no/such\"")));
    EXPECT_TRUE(first->running());
    stop(*first);
    const QStringList types = storedTypes();
    EXPECT_EQ(types.count(QStringLiteral("openImage")), 1);
    EXPECT_EQ(types.count(QStringLiteral("oops")), 2) << types.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(types.last(), QStringLiteral("quit"));
}

TEST(SingleInstance, CrashedCopyDoesNotBlockTheNextStart) {
    {
        auto first = startFirst();
        first->signal(SIGKILL);
        ASSERT_TRUE(first->finished(3000));
    }
    auto next = startFirst();
    EXPECT_TRUE(next->running());
    Glimra third(QStringList{QStringLiteral("glimra://show")});
    ASSERT_TRUE(third.finished(2000));
    EXPECT_EQ(third.process.exitCode(), 0);
    EXPECT_TRUE(next->saw(QStringLiteral("NOTE: URL command \"show\"")));
    stop(*next, SIGINT);
}

TEST(SingleInstance, BusyCopyIsNotTakenOver) {
    auto first = startFirst();
    first->signal(SIGSTOP);
    Glimra second(QStringList{QStringLiteral("glimra://show")});
    const bool left = second.finished(3000);
    first->signal(SIGCONT);
    ASSERT_TRUE(left) << second.log.toStdString();
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(second.log.contains(QStringLiteral("already running"))) << second.log.toStdString();
    EXPECT_TRUE(first->saw(QStringLiteral("NOTE: URL command \"show\""))) << first->log.toStdString();
    stop(*first);
}

TEST(Shutdown, SignalsStoreTheQueueAndCleanTheTemporaryFolder) {
    for (int sig : {SIGTERM, SIGHUP}) {
        auto first = startFirst();
        const auto folder = glimra::TempFolder::ensure();
        ASSERT_TRUE(folder);
        const QString old = *folder + QStringLiteral("/SCR-old.png");
        const QString fresh = *folder + QStringLiteral("/SCR-fresh.png");
        for (const QString& path : {old, fresh}) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        utimbuf times{};
        times.actime = times.modtime = time_t(QDateTime::currentSecsSinceEpoch() - 86401 - 5);
        ASSERT_EQ(utime(QFile::encodeName(old).constData(), &times), 0);
        stop(*first, sig);
        EXPECT_FALSE(QFile::exists(old)) << sig;
        EXPECT_TRUE(QFile::exists(fresh)) << sig;
        EXPECT_EQ(storedTypes().last(), QStringLiteral("quit")) << sig;
        QFile::remove(fresh);
    }
    // The next start reads the stored queue back and keeps adding to it, and cleans the
    // temporary folder too.
    const QString stale = *glimra::TempFolder::ensure() + QStringLiteral("/SCR-stale.png");
    {
        QFile f(stale);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    utimbuf times{};
    times.actime = times.modtime = time_t(QDateTime::currentSecsSinceEpoch() - 90000);
    ASSERT_EQ(utime(QFile::encodeName(stale).constData(), &times), 0);
    auto again = startFirst();
    EXPECT_FALSE(QFile::exists(stale));
    stop(*again);
    const QStringList types = storedTypes();
    EXPECT_EQ(types.count(QStringLiteral("quit")), 3);
    EXPECT_EQ(types.count(QStringLiteral("launch")), 3);
}

TEST(Start, ADamagedSettingsFileIsKeptAsideAndTheAppStillStarts) {
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/glimra");
    QDir().mkpath(dir);
    // This test process keeps its own settings elsewhere meanwhile: a store that has the file
    // open would take the damage in hand itself, before the app starts.
    glimra::UserDefaults::standard().synchronize();
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME",
            QFile::encodeName(glimra::test::sandbox() + QStringLiteral("/test-process-config")));
    glimra::UserDefaults::standard().reopenStandard();
    qputenv("XDG_CONFIG_HOME", config);
    {
        QFile f(dir + QStringLiteral("/defaults.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"libLimit\": 5,");
    }
    auto first = startFirst();
    const QStringList aside = QDir(dir).entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"libLimit\": 5,"));
    stop(*first);
    EXPECT_TRUE(storedTypes().contains(QStringLiteral("oops")));
    EXPECT_EQ(storedTypes().last(), QStringLiteral("quit"));
}

TEST(SingleInstance, TheSecondCopyLogsOnlyCommandWordsAndReportsAFailedHandOver) {
    auto first = startFirst();
    Glimra second(QStringList{QStringLiteral("glimra://settings/token=s3cretTOKEN")});
    ASSERT_TRUE(second.finished(3000)) << second.log.toStdString();
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(second.log.contains(QStringLiteral("handed over: \"settings/token\"")))
        << second.log.toStdString();
    EXPECT_FALSE(second.log.contains(QStringLiteral("s3cret"))) << second.log.toStdString();
    EXPECT_TRUE(first->saw(QStringLiteral("NOTE: URL command \"settings/token\"")));
    EXPECT_FALSE(first->log.contains(QStringLiteral("s3cret")));

    // More than the running copy takes: said, and a failure for whoever started it.
    const QStringList large(6, QString(100000, QLatin1Char('a')));
    Glimra third(large, glimra::test::sandbox());
    ASSERT_TRUE(third.finished(3000)) << third.log.left(2000).toStdString();
    EXPECT_NE(third.process.exitCode(), 0);
    EXPECT_TRUE(third.log.contains(QStringLiteral("too large"))) << third.log.left(2000).toStdString();
    EXPECT_FALSE(third.log.contains(QStringLiteral("handed over:")));
    EXPECT_TRUE(first->running());
    stop(*first);
}

TEST(Start, ThePlainLaunchShowsTheIntroUnlessTheUserTurnedItOff) {
    const struct {
        bool visited;
        int showIntro;
        bool atLogin;
        bool shownAtFirst, shownLater;
    } cases[] = {
        {false, 1, false, true, true},                                // a new user meets the intro
        {false, 0, false, true, true},                                // not yet set up: the intro still helps
        {true, 0, false, false, false}, {true, 1, true, true, false}, // started at login: it steps aside
        {true, 1, false, true, true},
    };
    for (const auto& c : cases) {
        glimra::Settings::shared().setEverVisitedHotkeys(c.visited);
        glimra::Settings::shared().setShowIntro(c.showIntro);
        glimra::UserDefaults::standard().synchronize();
        glimra::Autostart::setEnabled(c.atLogin, glimra::test::GlimraProcess::defaultBinary());
        auto g = startFirst();
        ASSERT_TRUE(g->saw(QStringLiteral("NOTE: Glimra is ready")));
        const bool first = waitFor([&] { return editorShown(*g); }, c.shownAtFirst ? 3000 : 500);
        EXPECT_EQ(first, c.shownAtFirst) << c.visited << c.showIntro << c.atLogin;
        glimra::test::spin(1000);
        EXPECT_EQ(editorShown(*g), c.shownLater) << c.visited << c.showIntro << c.atLogin;
        stop(*g);
    }
    glimra::Autostart::setEnabled(false, {});
}

TEST(Shutdown, LosingTheXServerStillStoresTheQueue) {
    // A display of its own, so that it can go away under the running copy.
    QProcess server;
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("800x600x24")});
    ASSERT_TRUE(waitFor([&] { return server.canReadLine(); }, 10000));
    const QByteArray display = ":" + server.readLine().trimmed();
    const QByteArray before = qgetenv("DISPLAY");
    qputenv("DISPLAY", display);
    auto glimra = std::make_unique<Glimra>();
    qputenv("DISPLAY", before);
    ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra->log.toStdString();
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(5000));
    ASSERT_TRUE(glimra->finished(5000)) << glimra->log.toStdString();
    const QStringList types = storedTypes();
    EXPECT_TRUE(types.contains(QStringLiteral("launch"))) << glimra->log.toStdString();
}
