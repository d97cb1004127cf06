// Real glimra processes on the X server: one running copy per user, hand-over of URLs and
// files, take-over after a crash, and a shutdown on SIGTERM that keeps the unsent events.
#include "core/Settings.h"
#include "platform/Autostart.h"
#include "platform/SingleInstance.h"
#include "platform/TempFolder.h"
#include "platform/UserDefaults.h"

#include "capture/X11Fixtures.h"

#include "support/GlimraProcess.h"
#include "support/PrivateScreen.h"
#include "support/TestUtil.h"
#include "support/TextShotFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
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

namespace {

// A glimra on a display of the test's own.
std::unique_ptr<Glimra> startOn(const glimra::test::PrivateScreen& screen, const QStringList& args = {}) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), screen.display);
    return std::make_unique<Glimra>(args, env);
}

// Runs `body` with the environment changed as given (an empty value unsets), then restores it.
void withEnvironment(const std::vector<std::pair<const char*, QByteArray>>& changes,
                     const std::function<void()>& body) {
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
    for (const auto& [name, value] : changes) {
        saved.emplace_back(name,
                           qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    body();
    for (const auto& [name, value] : saved) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
}

// xdotool on that display: its output, trimmed.
QByteArray xdotoolOn(const glimra::test::PrivateScreen& screen, const QStringList& args) {
    QByteArray out;
    withEnvironment({{"DISPLAY", screen.display.toLatin1()}},
                    [&] { glimra::test::run(QStringLiteral("xdotool"), args, &out); });
    return out.trimmed();
}

// After the display went away: the copy ended by its own exit, not by a crash, and kept its events.
void expectEndedWhole(Glimra& glimra) {
    ASSERT_TRUE(glimra.finished(10000)) << glimra.log.toStdString();
    EXPECT_EQ(glimra.process.exitStatus(), QProcess::NormalExit) << glimra.log.toStdString();
    EXPECT_EQ(glimra.process.exitCode(), 1);
    EXPECT_TRUE(storedTypes().contains(QStringLiteral("launch"))) << glimra.log.toStdString();
}

} // namespace

TEST(Shutdown, LosingTheXServerStillStoresTheQueue) {
    glimra::test::PrivateScreen screen({800, 600});
    ASSERT_FALSE(screen.display.isEmpty()) << screen.why.toStdString();
    auto glimra = startOn(screen);
    ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra->log.toStdString();
    ASSERT_TRUE(screen.stop());
    expectEndedWhole(*glimra);
}

TEST(Shutdown, LosingTheXServerWhileTheLibraryReadsTextEndsWithoutACrash) {
    // The library reads its shots on background threads when the display goes: an exit that
    // tears down the text engine and the image plug-ins under them kills the process.
    ASSERT_TRUE(glimra::test::fillTextShotFolder(glimra::test::sandbox() + QStringLiteral("/home/Shots"), 40));

    glimra::test::PrivateScreen screen({800, 600});
    ASSERT_FALSE(screen.display.isEmpty()) << screen.why.toStdString();
    auto glimra = startOn(screen, {QStringLiteral("glimra://lib")});
    ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra->log.toStdString();
    QByteArray library;
    ASSERT_TRUE(waitFor(
        [&] {
            library = xdotoolOn(screen, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--pid"), QString::number(glimra->process.processId()),
                                       QStringLiteral("--name"), QStringLiteral("^Glimra Library")})
                          .split('\n')
                          .value(0);
            return !library.isEmpty();
        },
        5000))
        << glimra->log.toStdString();
    // No window manager on this display: the key goes to the window given the focus.
    xdotoolOn(screen, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(library)});
    glimra::test::spin(200);
    xdotoolOn(screen, {QStringLiteral("key"), QStringLiteral("ctrl+r")});
    // Each read prints "OCR <id>: <ms>ms"; a few done means the rest are under way.
    QByteArray out;
    ASSERT_TRUE(waitFor(
        [&] {
            out += glimra->process.readAllStandardOutput();
            return out.count("OCR ") >= 3;
        },
        20000))
        << glimra->log.toStdString();
    ASSERT_TRUE(screen.stop());
    expectEndedWhole(*glimra);
}

namespace {

// The visible windows of the process with this title, as X window ids.
QStringList windowsTitled(const Glimra& g, const QString& title) {
    QByteArray ids;
    glimra::test::run(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                       QString::number(g.process.processId()), QStringLiteral("--name"), QStringLiteral(".")},
                      &ids);
    QStringList out;
    for (const QByteArray& id : ids.split('\n')) {
        if (id.trimmed().isEmpty()) continue;
        QByteArray name;
        glimra::test::run(QStringLiteral("xdotool"),
                          {QStringLiteral("getwindowname"), QString::fromLatin1(id.trimmed())}, &name);
        // Qt adds " — Glimra" to the titles of windows other than the editor.
        if (QString::fromUtf8(name).trimmed().section(QString::fromUtf8(" — "), 0, 0) == title)
            out << QString::fromLatin1(id.trimmed());
    }
    return out;
}

// Pins shown by links, then the request to end: SIGTERM, or Ctrl+Q in the editor.
void quitWithPins(int pins, bool signal) {
    auto first = startFirst();
    ASSERT_TRUE(first->saw(QStringLiteral("NOTE: Glimra is ready")));
    for (int i = 0; i < pins; ++i) {
        Glimra second(QStringList{QStringLiteral("glimra://grab/fullscreen?then=pin")});
        ASSERT_TRUE(second.finished(5000)) << second.log.toStdString();
        ASSERT_TRUE(waitFor(
            [&] { return windowsTitled(*first, QStringLiteral("Glimra Pin")).size() == i + 1; }, 5000))
            << first->log.toStdString();
    }
    if (!signal) {
        Glimra show(QStringList{QStringLiteral("glimra://show")});
        ASSERT_TRUE(show.finished(5000));
        // The editor: the window of that title that is not the tray icon.
        QString editor;
        ASSERT_TRUE(waitFor(
            [&] {
                for (const QString& id : windowsTitled(*first, QStringLiteral("Glimra"))) {
                    QByteArray info;
                    glimra::test::run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}, &info);
                    const auto width =
                        QRegularExpression(QStringLiteral("Width: (\\d+)")).match(QString::fromUtf8(info));
                    if (width.hasMatch() && width.captured(1).toInt() >= 400) {
                        editor = id;
                        return true;
                    }
                }
                return false;
            },
            5000));
        glimra::test::xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), editor});
        glimra::test::spin(300);
    }
    if (signal)
        first->signal(SIGTERM);
    else
        glimra::test::xdo({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    ASSERT_TRUE(first->finished(3000)) << first->log.toStdString();
    EXPECT_EQ(first->process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->process.exitCode(), 0);
    const QStringList types = storedTypes();
    ASSERT_FALSE(types.isEmpty());
    EXPECT_EQ(types.last(), QStringLiteral("quit")) << types.join(QLatin1Char(' ')).toStdString();
}

} // namespace

TEST(Shutdown, QuitAndSigtermEndTheAppWhilePinsAreOpen) {
    introOff();
    // Ctrl+Q quits at once: the user chose Quit before.
    glimra::Settings::shared().setCmdQAction(QStringLiteral("quit"));
    glimra::UserDefaults::standard().synchronize();
    const struct {
        int pins;
        bool signal;
    } cases[] = {{1, true}, {3, true}, {1, false}, {3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pins) + (c.signal ? " pins, SIGTERM" : " pins, Ctrl+Q"));
        quitWithPins(c.pins, c.signal);
    }
}

namespace {

// A connection to the running copy's socket, made as any local program could.
int connectTo(const QString& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Whether the other end closed the connection (reading gives the end of the stream).
bool closedByPeer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c = 0;
    return recv(fd, &c, 1, MSG_DONTWAIT) == 0 || (p.revents & (POLLHUP | POLLERR));
}

int openFiles(const Glimra& g) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(g.process.processId()))
                   .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

TEST(SingleInstance, ConnectionsThatSendNoWholeMessageAreClosed) {
    auto first = startFirst();
    ASSERT_TRUE(first->saw(QStringLiteral("NOTE: Glimra is ready")));
    // The launch's own late work (the capture path made ready, its threads) opens a few files.
    glimra::test::spin(1500);
    const int filesBefore = openFiles(*first);
    const QString path = glimra::SingleInstance::defaultSocketPath();
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        const int fd = connectTo(path);
        ASSERT_GE(fd, 0) << i << " " << std::strerror(errno);
        idle.push_back(fd);
    }
    // Part of a message: a length of 64 bytes, and 8 of them.
    const int partial = connectTo(path);
    ASSERT_GE(partial, 0);
    const char head[] = {0, 0, 0, 64, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(send(partial, head, sizeof head, 0), ssize_t(sizeof head));
    idle.push_back(partial);
    ASSERT_TRUE(waitFor([&] { return openFiles(*first) >= filesBefore + 200; }, 10000))
        << "the copy took " << openFiles(*first) - filesBefore << " connections";

    // A few seconds, then every one of them is closed by the running copy.
    size_t closed = 0;
    std::vector<bool> seen(idle.size(), false);
    waitFor(
        [&] {
            for (size_t i = 0; i < idle.size(); ++i)
                if (!seen[i] && closedByPeer(idle[i])) {
                    seen[i] = true;
                    ++closed;
                }
            return closed == idle.size();
        },
        20000);
    EXPECT_EQ(closed, idle.size());
    EXPECT_TRUE(seen.back()) << "the partial message's connection stays open";
    EXPECT_TRUE(waitFor([&] { return openFiles(*first) <= filesBefore + 10; }, 5000))
        << openFiles(*first) << " files open, " << filesBefore << " before";
    for (int fd : idle)
        close(fd);

    // A later copy still hands over.
    Glimra second(QStringList{QStringLiteral("glimra://show")});
    ASSERT_TRUE(second.finished(3000)) << second.log.toStdString();
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(first->saw(QStringLiteral("NOTE: URL command \"show\""))) << first->log.toStdString();
    stop(*first);
}

namespace {

QByteArray bigEndian(quint32 value) {
    const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// One text as a later copy's stream writes it: its length in bytes, then UTF-16, big-endian.
QByteArray streamedText(const QString& s) {
    QByteArray out = bigEndian(quint32(s.size() * 2));
    for (const QChar c : s)
        out += bigEndian(c.unicode()).right(2);
    return out;
}

// Sends a frame (its length, then the bytes) on a connection of its own and waits for the end:
// true when the running copy acknowledged it, false when it closed the connection unanswered.
std::optional<bool> sendFrame(const QString& path, const QByteArray& payload) {
    const int fd = connectTo(path);
    if (fd < 0) return std::nullopt;
    const QByteArray bytes = bigEndian(quint32(payload.size())) + payload;
    std::optional<bool> result;
    if (send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
        // Well before the few seconds a connection has to deliver its message.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) > 0) {
            char c = 0;
            const ssize_t n = recv(fd, &c, 1, 0);
            if (n >= 0) result = n == 1 && c == '\x06';
        }
    }
    close(fd);
    return result;
}

} // namespace

// Any program of the user can write to the socket. A message whose counts claim more texts or
// longer texts than it holds is closed unread, and costs the running copy no memory for what it
// claims; the copy goes on, and a later copy still hands over.
TEST(SingleInstance, AMessageThatClaimsMoreThanItHoldsIsClosedUnread) {
    auto first = startFirst();
    ASSERT_TRUE(first->saw(QStringLiteral("NOTE: Glimra is ready")));
    // The launch's own late work (the capture path made ready) is done.
    glimra::test::spin(1500);
    const QString path = glimra::SingleInstance::defaultSocketPath();
    const struct {
        const char* what;
        QByteArray payload;
    } frames[] = {
        {"a count of 0xFFFFFFFF and nothing after it", bigEndian(0xFFFFFFFFu)},
        {"a count of 0x7FFFFFFF and one link", bigEndian(0x7FFFFFFFu) + streamedText("glimra://show")},
        {"a link longer than the message", bigEndian(1) + bigEndian(0x7FFFFFFEu) + "gl"},
        {"a link of an odd number of bytes", bigEndian(1) + bigEndian(5) + "glimr"},
        // Nearly the largest message taken: what it claims is never made, nor what it holds.
        {"a count of 0x7FFFFFFF and a megabyte of empty texts",
         bigEndian(0x7FFFFFFFu) + bigEndian(0).repeated(262000)},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.what);
        const qsizetype logFrom = first->log.size();
        first->resetPeak();
        const qint64 before = first->peakMegabytes();
        ASSERT_GE(before, 0);
        EXPECT_EQ(sendFrame(path, f.payload), std::optional<bool>(false));
        glimra::test::spin(200);
        ASSERT_TRUE(first->running()) << first->log.toStdString();
        EXPECT_LT(first->peakMegabytes() - before, 5);
        EXPECT_FALSE(first->log.mid(logFrom).contains(QStringLiteral("URL command")))
            << first->log.mid(logFrom).toStdString();
    }
    Glimra second(QStringList{QStringLiteral("glimra://show")});
    ASSERT_TRUE(second.finished(3000)) << second.log.toStdString();
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(first->saw(QStringLiteral("NOTE: URL command \"show\""))) << first->log.toStdString();
    stop(*first);
}

namespace {

QByteArray sandboxPath(const char* sub) {
    return QFile::encodeName(glimra::test::sandbox()) + sub;
}

// The folder another user (or a careless script) made under the name the copies would use.
void occupyTheTemporaryName(const QByteArray& tmp) {
    const QByteArray taken = tmp + "/glimra-" + QByteArray::number(getuid()) + "-instance";
    QDir().mkpath(QFile::decodeName(taken));
    chmod(taken.constData(), 0777);
    if (getuid() == 0) {
        ASSERT_EQ(chown(taken.constData(), 65534, 65534), 0);
    }
}

} // namespace

TEST(SingleInstance, AFolderThatIsNotPrivateFallsBackToAPrivateOne) {
    // The runtime folder open to others; no runtime folder and the temporary name taken.
    const QByteArray openRuntime = sandboxPath("/runtime-open");
    QDir().mkpath(QFile::decodeName(openRuntime));
    chmod(openRuntime.constData(), 0755);
    occupyTheTemporaryName(sandboxPath("/tmp"));
    const struct {
        const char* what;
        QByteArray runtime;
    } cases[] = {{"runtime folder of mode 0755", openRuntime},
                 {"no runtime folder, temporary name taken", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        withEnvironment({{"XDG_RUNTIME_DIR", c.runtime}}, [&] {
            auto first = startFirst();
            ASSERT_TRUE(first->saw(QStringLiteral("NOTE: Glimra is ready"))) << first->log.toStdString();
            for (int i = 0; i < 2; ++i) {
                Glimra second(QStringList{QStringLiteral("glimra://show")});
                ASSERT_TRUE(second.finished(3000)) << second.log.toStdString();
                EXPECT_EQ(second.process.exitCode(), 0);
                EXPECT_TRUE(second.log.contains(QStringLiteral("already running")))
                    << second.log.toStdString();
            }
            EXPECT_TRUE(waitFor(
                [&] { return first->log.count(QStringLiteral("NOTE: URL command \"show\"")) == 2; }, 3000))
                << first->log.toStdString();
            EXPECT_TRUE(windowsTitled(*first, QStringLiteral("Glimra notice")).isEmpty());
            stop(*first);
        });
    }
}

TEST(SingleInstance, WithoutAnyPrivateFolderTheUserIsToldOnce) {
    // No runtime folder, the temporary name taken, and no cache folder to record another in.
    occupyTheTemporaryName(sandboxPath("/tmp"));
    const QByteArray notAFolder = sandboxPath("/cache-file");
    QFile(QFile::decodeName(notAFolder)).open(QIODevice::WriteOnly);
    const struct {
        const char* what;
        bool privateFolder;
        bool told;
    } launches[] = {{"first launch", false, true},
                    {"second launch", false, false},
                    {"with a private folder again", true, false},
                    {"without one once more", false, true}};
    for (const auto& l : launches) {
        SCOPED_TRACE(l.what);
        const std::vector<std::pair<const char*, QByteArray>> broken = {{"XDG_RUNTIME_DIR", {}},
                                                                        {"XDG_CACHE_HOME", notAFolder}};
        withEnvironment(l.privateFolder ? decltype(broken){} : broken, [&] {
            auto first = startFirst();
            ASSERT_TRUE(first->saw(QStringLiteral("NOTE: Glimra is ready"))) << first->log.toStdString();
            EXPECT_EQ(first->log.contains(QStringLiteral("is not private")), !l.privateFolder)
                << first->log.toStdString();
            const bool told =
                waitFor([&] { return !windowsTitled(*first, QStringLiteral("Glimra notice")).isEmpty(); },
                        l.told ? 5000 : 2000);
            EXPECT_EQ(told, l.told);
            EXPECT_TRUE(first->running());
            stop(*first);
        });
    }
}
