// Requests that meet a capture still waiting on the user, in a running glimra: hotkeys pressed
// in quick succession, links handed over while a selection is open, a dialog of the app on the
// screen. The capture the user is in finishes as they choose, the later request runs after it or
// is turned away, and nothing keeps the keyboard or the pointer.
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "platform/UserDefaults.h"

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
#include <QScrollBar>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

#include <sys/types.h>

using namespace glimra;
using namespace glimra::test;

namespace {

using Glimra = GlimraProcess;

QString screenshotFolder() {
    const QString folder = sandbox() + QStringLiteral("/Screenshots");
    QDir().mkpath(folder);
    return folder;
}

// Every capture is saved, no editor opens, and no first-time hints come in the way.
void saveWithoutEditor() {
    Settings& s = Settings::shared();
    s.setDefaultFolderURL(screenshotFolder());
    s.setAfterGrabSave(true);
    s.setAfterGrabCopy(false);
    s.setAfterGrabShow(false);
    s.setAreaCaptureMode(QStringLiteral("editor"));
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    s.setEverScrollingCapture(true);
    UserDefaults::standard().synchronize();
}

std::unique_ptr<Glimra> startGlimra() {
    auto g = std::make_unique<Glimra>();
    EXPECT_TRUE(g->started);
    EXPECT_TRUE(g->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << g->log.toStdString();
    return g;
}

QStringList savedFiles() {
    return QDir(screenshotFolder()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
}

// The selection tool's windows now on the screen (one per running tool on this one screen).
QStringList overlays(bool readyOnly = false) {
    QByteArray ids;
    run(QStringLiteral("xdotool"),
        {"search", "--onlyvisible", "--name",
         readyOnly ? QStringLiteral("^glimra-screencapture ready$")
                   : QStringLiteral("^glimra-screencapture")},
        &ids);
    QStringList out;
    for (const QByteArray& id : ids.split('\n'))
        if (!id.trimmed().isEmpty()) out << QString::fromLatin1(id.trimmed());
    return out;
}

// The process ids of the tools that show these windows.
QStringList toolPids(const QStringList& windows) {
    QStringList pids;
    for (const QString& id : windows) {
        QByteArray pid;
        run(QStringLiteral("xdotool"), {"getwindowpid", id}, &pid);
        if (!pid.trimmed().isEmpty()) pids << QString::fromLatin1(pid.trimmed());
    }
    return pids;
}

// Ends selection tools a case left behind, by their process ids, so that the next case starts
// on a free screen. True when there were none.
bool closeLeftOverlays() {
    const QStringList left = overlays();
    for (const QString& id : left) {
        QByteArray pid;
        run(QStringLiteral("xdotool"), {"getwindowpid", id}, &pid);
        if (const int p = pid.trimmed().toInt(); p > 0) ::kill(pid_t(p), SIGTERM);
    }
    waitFor([] { return overlays().isEmpty(); }, 5000);
    return left.isEmpty();
}

// Whether another client can take the keyboard and the pointer now.
bool inputIsFree() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* keyboard = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    auto* pointer =
        xcb_grab_pointer_reply(c,
                               xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                               nullptr);
    const bool free = keyboard && keyboard->status == XCB_GRAB_STATUS_SUCCESS && pointer &&
                      pointer->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(keyboard);
    std::free(pointer);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_disconnect(c);
    return free;
}

// A second copy hands its link to the running one and leaves.
void handOver(const QString& url) {
    Glimra second(QStringList{url});
    ASSERT_TRUE(second.started);
    ASSERT_TRUE(second.finished(5000)) << second.log.toStdString();
}

const QRect pictureArea(300, 200, 400, 300);
void dragArea() {
    drag({320, 220}, {520, 370});
}

// After a case: the app is alive, no tool is left on the screen, nothing holds the input.
void expectSettled(Glimra& g) {
    EXPECT_TRUE(g.running()) << g.log.toStdString();
    EXPECT_TRUE(closeLeftOverlays()) << "a selection was still open\n" << g.log.toStdString();
    EXPECT_TRUE(waitFor(inputIsFree, 5000)) << "the keyboard or the pointer is still held";
}

} // namespace

// A link handed over while the area hotkey's selection is open: the area the user drags is saved
// at once, and the link's capture is turned away without a second selection, a capture of the
// selection's screen or a note that the user selected nothing.
TEST(CaptureOverlap, ALinkDuringAnAreaSelectionLeavesItToFinish) {
    saveWithoutEditor();
    PictureWindow picture(pictureArea, false);
    picture.show();
    ASSERT_TRUE(waitFor([&] { return picture.isVisible(); }));
    spin(300);
    auto glimra = startGlimra();
    for (const char* url : {"glimra://grab/scrolling", "glimra://ocr", "glimra://grab/window",
                            "glimra://grab/fullscreen", "glimra://grab/area", "glimra://grab/append"}) {
        SCOPED_TRACE(url);
        const qsizetype before = savedFiles().size();
        const qsizetype logFrom = glimra->log.size();
        xdo({"key", "shift+ctrl+2"});
        ASSERT_TRUE(waitFor([] { return !overlays(true).isEmpty(); }, 10000)) << glimra->log.toStdString();
        handOver(QString::fromLatin1(url));
        const QString command = QString::fromLatin1(url).mid(9);
        ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: URL command \"") + command + QLatin1Char('"')))
            << glimra->log.toStdString();
        dragArea();
        const bool saved = waitFor([&] { return savedFiles().size() > before; }, 5000);
        EXPECT_TRUE(saved) << "the dragged area was not saved\n" << glimra->log.mid(logFrom).toStdString();
        spin(500);
        const QStringList files = savedFiles();
        EXPECT_EQ(files.size(), before + 1) << glimra->log.mid(logFrom).toStdString();
        if (saved) {
            const QImage image(screenshotFolder() + QLatin1Char('/') + files.last());
            EXPECT_EQ(image.size(), QSize(200, 150));
        }
        EXPECT_FALSE(glimra->log.mid(logFrom).contains(QStringLiteral("OOPS")))
            << glimra->log.mid(logFrom).toStdString();
        expectSettled(*glimra);
    }
}

namespace {

// A line of large dark text on white, for the text recognition's selection.
std::unique_ptr<QLabel> textScene() {
    auto words = std::make_unique<QLabel>(QStringLiteral("Overlapping request 2026"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(30);
    words->setFont(font);
    words->setStyleSheet(QStringLiteral("background: white; color: black; padding: 20px;"));
    words->setWindowFlags(Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                          Qt::WindowStaysOnTopHint);
    words->setGeometry(300, 650, 600, 100);
    return words;
}

QByteArray clipboardText() {
    QProcess p;
    p.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "UTF8_STRING", "-o"});
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, 3000)) {
        p.kill();
        p.waitForFinished();
    }
    return p.readAllStandardOutput();
}

void setClipboardText(const QByteArray& text) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-i"});
    p.waitForStarted(3000);
    p.write(text);
    p.closeWriteChannel();
    p.waitForFinished(3000);
}

} // namespace

// Links handed over while a selection of text recognition or of a scrolling capture is open are
// turned away the same way: no second selection over the first, no capture of its screen. The
// open selection ends as the user ends it: text recognised, or cancelled with Escape.
TEST(CaptureOverlap, ALinkDuringATextOrScrollingSelectionIsTurnedAway) {
    saveWithoutEditor();
    PictureWindow picture(pictureArea, false);
    const auto words = textScene();
    picture.show();
    words->show();
    ASSERT_TRUE(waitFor([&] { return picture.isVisible() && words->isVisible(); }));
    spin(300);
    auto glimra = startGlimra();
    struct Round {
        const char* open;
        const char* during;
    };
    const Round rounds[] = {
        {"glimra://ocr", "glimra://grab/fullscreen"}, {"glimra://ocr", "glimra://grab/area"},
        {"glimra://ocr", "glimra://grab/scrolling"},  {"glimra://grab/scrolling", "glimra://grab/area"},
        {"glimra://grab/scrolling", "glimra://ocr"},  {"glimra://grab/scrolling", "glimra://grab/fullscreen"},
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(std::string(r.open) + " then " + r.during);
        const bool recognises = QByteArray(r.open) == "glimra://ocr";
        const qsizetype logFrom = glimra->log.size();
        setClipboardText("before");
        handOver(QString::fromLatin1(r.open));
        ASSERT_TRUE(waitFor([] { return !overlays(true).isEmpty(); }, 10000)) << glimra->log.toStdString();
        handOver(QString::fromLatin1(r.during));
        const QString command = QString::fromLatin1(r.during).mid(9);
        ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: URL command \"") + command + QLatin1Char('"')))
            << glimra->log.toStdString();
        if (recognises) {
            drag({305, 655}, {895, 745});
            EXPECT_TRUE(waitFor([] { return clipboardText().contains("2026"); }, 20000))
                << "the selected text was not copied\n"
                << glimra->log.mid(logFrom).toStdString();
        } else {
            xdo({"key", "Escape"});
            EXPECT_TRUE(waitFor([] { return overlays().isEmpty(); }, 5000))
                << "a selection is still open after Escape\n"
                << glimra->log.mid(logFrom).toStdString();
        }
        spin(500);
        EXPECT_TRUE(savedFiles().isEmpty()) << glimra->log.mid(logFrom).toStdString();
        EXPECT_FALSE(glimra->log.mid(logFrom).contains(QStringLiteral("OOPS")))
            << glimra->log.mid(logFrom).toStdString();
        expectSettled(*glimra);
        for (const QString& f : savedFiles())
            QFile::remove(screenshotFolder() + QLatin1Char('/') + f);
    }
}

// Hotkeys pressed one right after the other, before the first one's selection is up. A capture
// that needs no selection runs each time; one that meets a selection is turned away, and never
// opens a selection of its own once the user has finished the first.
TEST(CaptureOverlap, HotkeysInQuickSuccession) {
    saveWithoutEditor();
    PictureWindow picture(pictureArea, false);
    picture.show();
    ASSERT_TRUE(waitFor([&] { return picture.isVisible(); }));
    spin(300);
    auto glimra = startGlimra();
    struct Round {
        QStringList keys;
        // Milliseconds between the keys. A key let go and pressed again within the same
        // millisecond is what auto-repeat sends, and counts as held: two presses that must both
        // count are sent apart.
        const char* delay;
        bool selects; // the first opens a selection: the area is dragged
        QList<QSize> saved;
    };
    const QSize area(200, 150), screen(1920, 1080);
    const Round rounds[] = {
        // At once, so that both presses come in one read while the app starts the tool.
        {{"shift+ctrl+2", "shift+ctrl+2"}, "0", true, {area}},
        {{"shift+ctrl+2", "ctrl+alt+super+o"}, "0", true, {area}},
        {{"shift+ctrl+2", "shift+ctrl+1"}, "0", true, {area}},
        {{"shift+ctrl+1", "shift+ctrl+1"}, "10", false, {screen, screen}},
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.keys.join(QLatin1Char(' ')).toStdString());
        for (const QString& f : savedFiles())
            QFile::remove(screenshotFolder() + QLatin1Char('/') + f);
        const qsizetype logFrom = glimra->log.size();
        xdo(QStringList{"key", "--delay", QString::fromLatin1(r.delay)} + r.keys);
        if (r.selects) {
            ASSERT_TRUE(waitFor([] { return !overlays(true).isEmpty(); }, 10000))
                << glimra->log.toStdString();
            dragArea();
        }
        waitFor([&] { return savedFiles().size() >= r.saved.size(); }, 5000);
        // Whatever the second key would still do has had its time.
        spin(1500);
        QList<QSize> sizes;
        for (const QString& f : savedFiles())
            sizes << QImage(screenshotFolder() + QLatin1Char('/') + f).size();
        EXPECT_EQ(sizes, r.saved) << glimra->log.mid(logFrom).toStdString();
        EXPECT_FALSE(glimra->log.mid(logFrom).contains(QStringLiteral("OOPS")))
            << glimra->log.mid(logFrom).toStdString();
        expectSettled(*glimra);
    }
}

// A dialog of the app on the screen (an alert, a question, the file chooser) leaves the hotkeys
// working: the area hotkey's capture is saved while it waits, the dialog still answers after it,
// and nothing holds the input once it is answered.
TEST(CaptureOverlap, ADialogOfTheAppLeavesTheHotkeysWorking) {
    saveWithoutEditor();
    // The first scrolling capture explains itself in an alert first.
    Settings::shared().setEverScrollingCapture(false);
    UserDefaults::standard().synchronize();
    PictureWindow picture(pictureArea, false);
    picture.show();
    ASSERT_TRUE(waitFor([&] { return picture.isVisible(); }));
    spin(300);
    auto glimra = startGlimra();
    struct Round {
        const char* url;
        std::function<QString(const Glimra&)> dialog;
        const char* answer;
        // The answer starts a selection of its own (the scrolling capture), ended with Escape.
        bool thenSelects;
    };
    const Round rounds[] = {
        {"glimra://grab/scrolling", dialogWindow, "Return", true},
        {"glimra://settings/library/enable", dialogWindow, "Escape", false},
        {"glimra://load/file",
         [](const Glimra& g) {
             const QStringList found = windowsTitled(g, QStringLiteral("Open Image"));
             return found.isEmpty() ? QString() : found.first();
         },
         "Escape", false},
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.url);
        for (const QString& f : savedFiles())
            QFile::remove(screenshotFolder() + QLatin1Char('/') + f);
        const qsizetype logFrom = glimra->log.size();
        handOver(QString::fromLatin1(r.url));
        QString dialog;
        ASSERT_TRUE(waitFor([&] { return !(dialog = r.dialog(*glimra)).isEmpty(); }, 10000))
            << glimra->log.mid(logFrom).toStdString();
        xdo({"key", "shift+ctrl+2"});
        ASSERT_TRUE(waitFor([] { return !overlays(true).isEmpty(); }, 10000))
            << glimra->log.mid(logFrom).toStdString();
        dragArea();
        EXPECT_TRUE(waitFor([] { return savedFiles().size() == 1; }, 5000))
            << "the dragged area was not saved\n"
            << glimra->log.mid(logFrom).toStdString();
        ASSERT_TRUE(waitFor([] { return overlays().isEmpty(); }, 5000))
            << glimra->log.mid(logFrom).toStdString();
        // The dialog waited meanwhile, and answers now.
        ASSERT_FALSE(windowSize(dialog).isEmpty()) << "the dialog is gone";
        xdo({"windowactivate", "--sync", dialog});
        xdo({"key", r.answer});
        EXPECT_TRUE(waitFor([&] { return r.dialog(*glimra).isEmpty(); }, 5000))
            << "the dialog did not close\n"
            << glimra->log.mid(logFrom).toStdString();
        if (r.thenSelects) {
            EXPECT_TRUE(waitFor([] { return !overlays(true).isEmpty(); }, 10000))
                << glimra->log.mid(logFrom).toStdString();
            xdo({"key", "Escape"});
            EXPECT_TRUE(waitFor([] { return overlays().isEmpty(); }, 5000));
        }
        expectSettled(*glimra);
        // And the next capture runs as always.
        xdo({"key", "shift+ctrl+1"});
        EXPECT_TRUE(waitFor([] { return savedFiles().size() == 2; }, 5000))
            << glimra->log.mid(logFrom).toStdString();
        EXPECT_FALSE(glimra->log.mid(logFrom).contains(QStringLiteral("OOPS")))
            << glimra->log.mid(logFrom).toStdString();
    }
}

// The user ends the selection (Escape, or the drag's release) just as a link arrives. The ended
// capture is as the user chose it; the link is turned away or runs after it (its own selection
// then works and is ended here); the app stays, nothing holds the input, and the next capture
// works.
TEST(CaptureOverlap, ASelectionEndedAsALinkArrives) {
    saveWithoutEditor();
    PictureWindow picture(pictureArea, false);
    picture.show();
    ASSERT_TRUE(waitFor([&] { return picture.isVisible(); }));
    spin(300);
    auto glimra = startGlimra();
    struct Round {
        const char* url;
        bool dragged; // else Escape
        bool selects; // the link's capture opens a selection of its own
    };
    const Round rounds[] = {
        {"glimra://grab/area", false, true},
        {"glimra://grab/scrolling", true, true},
        {"glimra://ocr", true, true},
        {"glimra://grab/fullscreen", false, false},
    };
    const QSize area(200, 150), screen(1920, 1080);
    for (const Round& r : rounds) {
        SCOPED_TRACE(std::string(r.url) + (r.dragged ? " with a drag" : " with Escape"));
        for (const QString& f : savedFiles())
            QFile::remove(screenshotFolder() + QLatin1Char('/') + f);
        const qsizetype logFrom = glimra->log.size();
        xdo({"key", "shift+ctrl+2"});
        QStringList first;
        ASSERT_TRUE(waitFor([&] { return !(first = toolPids(overlays(true))).isEmpty(); }, 10000))
            << glimra->log.toStdString();
        // The later copy takes a moment to start and hand over: the selection ends meanwhile.
        auto second = std::make_unique<Glimra>(QStringList{QString::fromLatin1(r.url)});
        ASSERT_TRUE(second->started);
        if (r.dragged)
            dragArea();
        else
            xdo({"key", "Escape"});
        ASSERT_TRUE(second->finished(5000)) << second->log.toStdString();
        const QString command = QStringLiteral("NOTE: URL command \"") + QString::fromLatin1(r.url).mid(9);
        ASSERT_TRUE(glimra->saw(command)) << glimra->log.mid(logFrom).toStdString();
        const auto turnedAway = [&] {
            const QString afterLink = glimra->log.mid(glimra->log.indexOf(command, logFrom));
            return afterLink.contains(QStringLiteral("already running")) ||
                   afterLink.contains(QStringLiteral("is still running"));
        };
        // The link's own selection: a tool other than the first one (window ids come back once
        // a tool has gone, process ids do not).
        const auto linkSelection = [&] {
            for (const QString& pid : toolPids(overlays(true)))
                if (!first.contains(pid)) return pid;
            return QString();
        };
        const auto ran = [&] {
            return r.selects ? !linkSelection().isEmpty()
                             : glimra->log.indexOf(QStringLiteral("NOTE: screenshot 1920x1080"),
                                                   glimra->log.indexOf(command, logFrom)) >= 0;
        };
        ASSERT_TRUE(waitFor([&] { return turnedAway() || ran(); }, 10000))
            << "the link was neither turned away nor carried out\n"
            << glimra->log.mid(logFrom).toStdString();
        const bool refused = turnedAway();
        if (r.selects && !refused) {
            xdo({"key", "Escape"});
            EXPECT_TRUE(waitFor([] { return overlays().isEmpty(); }, 5000));
        }
        QList<QSize> expected;
        if (r.dragged) expected << area;
        if (!r.selects && !refused) expected << screen;
        waitFor([&] { return savedFiles().size() >= expected.size(); }, 5000);
        spin(300);
        QList<QSize> sizes;
        for (const QString& f : savedFiles())
            sizes << QImage(screenshotFolder() + QLatin1Char('/') + f).size();
        std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
        EXPECT_EQ(sizes, expected) << glimra->log.mid(logFrom).toStdString();
        expectSettled(*glimra);
    }
    // Each round began with a capture that worked; so does the one after the last.
    for (const QString& f : savedFiles())
        QFile::remove(screenshotFolder() + QLatin1Char('/') + f);
    xdo({"key", "shift+ctrl+2"});
    ASSERT_TRUE(waitFor([] { return !overlays(true).isEmpty(); }, 10000)) << glimra->log.toStdString();
    dragArea();
    EXPECT_TRUE(waitFor([] { return savedFiles().size() == 1; }, 5000)) << glimra->log.toStdString();
    expectSettled(*glimra);
}

// Asked to quit while a selection is open (the session ends, the user quits from a terminal),
// the app leaves at once and takes its selection with it: no tool is left holding the input.
TEST(CaptureOverlap, QuittingDuringASelectionLeavesNothingBehind) {
    saveWithoutEditor();
    auto glimra = startGlimra();
    for (const char* open : {"hotkey", "glimra://grab/scrolling"}) {
        SCOPED_TRACE(open);
        if (!glimra->running()) glimra = startGlimra();
        if (QByteArray(open) == "hotkey")
            xdo({"key", "shift+ctrl+2"});
        else
            handOver(QString::fromLatin1(open));
        ASSERT_TRUE(waitFor([] { return !overlays(true).isEmpty(); }, 10000)) << glimra->log.toStdString();
        glimra->signal(SIGTERM);
        EXPECT_TRUE(glimra->finished(5000)) << glimra->log.toStdString();
        EXPECT_EQ(glimra->process.exitStatus(), QProcess::NormalExit);
        EXPECT_TRUE(waitFor([] { return overlays().isEmpty(); }, 5000)) << "the selection outlived the app";
        closeLeftOverlays();
        EXPECT_TRUE(waitFor(inputIsFree, 5000)) << "the keyboard or the pointer is still held";
    }
}

// A delayed capture that comes due while the user is still selecting an area is not lost: it is
// taken once the selection is over, of the screen without the selection on it.
TEST(CaptureOverlap, ADelayedCaptureDueDuringASelectionIsTakenAfterIt) {
    saveWithoutEditor();
    PictureWindow picture(pictureArea, false);
    picture.show();
    ASSERT_TRUE(waitFor([&] { return picture.isVisible(); }));
    spin(300);
    auto glimra = startGlimra();
    handOver(QStringLiteral("glimra://grab/delayed=1"));
    xdo({"key", "shift+ctrl+2"});
    ASSERT_TRUE(waitFor([] { return !overlays(true).isEmpty(); }, 10000)) << glimra->log.toStdString();
    // The delay runs out while the selection is open.
    spin(2000);
    EXPECT_TRUE(savedFiles().isEmpty());
    dragArea();
    EXPECT_TRUE(waitFor([] { return savedFiles().size() == 2; }, 5000)) << glimra->log.toStdString();
    QList<QSize> sizes;
    for (const QString& f : savedFiles())
        sizes << QImage(screenshotFolder() + QLatin1Char('/') + f).size();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, QList<QSize>({QSize(200, 150), QSize(1920, 1080)})) << glimra->log.toStdString();
    expectSettled(*glimra);
}

// Hotkeys pressed once the selection is up reach the selection, not the app: the area is still
// dragged and saved alone. Pressed while a scrolling capture scrolls, a hotkey stops it, as any
// key does, and its own capture is turned away rather than taken of the half-scrolled screen.
TEST(CaptureOverlap, HotkeysDuringASelectionOrAScroll) {
    saveWithoutEditor();
    PictureWindow picture(pictureArea, false);
    const QRect scrollArea(1000, 150, 240, 300);
    ScrollWindow scroller(scrollArea, scrollBlocks(240, 4000));
    picture.show();
    scroller.show();
    ASSERT_TRUE(waitFor([&] { return picture.isVisible() && scroller.isVisible(); }));
    spin(300);
    auto glimra = startGlimra();

    xdo({"key", "shift+ctrl+2"});
    ASSERT_TRUE(waitFor([] { return !overlays(true).isEmpty(); }, 10000)) << glimra->log.toStdString();
    xdo({"key", "shift+ctrl+1", "ctrl+alt+super+o", "shift+ctrl+2"});
    spin(300);
    EXPECT_EQ(overlays().size(), 1);
    dragArea();
    EXPECT_TRUE(waitFor([] { return savedFiles().size() == 1; }, 5000)) << glimra->log.toStdString();
    spin(500);
    ASSERT_EQ(savedFiles().size(), 1) << glimra->log.toStdString();
    EXPECT_EQ(QImage(screenshotFolder() + QLatin1Char('/') + savedFiles().first()).size(), QSize(200, 150));
    expectSettled(*glimra);

    for (const QString& f : savedFiles())
        QFile::remove(screenshotFolder() + QLatin1Char('/') + f);
    const qsizetype logFrom = glimra->log.size();
    handOver(QStringLiteral("glimra://grab/scrolling"));
    ASSERT_TRUE(waitFor([] { return !overlays(true).isEmpty(); }, 10000)) << glimra->log.toStdString();
    drag(scrollArea.topLeft() + QPoint(10, 10), scrollArea.topLeft() + QPoint(230, 290));
    // Scrolled a few times: the content has moved under the window.
    ASSERT_TRUE(waitFor([&] { return scroller.verticalScrollBar()->value() > 0; }, 5000))
        << glimra->log.mid(logFrom).toStdString();
    xdo({"key", "shift+ctrl+1"});
    EXPECT_TRUE(waitFor([] { return !savedFiles().isEmpty(); }, 10000))
        << glimra->log.mid(logFrom).toStdString();
    spin(1000);
    QList<QSize> sizes;
    for (const QString& f : savedFiles())
        sizes << QImage(screenshotFolder() + QLatin1Char('/') + f).size();
    // The stripes so far: the region's width, taller than the region, shorter than the content.
    ASSERT_EQ(sizes.size(), 1) << glimra->log.mid(logFrom).toStdString();
    EXPECT_EQ(sizes.first().width(), 220);
    EXPECT_GT(sizes.first().height(), 280);
    EXPECT_LT(sizes.first().height(), 4000);
    expectSettled(*glimra);
}

// A capture turned away because another waits on the user is not only written to the log: once
// the open one is over, a notice tells the user, one for the requests turned away meanwhile.
TEST(CaptureOverlap, ACaptureTurnedAwayIsToldInANotice) {
    NoticeDaemon notices;
    ASSERT_TRUE(notices.ready());
    saveWithoutEditor();
    Settings::shared().setNotificationType(QStringLiteral("system"));
    UserDefaults::standard().synchronize();
    PictureWindow picture(pictureArea, false);
    picture.show();
    ASSERT_TRUE(waitFor([&] { return picture.isVisible(); }));
    spin(300);
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", notices.address.toUtf8());
    auto glimra = startGlimra();
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    const auto turnedAway = [&] {
        int n = 0;
        for (const auto& [summary, body] : notices.notices())
            if (summary == QLatin1String("A capture was turned away")) ++n;
        return n;
    };
    const struct {
        QStringList urls;
    } rounds[] = {{{"glimra://grab/fullscreen"}}, {{"glimra://ocr", "glimra://grab/window"}}};
    int told = 0;
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.urls.join(QLatin1Char(' ')).toStdString());
        const qsizetype logFrom = glimra->log.size();
        xdo({"key", "shift+ctrl+2"});
        ASSERT_TRUE(waitFor([] { return !overlays(true).isEmpty(); }, 10000)) << glimra->log.toStdString();
        for (const QString& url : r.urls)
            handOver(url);
        ASSERT_TRUE(waitFor([&] {
            return glimra->log.mid(logFrom).count(QStringLiteral("already running")) == r.urls.size();
        })) << glimra->log.mid(logFrom).toStdString();
        dragArea();
        EXPECT_TRUE(waitFor([&] { return turnedAway() == told + 1; }, 5000))
            << notices.history().toStdString();
        told = turnedAway();
        EXPECT_TRUE(waitFor([] { return savedFiles().size() == 1; }, 5000))
            << glimra->log.mid(logFrom).toStdString();
        spin(500);
        EXPECT_EQ(turnedAway(), told);
        for (const QString& f : savedFiles())
            QFile::remove(screenshotFolder() + QLatin1Char('/') + f);
        expectSettled(*glimra);
    }
}
