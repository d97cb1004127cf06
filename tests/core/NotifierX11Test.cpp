// The "system" notices against a real notification daemon (dunst) on a private session bus,
// and the fallback when no daemon answers.
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/CompositorWatch.h"
#include "platform/DesktopNotifications.h"
#include "platform/XcbConnect.h"
#include "platform/XcbReply.h"
#include "ui/MainWindowController.h"

#include "capture/X11Fixtures.h"
#include "support/BackingWindow.h"
#include "support/Clipping.h"
#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace glimra;
using glimra::test::waitFor;

namespace {

// A session bus of the test's own: the constructor writes a config, starts dbus-daemon and
// connects to the address it prints. A notification daemon joins only when startDunst is called,
// so the same class serves tests with and without one. If the setup stops early, bus stays null,
// which is why each test first asserts that it is set and connected.
class PrivateBus {
public:
    PrivateBus() {
        // A bus without service activation, so no notification daemon starts by itself.
        const QString config = glimra::test::sandbox() + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        // The policy lets any client own any name and send to any destination, which dunst needs
        // to claim its service name. The tmpdir address makes the daemon create its socket in the
        // sandbox directory.
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=" +
                   QFile::encodeName(glimra::test::sandbox()) +
                   "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        daemon.setProgram(QStringLiteral("dbus-daemon"));
        // With --nofork the daemon stays the direct child of this process, so terminate() in the
        // destructor reaches it. It prints its address on standard output, file descriptor 1.
        daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                             QStringLiteral("--print-address=1")});
        daemon.start();
        if (!daemon.waitForStarted(5000)) return;
        // Waits for a complete line, because readLine would also return part of one.
        waitFor([&] { return daemon.canReadLine(); }, 5000);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        // A named private connection, kept apart from the process's usual session bus. The
        // destructor must use the same name to close it.
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("glimra-test-bus")));
    }
    // Takes things down in the reverse order of their use: first dunst, which is a client of the
    // bus, then our own connection, then the bus daemon.
    ~PrivateBus() {
        if (dunst.state() != QProcess::NotRunning) {
            dunst.terminate();
            dunst.waitForFinished(3000);
        }
        // Qt closes a named connection only when no QDBusConnection object refers to it, so ours
        // is dropped first. Tests declare their Notices after the bus, so that the sender built on
        // the connection is destroyed before this point.
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("glimra-test-bus"));
        daemon.terminate();
        daemon.waitForFinished(3000);
    }
    // Starts dunst on this bus and returns true once it can take notices. It needs the rest of the
    // environment, such as the display, so only the bus address is replaced.
    bool startDunst() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        dunst.setProcessEnvironment(env);
        dunst.setProgram(QStringLiteral("dunst"));
        dunst.start();
        if (!dunst.waitForStarted(5000)) return false;
        // A started process is not yet a ready one. Notices sent before dunst owns the service
        // name would find nobody, so the wait is for the name. A failed query counts as not
        // registered.
        return waitFor(
            [&] {
                return bus->interface()
                    ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                    .value();
            },
            5000);
    }
    // Runs one dunstctl command on the private bus and returns its output without the final
    // newline, so a count can be compared with "2". The result is empty when the command prints
    // nothing or cannot start, and callers that wait for an answer simply ask again.
    QString dunstctl(const QStringList& args) {
        QProcess ctl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        ctl.setProcessEnvironment(env);
        ctl.start(QStringLiteral("dunstctl"), args);
        waitFor([&] { return ctl.state() == QProcess::NotRunning; }, 5000);
        return QString::fromUtf8(ctl.readAllStandardOutput()).trimmed();
    }

    QProcess daemon;
    QProcess dunst;
    QString address;
    // A pointer because the connection can be made only once the address is known. Null means that
    // the setup failed.
    std::unique_ptr<QDBusConnection> bus;
};

// Time that moves only when the test says so.
class StepClock final : public NoticeClock {
public:
    double now() const override { return t; }
    int after(double seconds, std::function<void()> body) override {
        // The due time is absolute, counted from where the clock stands now, which inside a
        // running body is that body's own due time.
        timers[++last] = {t + seconds, std::move(body)};
        return last;
    }
    void cancel(int handle) override { timers.erase(handle); }
    // Runs, in time order, what falls due within `seconds`.
    void advance(double seconds) {
        const double end = t + seconds;
        // The end is fixed, but the earliest timer is looked up anew on each turn, so timers set
        // by a body also run if they fall due in time. After a notice of 3.0 s, advance(3.21) runs
        // the hide at 3.0 and then the end of its fade at 3.2.
        while (!timers.empty()) {
            auto next = std::min_element(timers.begin(), timers.end(),
                                         [](auto& a, auto& b) { return a.second.first < b.second.first; });
            if (next->second.first > end) break;
            t = next->second.first;
            // Moves the body out and removes its entry first, since the body may cancel or set
            // timers and so change the map under the iterator.
            auto body = std::move(next->second.second);
            timers.erase(next);
            body();
        }
        // Time moves the whole step even when the last timer was earlier or there was none.
        t = end;
    }
    double t = 1.7e9;
    int last = 0;
    std::map<int, std::pair<double, std::function<void()>>> timers;
};

// A notifier with a hand-moved clock that sends its system notices over the given bus. The bus
// must outlive it.
struct Notices {
    MainWindowController editor;
    // Must be declared before the notifier: members are initialised in this order, and the
    // notifier takes ownership of this clock. The raw pointer remains only to move the time.
    StepClock* clock = new StepClock;
    Notifier notifier{std::unique_ptr<NoticeClock>(clock)};
    explicit Notices(PrivateBus& bus) {
        // The view is still needed in system mode, as the fallback shows the notice in the custom
        // window.
        notifier.noticeViewSource = [this]() -> QWidget* { return editor.viewNotification; };
        notifier.useDesktop(std::make_unique<DesktopNotifications>(*bus.bus));
    }
    // Tells whether the notifier's own window is up, which in system mode happens only on the
    // fallback. The window may not exist yet, so the pointer is checked first.
    bool customVisible() const { return notifier.winNotifier && notifier.winNotifier->isVisible(); }
};

} // namespace

TEST(NotifierSystem, DaemonShowsTheNoticeAndAClickRunsTheLatestAction) {
    PrivateBus bus;
    ASSERT_TRUE(bus.bus && bus.bus->isConnected());
    ASSERT_TRUE(bus.startDunst());
    Settings::shared().setNotificationType(QStringLiteral("system"));
    Notices n(bus);
    int first = 0;
    n.notifier.notify(QStringLiteral("Saved"), QStringLiteral("Click to open in Files"), std::nullopt,
                      std::nullopt, std::nullopt, [&] { ++first; });
    // The warning brings no action of its own, so the one stored by notify stays the latest.
    n.notifier.warn(QStringLiteral("Careful"), QStringLiteral("A warning after the notice"));
    ASSERT_TRUE(waitFor(
        [&] {
            // Both notices must be up at the same time. Sending does not wait for the daemon, so
            // the count is polled.
            return bus.dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}) == "2";
        },
        5000))
        << bus.dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).toStdString();
    // With the daemon answering, neither the custom window nor a fallback event may appear.
    EXPECT_FALSE(n.customVisible());
    EXPECT_EQ(test::countEvents(QStringLiteral("alert-fallback")), 0);
    // Clicking the top notification (the warning) runs the notice's action.
    bus.dunstctl({QStringLiteral("action"), QStringLiteral("0")});
    // The click travels from dunstctl to dunst and comes back over the bus as a signal, so the
    // result is waited for. Equality with 1 also catches an action that runs twice before the
    // check.
    EXPECT_TRUE(waitFor([&] { return first == 1; }, 5000));
}

TEST(NotifierSystem, WithoutADaemonTheNoticeFallsBack) {
    PrivateBus bus;
    ASSERT_TRUE(bus.bus && bus.bus->isConnected());
    Settings::shared().setNotificationType(QStringLiteral("system"));
    Notices n(bus);
    // The button and the 60 s belong to the caller's notice; the checks below show which parts
    // survive the fallback.
    n.notifier.notify(QStringLiteral("Saved"), QStringLiteral("Click to open"), std::nullopt,
                      QStringLiteral("Open"), 60.0);
    // The bus is alive but nobody owns the notification name, and the notifier learns this only
    // from the failed call, so its window comes with a delay.
    ASSERT_TRUE(waitFor([&] { return n.customVisible(); }, 5000));
    EXPECT_EQ(
        n.notifier.customMessage->text(),
        QStringLiteral("Click to open\n\nP.S. Glimra doesn't have permission to show System Notifications"));
    EXPECT_EQ(test::countEvents(QStringLiteral("alert-fallback")), 1);
    const auto last = Telemetry::shared().events().last().toMap();
    EXPECT_EQ(last.value(QStringLiteral("title")).toString(), QStringLiteral("Saved"));
    // 3.0 s and the fade, not the caller's 60 s.
    n.clock->advance(3.21);
    EXPECT_FALSE(n.customVisible());

    n.notifier.hideNow();
    n.notifier.warn(QStringLiteral("Careful"), QStringLiteral("Plain message"));
    ASSERT_TRUE(waitFor([&] { return n.customVisible(); }, 5000));
    // The warning falls back with its text unchanged, without the added note about the permission.
    EXPECT_EQ(n.notifier.customMessage->text(), QStringLiteral("Plain message"));
    // One event per fallback: the first came from the notice, the second from this warning.
    EXPECT_EQ(test::countEvents(QStringLiteral("alert-fallback")), 2);
}

namespace {

// Whether another client could take the keyboard and the pointer now, as the hotkeys and the
// selection overlay must: a window that grabs them makes this fail.
bool inputFree() {
    // Uses a connection of its own, since the X server refuses a grab only when a different client
    // holds one. Through the application's connection its own grabs would not stand in the way.
    XcbDisplay x = xcbConnect();
    // Without a connection the answer is "not free", so a broken setup fails the test instead of
    // passing it.
    if (!x.c || !x.screen) return false;
    const xcb_window_t root = x.screen->root;
    XcbReply<xcb_grab_keyboard_reply_t> keyboard(xcb_grab_keyboard_reply(
        x.c, xcb_grab_keyboard(x.c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    XcbReply<xcb_grab_pointer_reply_t> pointer(xcb_grab_pointer_reply(
        x.c,
        xcb_grab_pointer(x.c, 0, root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                         XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr));
    // A missing reply counts as a refused grab. Both devices must be free, because a popup may
    // hold just one of them.
    const bool free = keyboard && keyboard->status == XCB_GRAB_STATUS_SUCCESS && pointer &&
                      pointer->status == XCB_GRAB_STATUS_SUCCESS;
    // Gives both devices back at once, or the clicks of the test that follow would go to this
    // client. Ungrabbing what was refused has no effect.
    xcb_ungrab_keyboard(x.c, XCB_CURRENT_TIME);
    xcb_ungrab_pointer(x.c, XCB_CURRENT_TIME);
    xcb_disconnect(x.c);
    return free;
}

// For top-level windows only: frameGeometry is in screen coordinates there, but relative to the
// parent for a child widget.
QPoint centreOf(const QWidget* w) {
    return w->frameGeometry().center();
}

} // namespace

TEST(NotifierPopover, TakesNeitherInputNorFocusAndClosesOnAPressElsewhereOrEscape) {
    QWidget other;
    other.setWindowTitle(QStringLiteral("other window"));
    other.setGeometry(100, 100, 500, 400);
    other.show();
    other.activateWindow();
    // The other window must hold the focus before the hint opens, otherwise the later check that
    // it kept the focus would prove nothing.
    ASSERT_TRUE(waitFor([&] { return other.isActiveWindow(); }, 3000));
    Notifier notifier;
    notifier.popover(&other, QString(), QStringLiteral("Click the image to start editing it"));
    QWidget* pop = notifier.popoverHelper;
    ASSERT_TRUE(pop);
    // isVisible turns true as soon as show was called. isExposed waits for the window system,
    // without which a click could go to whatever lay there before.
    ASSERT_TRUE(waitFor([&] { return pop->isVisible() && pop->windowHandle()->isExposed(); }, 3000));
    // The next checks are about things that must not happen, so a late grab or focus change gets
    // time to show itself.
    test::spin(200);
    EXPECT_TRUE(inputFree());
    EXPECT_TRUE(other.isActiveWindow());
    EXPECT_FALSE(pop->isActiveWindow());

    // A press on the hint itself keeps it; one anywhere else closes it, and that click
    // still reaches the window under it.
    test::click(centreOf(pop));
    test::spin(200);
    EXPECT_TRUE(pop->isVisible());
    // Lies clear of both the first window, which spans 100 to 600 by 100 to 500, and the hint, so
    // the click can only hit this one.
    QWidget below;
    below.setGeometry(1200, 600, 300, 200);
    int belowPresses = 0;
    // Counts the presses that reach a widget and returns false, so that the widget still handles
    // them as usual.
    struct Counter : QObject {
        int& n;
        explicit Counter(int& n) : n(n) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress) ++n;
            return false;
        }
    } counter(belowPresses);
    below.installEventFilter(&counter);
    below.show();
    ASSERT_TRUE(waitFor([&] { return below.windowHandle()->isExposed(); }, 3000));
    test::spin(100);
    const QPoint inBelow = below.geometry().center();
    test::click(inBelow);
    // Closing the hint and delivering the press are two separate effects of one click. Exactly one
    // press must arrive: none would mean the hint swallowed it.
    EXPECT_TRUE(waitFor([&] { return !pop->isVisible(); }, 2000));
    EXPECT_TRUE(waitFor([&] { return belowPresses == 1; }, 2000));

    // Outside our windows altogether (the bare desktop) it closes too.
    notifier.popover(&other, QString(), QStringLiteral("Again"));
    ASSERT_TRUE(waitFor([&] { return pop->isVisible(); }, 2000));
    test::spin(200);
    // Outside both test windows, the lower of which ends at 1500 by 800. No Qt widget gets this
    // press, so the hint has to learn of it in another way. The point needs a screen larger than
    // 1800 x 1000.
    test::click({1800, 1000});
    EXPECT_TRUE(waitFor([&] { return !pop->isVisible(); }, 2000));

    // Escape closes it once the user has given it the focus.
    notifier.popover(&other, QString(), QStringLiteral("Once more"));
    ASSERT_TRUE(waitFor([&] { return pop->isVisible(); }, 2000));
    test::spin(200);
    // The hint opens without the focus, and the key sent by xdo goes to the focused window, so a
    // click must activate it first.
    test::click(centreOf(pop));
    ASSERT_TRUE(waitFor([&] { return pop->isActiveWindow(); }, 3000));
    test::xdo({"key", "Escape"});
    EXPECT_TRUE(waitFor([&] { return !pop->isVisible(); }, 2000));
}

TEST(NotifierShape, WithoutACompositorTheNoticeIsCutToItsOutline) {
    // A known colour under the windows, so what shows through a corner can be told from black.
    test::BackingWindow back;
    ASSERT_TRUE(back.showExposed());
    // The first half needs a screen without a compositor, so one that is already running stops the
    // test here.
    ASSERT_FALSE(CompositorWatch::shared().active());
    const QColor backing(test::BackingWindow::colour);
    const auto screenPixel = &test::BackingWindow::screenPixel;

    Settings::shared().setNotificationType(QStringLiteral("custom"));
    MainWindowController editor;
    Notifier notifier;
    notifier.noticeViewSource = [&]() -> QWidget* { return editor.viewNotification; };
    notifier.notify(QStringLiteral("Saved"), QStringLiteral("Click to open in Files"), std::nullopt,
                    std::nullopt, 0.0);
    QWidget* win = notifier.winNotifier.get();
    // The notice slides in, and its pixels can be compared only after it has reached its final
    // place. Its duration of 0 keeps it up for the rest of the test.
    ASSERT_TRUE(
        waitFor([&] { return win->isVisible() && win->geometry() == notifier.shownGeometry(); }, 3000));
    test::spin(200);
    // The outline is in the window's own coordinates, so points on it are mapped to the screen
    // before a pixel is read.
    const QRectF outline = notifier.lshape->path.boundingRect();
    // Two pixels in from the corner of the bounding box: still within the box, but outside the
    // rounded shape.
    const QPoint corner = win->mapToGlobal(outline.topLeft().toPoint() + QPoint(2, 2));
    const QPoint inside = win->mapToGlobal(outline.center().toPoint());
    const QPoint margin = win->mapToGlobal(QPoint(4, 4)); // the shadow's room
    // The cut corners and the shadow's margin show what lies below; the notice itself is opaque.
    EXPECT_EQ(screenPixel(corner), backing);
    EXPECT_EQ(screenPixel(margin), backing);
    // Two wrong results are told apart here: black would mean unpainted content, and the backing
    // colour would mean that the cut goes through the notice itself.
    EXPECT_NE(screenPixel(inside), QColor(Qt::black));
    EXPECT_NE(screenPixel(inside), backing);
    const QStringList clipped = test::clippedTexts(win);
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();

    // A compositor starts: the cut goes and the shadow is drawn; when it stops, the cut returns.
    QProcess compositor;
    compositor.start(QStringLiteral("xcompmgr"), {});
    ASSERT_TRUE(compositor.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return CompositorWatch::shared().active(); }, 5000));
    // The mask follows the watcher's news, so it is polled after the watcher has seen the
    // compositor. An empty mask means that the window is no longer cut.
    EXPECT_TRUE(waitFor([&] { return win->mask().isEmpty(); }, 2000));
    // With the cut gone the margin belongs to the window again. Black there would mean that its
    // transparent pixels are not blended with what lies below.
    EXPECT_TRUE(waitFor([&] { return screenPixel(margin) != QColor(Qt::black); }, 3000));
    compositor.terminate();
    compositor.waitForFinished();
    // Waits for the watcher before the mask is checked, and makes sure that later tests again
    // start without a compositor.
    EXPECT_TRUE(waitFor([&] { return !CompositorWatch::shared().active(); }, 5000));
    EXPECT_TRUE(waitFor([&] { return !win->mask().isEmpty(); }, 2000));
    EXPECT_TRUE(waitFor([&] { return screenPixel(corner) == backing; }, 3000));
    notifier.hideNow();
}

TEST(NotifierSystem, ALongTextReachesTheDaemonCut) {
    PrivateBus bus;
    ASSERT_TRUE(bus.bus && bus.bus->isConnected());
    ASSERT_TRUE(bus.startDunst());
    Settings::shared().setNotificationType(QStringLiteral("system"));
    Notices n(bus);
    n.notifier.warn(QStringLiteral("Upload Failed"),
                    QStringLiteral("ERR ") + QString(100000, QLatin1Char('e')));
    ASSERT_TRUE(waitFor(
        [&] {
            return bus.dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}) == "1";
        },
        5000));
    // dunst lists a notification in its history only after it was closed.
    bus.dunstctl({QStringLiteral("close-all")});
    QString history;
    ASSERT_TRUE(waitFor(
        [&] {
            // The last answer is kept outside the lambda, for the failure message and for the
            // length check after the wait.
            history = bus.dunstctl({QStringLiteral("history")});
            return history.contains(QLatin1String("ERR eee"));
        },
        5000))
        << history.left(500).toStdString();
    // The history entry includes dunst's own fields around the text and still stays under 5,000,
    // so the message must have been cut, while its start was kept.
    EXPECT_LT(history.size(), 5000);
}

// The text prompt on the X server: its field sits between the message and the buttons, takes
// what is typed at once, and Return answers with it.
TEST(NotifierPrompt, TheFieldSitsAboveTheButtonsAndTakesTypedText) {
    // The rectangles are copied out while the dialog lives, because its widgets are gone once
    // promptText returns. The checks run only after that.
    QRect field, message;
    QList<QRect> buttons;
    bool shown = false;
    auto* timer = new QTimer(qApp);
    // The references stay valid because promptText blocks until the dialog is answered. The timer
    // itself is captured by value, as in whenDialogShows.
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Waits for the window to be on the screen, not just for the modal widget to exist: the
        // positions are final and the typed keys can reach it only then.
        if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed()) return;
        timer->stop();
        timer->deleteLater();
        shown = true;
        // Children report their geometry relative to their parents, so everything is mapped to the
        // screen to be comparable.
        auto global = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
        if (auto* f = box->findChild<QLineEdit*>(QStringLiteral("promptField"))) field = global(f);
        // The box may hold other labels, such as its icon, so the message is found by how its text
        // begins.
        for (auto* label : box->findChildren<QLabel*>())
            if (label->isVisible() && label->text().startsWith(QLatin1String("You need a token")))
                message = global(label);
        for (QAbstractButton* b : box->buttons())
            buttons << global(b);
        // These are real key strokes through the X server, and nothing clicks the field first.
        // They arrive only if the dialog gave the field the focus by itself.
        glimra::test::xdo({"type", "--delay", "20", "abc123token"});
        glimra::test::xdo({"key", "Return"});
    });
    timer->start(50);
    const QString answer = Notifier::promptText(
        QStringLiteral("Provide a Token"),
        QStringLiteral("You need a token to be able to upload image to the server. To get one, visit:"),
        QString());
    ASSERT_TRUE(shown);
    // An empty rectangle means that the widget was not found, and the comparisons below would then
    // pass or fail by chance.
    ASSERT_FALSE(field.isEmpty());
    ASSERT_FALSE(message.isEmpty());
    ASSERT_EQ(buttons.size(), 2);
    // Screen coordinates grow downwards, so the field has to start at or below the row where the
    // message ends.
    EXPECT_GE(field.top(), message.bottom())
        << "field at y " << field.y() << ", message ends at " << message.bottom();
    for (const QRect& b : buttons)
        EXPECT_LE(field.bottom(), b.top())
            << "field ends at y " << field.bottom() << ", a button starts at " << b.y();
    EXPECT_EQ(answer, QStringLiteral("abc123token"));
}

namespace {

// Maps the widget's own corner, so it works for children at any depth, while geometry() is
// relative to the parent.
QRect globalRect(const QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

} // namespace

// A notice grows with its message, so a title and one to six lines show whole and apart; a longer
// message shows its first lines, the last of them elided.
TEST(NotifierLines, TheNoticeGrowsToItsLinesAndElidesPastThem) {
    Settings::shared().setNotificationType(QStringLiteral("custom"));
    MainWindowController editor;
    Notifier notifier;
    notifier.noticeViewSource = [&]() -> QWidget* { return editor.viewNotification; };
    // Must match the limit that the notice itself uses, or the band count below is wrong for
    // longer messages.
    constexpr int shownLines = 6;
    // Each count up to the limit is tried, then 16, which is well past it. The same notifier
    // serves them all, so the window also has to resize from one notice to the next.
    for (int lines : {1, 2, 3, 4, 5, 6, 16}) {
        SCOPED_TRACE(lines);
        QStringList text;
        for (int i = 1; i <= lines; ++i)
            text << QStringLiteral("Line %1 of the recognised text").arg(i);
        notifier.notify(QStringLiteral("Text copied to the clipboard"), text.join(QLatin1Char('\n')),
                        std::nullopt, std::nullopt, 0.0);
        QWidget* win = notifier.winNotifier.get();
        // The height changes with every message, so the wait is for the geometry of this notice,
        // and the previous size does not satisfy it.
        ASSERT_TRUE(
            waitFor([&] { return win->isVisible() && win->geometry() == notifier.shownGeometry(); }, 3000))
            << "height " << win->geometry().height() << ", placed for " << notifier.shownGeometry().height();
        test::spin(300);
        const QStringList clipped = test::clippedTexts(win);
        EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();

        const QRect header = globalRect(notifier.customHeader), message = globalRect(notifier.customMessage);
        EXPECT_LT(header.bottom(), message.top());
        // On the screen: the title's ink, then apart from it one band of ink per line shown.
        const QRect column(header.left(), header.top(), std::max(header.width(), message.width()),
                           message.bottom() - header.top() + 1);
        // The column runs from the top of the title to the last row of the message; bottom() is
        // that row itself, hence the + 1 in its height. Each band is a pair of first and last row.
        const auto bands = test::inkBands(column, 140);
        const int expected = std::min(lines, shownLines);
        // Three lines give 1 + 3 = 4 bands and sixteen give 1 + 6 = 7. Lines that touch merge into
        // one band, and a missing line leaves one out, so both faults show in the count.
        ASSERT_EQ(bands.size(), 1 + expected) << "the title and " << expected << " lines";
        // The title's ink ends within its label and the next band starts within the message, so
        // the two texts do not run into each other.
        EXPECT_LE(bands.first().second, header.bottom());
        EXPECT_GE(bands[1].first, message.top());
        EXPECT_TRUE(win->geometry().contains(column));
        if (lines > shownLines) {
            // U+2026 is the ellipsis character, which marks that lines were left out.
            EXPECT_TRUE(notifier.customMessage->text().endsWith(QChar(0x2026)));
        }
    }
    notifier.hideNow();
}

// The hint has a background and a border of its own, apart from the page it opens on, with and
// without a compositor.
TEST(NotifierPopover, StandsApartFromThePageBehindIt) {
    QWidget page;
    page.setWindowTitle(QStringLiteral("page"));
    page.setGeometry(300, 200, 700, 500);
    // Gives the page its palette colour as a solid background, which the hint's pixels are
    // compared with.
    page.setAutoFillBackground(true);
    page.show();
    ASSERT_TRUE(waitFor([&] { return page.isVisible() && page.windowHandle()->isExposed(); }, 3000));
    // Sits well inside the page, so the hint opens over the page on all sides. The check of the
    // hint's rectangle below makes sure of it.
    QWidget sender(&page);
    sender.setGeometry(300, 200, 24, 24);
    sender.show();
    const QColor pageColour = page.palette().color(QPalette::Window);
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "compositor" : "no compositor");
        QProcess compositor;
        if (composited) {
            compositor.start(QStringLiteral("xcompmgr"), {});
            ASSERT_TRUE(compositor.waitForStarted());
            // The hint must open after the watcher knows of the compositor, so that the pass tests
            // the composited drawing from the start.
            ASSERT_TRUE(waitFor([&] { return CompositorWatch::shared().active(); }, 5000));
        }
        // A new notifier for each pass, so no window drawn for the other mode is reused.
        Notifier notifier;
        notifier.popover(&sender, QString(), QStringLiteral("Saves a second copy at twice the size"));
        QWidget* pop = notifier.popoverHelper;
        ASSERT_TRUE(pop);
        ASSERT_TRUE(waitFor([&] { return pop->isVisible() && pop->windowHandle()->isExposed(); }, 3000));
        test::spin(300);
        const QRect r = pop->frameGeometry();
        // Were part of the hint outside the page, an edge pixel would be compared with the wrong
        // background.
        ASSERT_TRUE(QRect(page.mapToGlobal(QPoint(0, 0)), page.size()).contains(r))
            << "the hint over the page";
        const auto pixel = &test::BackingWindow::screenPixel;
        // Its inside, away from the text, and its edge on every side.
        const QColor inside = pixel(r.bottomRight() - QPoint(6, 6));
        EXPECT_NE(inside, pageColour) << inside.name().toStdString();
        // The middle of each side, away from the corners. Each must differ from the page and also
        // from the hint's inside, which only a border of a third colour does.
        for (const QPoint edge : {QPoint(r.center().x(), r.top()), QPoint(r.center().x(), r.bottom()),
                                  QPoint(r.left(), r.center().y()), QPoint(r.right(), r.center().y())}) {
            const QColor c = pixel(edge);
            EXPECT_NE(c, pageColour) << c.name().toStdString() << " at " << edge.x() << "," << edge.y();
            EXPECT_NE(c, inside) << c.name().toStdString() << " at " << edge.x() << "," << edge.y();
        }
        pop->close();
        if (composited) {
            compositor.terminate();
            compositor.waitForFinished();
            // The next pass and later tests rely on the watcher having noticed the end of the
            // compositor, not just on the process being gone.
            EXPECT_TRUE(waitFor([&] { return !CompositorWatch::shared().active(); }, 5000));
        }
    }
}

// An image hint is the card alone: its rounded corners and the margin around it show what lies
// below and its edges are the card's own, with no box of another colour around it, with and
// without a compositor.
TEST(NotifierPopover, AnImageCardIsDrawnAloneInItsOwnShape) {
    // One flat colour under the hint, so each transparent pixel has a known value on the screen.
    test::BackingWindow back;
    ASSERT_TRUE(back.showExposed());
    const QColor backing(test::BackingWindow::colour);
    const auto pixel = &test::BackingWindow::screenPixel;
    // The same picture that the hint loads by name, kept as the reference for the pixels on the
    // screen.
    const QImage card = QPixmap(QStringLiteral(":/images/helper-firsthide.svg")).toImage();
    ASSERT_FALSE(card.isNull());
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "compositor" : "no compositor");
        QProcess compositor;
        if (composited) {
            compositor.start(QStringLiteral("xcompmgr"), {});
            ASSERT_TRUE(compositor.waitForStarted());
            ASSERT_TRUE(waitFor([&] { return CompositorWatch::shared().active(); }, 5000));
        }
        Notifier notifier;
        notifier.popover(nullptr, QStringLiteral("helper-firsthide"), QString());
        QWidget* pop = notifier.popoverHelper;
        ASSERT_TRUE(pop);
        const QPoint at(400, 300);
        // There is no sender to open beside, so the test puts the hint at a fixed place. The
        // server carries out the move later, hence the position in the wait below.
        pop->move(at);
        ASSERT_TRUE(waitFor(
            [&] {
                return pop->isVisible() && pop->windowHandle()->isExposed() &&
                       pop->frameGeometry().topLeft() == at;
            },
            3000));
        test::spin(300);
        const QRect r = pop->frameGeometry();
        const QLabel* label = pop->findChild<QLabel*>(QStringLiteral("popoverImage"));
        ASSERT_TRUE(label);
        // Equal sizes mean that the card is not scaled, so a pixel of the image and the one at
        // origin plus the same offset can be compared directly.
        EXPECT_EQ(label->size(), card.size());
        const QPoint origin = label->mapToGlobal(QPoint(0, 0));
        // Between the window's edge and the card's: nothing of the hint's own.
        for (const QPoint p : {QPoint(r.center().x(), r.top() + 2), QPoint(r.center().x(), r.bottom() - 2),
                               QPoint(r.left() + 2, r.center().y()), QPoint(r.right() - 2, r.center().y())}) {
            // Confirms that the point lies in the margin, two pixels in from the window's edge,
            // and not on the card.
            ASSERT_FALSE(QRect(origin, card.size()).contains(p));
            EXPECT_TRUE(waitFor([&] { return pixel(p) == backing; }, 3000))
                << pixel(p).name().toStdString() << " at " << p.x() << "," << p.y();
        }
        // The card's own pixels at its edges and in its middle.
        const int w = card.width(), h = card.height();
        for (const QPoint local : {QPoint(w / 2, 0), QPoint(w / 2, h - 1), QPoint(0, h / 2),
                                   QPoint(w - 1, h / 2), QPoint(w / 2, h / 2 + 8)}) {
            const QColor want = card.pixelColor(local);
            // Only an opaque pixel appears on the screen in its own colour; a translucent one
            // would be mixed with the backing.
            ASSERT_EQ(want.alpha(), 255) << "the card is opaque at " << local.x() << "," << local.y();
            EXPECT_TRUE(waitFor([&] { return pixel(origin + local) == want.rgb(); }, 3000))
                << pixel(origin + local).name().toStdString() << " for " << want.name().toStdString()
                << " at " << local.x() << "," << local.y();
        }
        // Outside its rounded corners the window below shows.
        for (const QPoint local : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(1, h - 2), QPoint(w - 2, h - 2)}) {
            // Checks the picture first, so that a card with square corners is reported as such and
            // not as a drawing error of the hint.
            ASSERT_EQ(card.pixelColor(local).alpha(), 0)
                << "the card is round at " << local.x() << "," << local.y();
            EXPECT_TRUE(waitFor([&] { return pixel(origin + local) == backing; }, 3000))
                << pixel(origin + local).name().toStdString() << " at " << local.x() << "," << local.y();
        }
        // The same hint reused for text is square and whole again: the card's cut does not stay.
        notifier.popover(nullptr, QString(), QStringLiteral("Saves a second copy at twice the size"));
        // Placed again, because opening the hint anew may have moved it.
        pop->move(at);
        ASSERT_TRUE(waitFor([&] { return pop->frameGeometry().topLeft() == at; }, 3000));
        test::spin(300);
        // This pixel was cut away or transparent for the card. For text it must be painted, so a
        // mask left over from the card would show the backing here.
        EXPECT_TRUE(waitFor([&] { return pixel(at + QPoint(1, 1)) != backing; }, 3000))
            << pixel(at + QPoint(1, 1)).name().toStdString();
        pop->close();
        if (composited) {
            compositor.terminate();
            compositor.waitForFinished();
            EXPECT_TRUE(waitFor([&] { return !CompositorWatch::shared().active(); }, 5000));
        }
    }
}
