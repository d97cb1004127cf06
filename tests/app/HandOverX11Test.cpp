// Links handed over by a later copy that wait on the user: the later copy has left by the time
// the user drags, clicks or answers, and the running copy carries the command out and stays.
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "platform/UserDefaults.h"

#include "support/ClipboardTool.h"
#include "support/GlimraProcess.h"
#include "support/NoticeDaemon.h"
#include "support/ProcessWindows.h"
#include "support/ScrollWindow.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

using namespace glimra;
using namespace glimra::test;

namespace {

using Glimra = GlimraProcess;

QString defaultsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/glimra/defaults.json");
}

QStringList storedTypes() {
    UserDefaults defaults(defaultsPath());
    QStringList types;
    for (const auto& e : defaults.array(QStringLiteral("GATelemetry")).value_or(QVariantList()))
        types << e.toMap().value(QStringLiteral("type")).toString();
    return types;
}

// A user who has been through the set-up: no intro, no first-time hints in the way.
void setUpUser() {
    Settings& s = Settings::shared();
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    s.setEverScrollingCapture(true);
    s.setScrollingSpeed(2);
    UserDefaults::standard().synchronize();
}

// The picture the Open Image panel is given: home/handed.png in the sandbox.
bool saveHandedPicture() {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QDir().mkpath(sandbox() + QStringLiteral("/home"));
    return image.save(sandbox() + QStringLiteral("/home/handed.png"));
}

bool overlayShown() {
    return run(QStringLiteral("xdotool"), {"search", "--name", "^glimra-screencapture ready$"}) == 0;
}

// One command that waits on the user: what the screen shows first, what the user does once
// the later copy has gone, and the result to find while the running copy still runs.
struct WaitingCommand {
    QString url;
    std::function<std::unique_ptr<QWidget>()> scene;
    // Whether the app is waiting for the user yet.
    std::function<bool(const Glimra&)> waiting;
    std::function<void(const Glimra&, QWidget* scene)> answer;
    // "" when the result is there; else what is missing.
    std::function<QString(Glimra&)> result;
    // A usage event that the shutdown stores only when the command's work was done.
    QString storedEvent;
};

std::vector<WaitingCommand> waitingCommands() {
    const QString imagePath = sandbox() + QStringLiteral("/home/handed.png");
    // Return on the question; again if a slow start of the dialog let the key go past it.
    auto answerQuestion = [](const Glimra& g, QWidget*) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const QString id = dialogWindow(g);
            if (id.isEmpty()) return;
            xdo({"windowactivate", "--sync", id});
            spin(200);
            xdo({"key", "Return"});
            if (waitFor([&] { return dialogWindow(g) != id; }, 3000)) return;
        }
    };
    auto setting = [](const char* key, qint64 expected) {
        return [key, expected](const Glimra&) -> QString {
            const bool stored = waitFor(
                [&] {
                    UserDefaults defaults(defaultsPath());
                    return defaults.hasObject(QLatin1String(key)) &&
                           defaults.integer(QLatin1String(key)) == expected;
                },
                10000);
            return stored ? QString()
                          : QStringLiteral("the setting ") + QLatin1String(key) +
                                QStringLiteral(" was not stored");
        };
    };
    auto question = [](const Glimra& g) { return !dialogWindow(g).isEmpty(); };
    auto overlay = [](const Glimra&) { return overlayShown(); };
    return {
        {QStringLiteral("glimra://grab/area?then=copy"),
         [] {
             auto w = std::make_unique<PictureWindow>(QRect(300, 200, 400, 300), false);
             return std::unique_ptr<QWidget>(std::move(w));
         },
         overlay,
         [](const Glimra&, QWidget*) {
             drag({320, 220}, {520, 370});
         },
         [](const Glimra&) -> QString {
             const QImage image = clipboardPngImage(10000);
             if (image.size() != QSize(200, 150)) return QStringLiteral("no 200x150 image on the clipboard");
             if (QColor(image.pixel(10, 10)) != quadrantColour(0) ||
                 QColor(image.pixel(190, 140)) != quadrantColour(3))
                 return QStringLiteral("the copied image is not the dragged area");
             return {};
         },
         {}},
        {QStringLiteral("glimra://grab/window?then=copy"),
         [] {
             auto w = std::make_unique<PictureWindow>(QRect(500, 300, 360, 260), true,
                                                      QStringLiteral("Glimra pick me"));
             return std::unique_ptr<QWidget>(std::move(w));
         },
         overlay,
         [](const Glimra&, QWidget* w) { click(w->frameGeometry().center()); },
         [](const Glimra&) -> QString {
             const QImage image = clipboardPngImage(10000);
             // The window with its frame: not the screen, not nothing.
             if (image.width() < 360 || image.height() < 260 || image.width() >= 1920)
                 return QStringLiteral("no window image on the clipboard");
             return {};
         },
         {}},
        {QStringLiteral("glimra://grab/scrolling?then=copy"),
         [] {
             auto w = std::make_unique<ScrollWindow>(QRect(200, 150, 240, 300), scrollBlocks(240, 700));
             return std::unique_ptr<QWidget>(std::move(w));
         },
         overlay,
         [](const Glimra&, QWidget*) {
             drag({210, 160}, {430, 440});
         },
         [](const Glimra&) -> QString {
             const QImage image = clipboardPngImage(60000);
             // Taller than the window: the content was scrolled and stitched.
             if (image.isNull() || image.height() <= 300)
                 return QStringLiteral("no scrolled image on the clipboard");
             return {};
         },
         {}},
        {QStringLiteral("glimra://ocr"),
         [] {
             auto words = std::make_unique<QLabel>(QStringLiteral("Handed over text 2026"));
             QFont font(QStringLiteral("DejaVu Sans"));
             font.setPixelSize(30);
             words->setFont(font);
             words->setStyleSheet(QStringLiteral("background: white; color: black; padding: 20px;"));
             words->setWindowFlags(Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                                   Qt::WindowStaysOnTopHint);
             words->setGeometry(300, 300, 600, 100);
             return std::unique_ptr<QWidget>(std::move(words));
         },
         overlay,
         [](const Glimra&, QWidget*) {
             drag({305, 305}, {895, 395});
         },
         [](const Glimra&) -> QString {
             QByteArray text;
             waitFor(
                 [&] {
                     text = clipboardBytes("UTF8_STRING");
                     return text.contains("2026");
                 },
                 20000);
             return text.trimmed() == "Handed over text 2026"
                        ? QString()
                        : QStringLiteral("clipboard holds \"") + QString::fromUtf8(text) + QLatin1Char('"');
         },
         {}},
        {QStringLiteral("glimra://load/file"),
         {},
         [](const Glimra& g) { return !windowsTitled(g, QStringLiteral("Open Image")).isEmpty(); },
         [imagePath](const Glimra& g, QWidget*) {
             const QString id = windowsTitled(g, QStringLiteral("Open Image")).value(0);
             xdo({"windowactivate", "--sync", id});
             // The dialog fills its folder view first; typed before that, keys can go astray.
             spin(800);
             xdo({"type", "--delay", "20", imagePath});
             spin(300);
             xdo({"key", "Return"});
         },
         [](Glimra& g) -> QString {
             // The picked file is the editor's image now.
             return g.saw(QStringLiteral("NOTE: screenshot 64x48"), 8000)
                        ? QString()
                        : QStringLiteral("the file did not open");
         },
         QStringLiteral("openImage")},
        {QStringLiteral("glimra://settings/library/enable"),
         {},
         question,
         answerQuestion,
         setting("libEnabled", 1),
         {}},
        {QStringLiteral("glimra://settings/library/disable"),
         {},
         question,
         answerQuestion,
         setting("libEnabled", 0),
         {}},
        {QStringLiteral("glimra://settings/library/limit=500"),
         {},
         question,
         answerQuestion,
         setting("libLimit", 500),
         {}},
        {QStringLiteral("glimra://settings/scrolling/manual/enable"),
         {},
         question,
         answerQuestion,
         setting("scrollingManualEnabled", 1),
         {}},
    };
}

// One command: a failure ends this case, not the ones after it.
void runCase(const WaitingCommand& c) {
    std::unique_ptr<QWidget> scene = c.scene ? c.scene() : nullptr;
    if (scene) {
        scene->show();
        ASSERT_TRUE(waitFor([&] { return scene->isVisible(); }));
        spin(300);
    }
    // Memory freed under a handler is overwritten at once, so that using it shows.
    qputenv("MALLOC_PERTURB_", "165");
    auto first = std::make_unique<Glimra>();
    qunsetenv("MALLOC_PERTURB_");
    ASSERT_TRUE(first->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << first->log.toStdString();
    {
        // Clears the clipboard: the result must be this command's.
        QProcess clear;
        clear.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-i"});
        clear.waitForStarted(3000);
        clear.write("before");
        clear.closeWriteChannel();
        clear.waitForFinished(3000);
    }
    Glimra second(QStringList{c.url});
    ASSERT_TRUE(second.finished(5000)) << second.log.toStdString();
    EXPECT_EQ(second.process.exitCode(), 0) << second.log.toStdString();
    ASSERT_TRUE(waitFor([&] { return c.waiting(*first); }, 10000)) << first->log.toStdString();
    ASSERT_TRUE(first->running()) << first->log.toStdString();
    c.answer(*first, scene.get());
    const QString missing = c.result(*first);
    EXPECT_TRUE(missing.isEmpty()) << missing.toStdString() << "\n" << first->log.toStdString();
    // The running copy is still there a moment later, and leaves cleanly when asked.
    spin(500);
    ASSERT_TRUE(first->running()) << first->log.toStdString();
    first->signal(SIGTERM);
    ASSERT_TRUE(first->finished(5000)) << first->log.toStdString();
    EXPECT_EQ(first->process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->process.exitCode(), 0);
    if (!c.storedEvent.isEmpty()) {
        EXPECT_TRUE(storedTypes().contains(c.storedEvent));
    }
}

} // namespace

TEST(HandOver, ACommandThatWaitsOnTheUserRunsAfterTheLaterCopyHasLeft) {
    setUpUser();
    ASSERT_TRUE(saveHandedPicture());
    for (const WaitingCommand& c : waitingCommands()) {
        SCOPED_TRACE(c.url.toStdString());
        runCase(c);
    }
}

// The same handed-over captures one after another in one running copy: each one's action is
// carried out by itself, without anything else (a key, a repaint, another command) coming by to
// wake the app once the selection has ended.
TEST(HandOver, EachOfManyHandedOverCapturesCarriesOutItsAction) {
    setUpUser();
    const QString folder = sandbox() + QStringLiteral("/Screenshots");
    QDir().mkpath(folder);
    {
        Settings& s = Settings::shared();
        s.setDefaultFolderURL(folder);
        // A hotkey's capture saves; a handed-over one does what its link says.
        s.setAfterGrabSave(true);
        s.setAfterGrabCopy(false);
        s.setAfterGrabShow(false);
        s.setAreaCaptureMode(QStringLiteral("editor"));
        UserDefaults::standard().synchronize();
    }
    auto savedCount = [&] { return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).size(); };
    PictureWindow area(QRect(300, 200, 400, 300), false);
    PictureWindow window(QRect(900, 300, 360, 260), true, QStringLiteral("Glimra pick me"));
    area.show();
    window.show();
    ASSERT_TRUE(waitFor([&] { return area.isVisible() && window.isVisible(); }));
    spin(300);
    auto dragArea = [] { drag({320, 220}, {520, 370}); };
    auto pickWindow = [&] { click(window.frameGeometry().center()); };
    struct Round {
        // None: the area hotkey.
        const char* url;
        std::function<void()> answer;
        bool copies;
    };
    const std::vector<Round> rounds = {
        {"glimra://grab/area?then=save", dragArea, false},
        {"glimra://grab/window?then=save", pickWindow, false},
        {"glimra://grab/area?then=copy", dragArea, true},
        {nullptr, dragArea, false},
    };
    auto glimra = std::make_unique<Glimra>();
    ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra->log.toStdString();
    int saved = 0;
    for (int i = 0; i < 16; ++i) {
        const Round& r = rounds[size_t(i) % rounds.size()];
        SCOPED_TRACE(std::string(r.url ? r.url : "area hotkey") + " round " + std::to_string(i));
        if (r.copies) {
            QProcess clear;
            clear.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-i"});
            clear.waitForStarted(3000);
            clear.write("before");
            clear.closeWriteChannel();
            clear.waitForFinished(3000);
        }
        if (r.url) {
            Glimra second(QStringList{QString::fromLatin1(r.url)});
            ASSERT_TRUE(second.finished(5000)) << second.log.toStdString();
        } else {
            xdo({"key", "shift+ctrl+2"});
        }
        ASSERT_TRUE(waitFor(overlayShown, 10000)) << glimra->log.toStdString();
        r.answer();
        ASSERT_TRUE(waitFor([] { return !overlayShown(); }, 10000));
        // Nothing else reaches the app from here on until the result is there.
        if (r.copies) {
            const QImage image = clipboardPngImage(8000);
            EXPECT_EQ(image.size(), QSize(200, 150)) << glimra->log.toStdString();
        } else {
            ++saved;
            EXPECT_TRUE(waitFor([&] { return savedCount() >= saved; }, 8000)) << glimra->log.toStdString();
            saved = int(savedCount());
        }
    }
    ASSERT_TRUE(glimra->running()) << glimra->log.toStdString();
    glimra->signal(SIGTERM);
    ASSERT_TRUE(glimra->finished(5000)) << glimra->log.toStdString();
}

namespace {

void clearClipboard() {
    QProcess clear;
    clear.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-i"});
    clear.waitForStarted(3000);
    clear.write("before");
    clear.closeWriteChannel();
    clear.waitForFinished(3000);
}

void handOver(Glimra& first, const QString& url) {
    const qsizetype from = first.log.size();
    Glimra second(QStringList{url});
    ASSERT_TRUE(second.finished(5000)) << second.log.toStdString();
    // Arrived, so the next one comes after it.
    QString command = url.mid(9);
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('=')})
        if (const qsizetype at = command.indexOf(stop); at >= 0) command.truncate(at);
    ASSERT_TRUE(waitFor(
        [&] { return first.log.indexOf(QStringLiteral("URL command \"") + command, from) >= 0; }, 5000))
        << first.log.toStdString();
}

bool storedSetting(const char* key, qint64 expected) {
    return waitFor(
        [&] {
            UserDefaults defaults(defaultsPath());
            return defaults.hasObject(QLatin1String(key)) && defaults.integer(QLatin1String(key)) == expected;
        },
        5000);
}

} // namespace

// Links that ask the user something, handed over while a link's area selection is open. The
// selection ends as the user drags it, and its image is on the clipboard at once; then the
// questions come, one at a time, each answered by a click on its Ok; the Open Image panel comes
// last, on top, and takes what is typed. Nothing asked for is lost.
TEST(HandOver, DialogsAskedForDuringASelectionComeAfterItOneAtATime) {
    setUpUser();
    ASSERT_TRUE(saveHandedPicture());
    PictureWindow picture(QRect(300, 200, 400, 300), false);
    picture.show();
    ASSERT_TRUE(waitFor([&] { return picture.isVisible(); }));
    spin(300);
    Glimra first;
    ASSERT_TRUE(first.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << first.log.toStdString();
    clearClipboard();
    ASSERT_NO_FATAL_FAILURE(handOver(first, QStringLiteral("glimra://grab/area?then=copy")));
    ASSERT_TRUE(waitFor(overlayShown, 10000)) << first.log.toStdString();
    for (const char* url :
         {"glimra://settings/library/enable", "glimra://settings/library/limit=500", "glimra://load/file"})
        ASSERT_NO_FATAL_FAILURE(handOver(first, QString::fromLatin1(url)));
    drag({320, 220}, {520, 370});
    // No question answered yet: the capture is done all the same.
    const QImage image = clipboardPngImage(5000);
    EXPECT_EQ(image.size(), QSize(200, 150)) << first.log.toStdString();
    EXPECT_FALSE(overlayShown());

    const struct {
        const char* key;
        qint64 value;
    } questions[] = {{"libEnabled", 1}, {"libLimit", 500}};
    for (const auto& q : questions) {
        SCOPED_TRACE(q.key);
        QString dialog;
        ASSERT_TRUE(waitFor([&] { return !(dialog = dialogWindow(first)).isEmpty(); }, 10000))
            << first.log.toStdString();
        // Let it settle, then look: one question, and no panel beside it.
        spin(500);
        EXPECT_EQ(dialogWindows(first).size(), 1);
        EXPECT_TRUE(windowsTitled(first, QStringLiteral("Open Image")).isEmpty());
        QList<DialogButton> buttons;
        ASSERT_TRUE(waitFor([&] { return (buttons = dialogButtons(dialog)).size() == 2; }, 3000))
            << buttons.size() << " buttons found";
        const auto ok =
            std::find_if(buttons.begin(), buttons.end(), [](const DialogButton& b) { return b.isDefault; });
        ASSERT_NE(ok, buttons.end());
        click(ok->centre);
        EXPECT_TRUE(storedSetting(q.key, q.value)) << first.log.toStdString();
        EXPECT_TRUE(waitFor([&] { return windowSize(dialog).isEmpty(); }, 5000)) << "the question stayed";
    }

    QString panel;
    ASSERT_TRUE(waitFor(
        [&] { return !(panel = windowsTitled(first, QStringLiteral("Open Image")).value(0)).isEmpty(); },
        10000))
        << first.log.toStdString();
    EXPECT_TRUE(dialogWindows(first).isEmpty());
    // The dialog fills its folder view first; typed before that, keys can go astray.
    spin(800);
    xdo({"windowactivate", "--sync", panel});
    xdo({"type", "--delay", "20", sandbox() + QStringLiteral("/home/handed.png")});
    spin(300);
    xdo({"key", "Return"});
    EXPECT_TRUE(first.saw(QStringLiteral("NOTE: screenshot 64x48"), 8000)) << first.log.toStdString();
    ASSERT_TRUE(first.running()) << first.log.toStdString();
    first.signal(SIGTERM);
    ASSERT_TRUE(first.finished(5000)) << first.log.toStdString();
}

namespace {

QString savedFolder() {
    const QString folder = sandbox() + QStringLiteral("/Screenshots");
    QDir().mkpath(folder);
    return folder;
}

int savedShots() {
    return int(QDir(savedFolder()).entryList({QStringLiteral("*.png")}, QDir::Files).size());
}

} // namespace

// One hand-over carries a bounded number of commands, whether a later copy hands them over or
// the first copy starts with them: the first ones are carried out, the rest are left out and the
// user is told. A quit asked for while the commands run (a logout's SIGTERM) ends the app at once:
// no capture still waiting in line is taken.
TEST(HandOver, ManyLinksAtOnceAreBoundedAndAQuitStopsTheRest) {
    NoticeDaemon notices;
    ASSERT_TRUE(notices.ready());
    setUpUser();
    {
        Settings& s = Settings::shared();
        s.setDefaultFolderURL(savedFolder());
        s.setAfterGrabShow(false);
        s.setNotificationType(QStringLiteral("system"));
        UserDefaults::standard().synchronize();
    }
    const QStringList many(30, QStringLiteral("glimra://grab/fullscreen?then=save"));
    const struct {
        const char* what;
        bool ownArguments;
    } cases[] = {{"handed over by a later copy", false}, {"the first copy's own arguments", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& f : QDir(savedFolder()).entryList(QDir::Files))
            QFile::remove(savedFolder() + QLatin1Char('/') + f);
        const qsizetype told = notices.notices().size();
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", notices.address.toUtf8());
        auto first = std::make_unique<Glimra>(c.ownArguments ? many : QStringList());
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        ASSERT_TRUE(first->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << first->log.toStdString();
        if (!c.ownArguments) {
            Glimra second(many);
            ASSERT_TRUE(second.finished(5000)) << second.log.toStdString();
            EXPECT_EQ(second.process.exitCode(), 0);
        }
        EXPECT_TRUE(waitFor([] { return savedShots() >= 20; }, 30000)) << first->log.toStdString();
        // Whatever more would come has had its time.
        spin(1500);
        EXPECT_EQ(savedShots(), 20);
        EXPECT_TRUE(notices.shown(QStringLiteral("first 20 of the 30")));
        EXPECT_EQ(notices.notices().size(), told + 1) << notices.history().toStdString();

        // A quit once the next hand-over's first capture is taken.
        const qsizetype from = first->log.size();
        {
            Glimra second(QStringList(20, QStringLiteral("glimra://grab/fullscreen?then=save")));
            ASSERT_TRUE(second.finished(5000)) << second.log.toStdString();
        }
        const QString shot = QStringLiteral("NOTE: screenshot 1920x1080");
        ASSERT_TRUE(waitFor([&] { return first->log.indexOf(shot, from) >= 0; }, 10000))
            << first->log.toStdString();
        first->signal(SIGTERM);
        const qsizetype taken = first->log.mid(from).count(shot);
        ASSERT_TRUE(first->finished(5000)) << first->log.toStdString();
        EXPECT_EQ(first->process.exitCode(), 0);
        // The one under way when the signal came (and one the log had not shown yet) may still
        // finish; none starts after it.
        EXPECT_LE(first->log.mid(from).count(shot), taken + 2) << first->log.mid(from).toStdString();
    }
}
