// The screen choices on a desk with two monitors of different sizes and scale factors: an Xorg
// of the test's own with the dummy driver shows two RandR monitors, and a copy of this test
// program runs the checks on it (the X connection of a Qt process cannot be changed).
#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "capture/Capturer.h"
#include "capture/RegionSelector.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "ui/KeyableWindow.h"
#include "ui/MainWindowController.h"
#include "ui/PinWindowController.h"
#include "ui/PreviewWindowController.h"
#include "ui/ViewController.h"

#include "support/DummyDisplay.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::waitFor;

namespace {

// The variable splits this program into two roles. The outer test sets it only in the environment
// of the copy it starts, and the inside tests skip without it, so an ordinary run never checks
// them against whatever monitors the desk has.
constexpr const char* insideFlag = "GLIMRA_TWO_SCREENS";

bool inside() {
    return qEnvironmentVariableIsSet(insideFlag);
}

// Sorts the screens by position: the one whose left edge is at x = 0 becomes left, a screen
// anywhere else becomes right. A pointer stays null when no screen matches, so each test asserts
// both before using them.
struct Two {
    QScreen* left = nullptr;  // 1920x1080, scale 1, primary
    QScreen* right = nullptr; // 1280x1024 pixels at scale 2
    Two() {
        const auto screens = QGuiApplication::screens();
        for (QScreen* s : screens)
            (s->geometry().x() == 0 ? left : right) = s;
    }
};

} // namespace

TEST(TwoScreens, TheScreenChoicesHoldOnTwoMonitors) {
    // Keeps a copy started without the filter from starting a further copy of itself.
    if (inside()) GTEST_SKIP() << "the outer test";
    test::DummyDisplay desk;
    if (desk.display.isEmpty()) GTEST_SKIP() << desk.why.toStdString();
    // Declared after the desk, so it is destroyed first: a copy still running when an assertion
    // returns early is ended before its X server goes away.
    QProcess copy;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), desk.display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Qt reads the factors when the copy starts, matched by RandR output name. They have to be in
    // the environment before start().
    env.insert(QStringLiteral("QT_SCREEN_SCALE_FACTORS"), QStringLiteral("DUMMY0=1;DUMMY1=2"));
    env.insert(QLatin1String(insideFlag), QStringLiteral("1"));
    copy.setProcessEnvironment(env);
    // Failure text may come on either stream; merged, a single readAll() gets it for the messages
    // below.
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=TwoScreensInside.*")});
    ASSERT_TRUE(copy.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return copy.state() == QProcess::NotRunning; }, 60000));
    const QString out = QString::fromLocal8Bit(copy.readAll());
    EXPECT_EQ(copy.exitCode(), 0) << out.toStdString();
    // Every check ran on the two monitors: none was skipped there.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]"))) << out.toStdString();
    // A skipped test still leaves exit code 0, so skips have to be looked for in the output.
    EXPECT_FALSE(out.contains(QStringLiteral("[  SKIPPED ]"))) << out.toStdString();
}

TEST(TwoScreensInside, TheProgramSeesBothMonitorsWithTheirScales) {
    if (!inside()) GTEST_SKIP() << "runs on the two-monitor server only";
    Two t;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ASSERT_TRUE(t.left && t.right);
    EXPECT_EQ(QGuiApplication::primaryScreen(), t.left);
    EXPECT_EQ(t.left->geometry(), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(t.right->devicePixelRatio(), 2.0);
    // Geometry is in logical points: 1280 / 2 = 640 and 1024 / 2 = 512.
    EXPECT_EQ(t.right->geometry().size(), QSize(640, 512));
}

TEST(TwoScreensInside, PointsAndWindowsFindTheirScreen) {
    if (!inside()) GTEST_SKIP();
    Two t;
    ASSERT_TRUE(t.left && t.right);
    // (1919, 1079) is the last point inside the left screen, as its 1920 columns run from 0 to
    // 1919. (5000, 5000) lies on neither screen and must give null, not the nearest one.
    const struct {
        QPointF at;
        QScreen* screen;
    } cases[] = {{{10, 10}, t.left},
                 {{1919, 1079}, t.left},
                 {QPointF(t.right->geometry().center()), t.right},
                 {{5000, 5000}, nullptr}};
    for (const auto& c : cases)
        EXPECT_EQ(Capturer::screenAt(c.at), c.screen) << c.at.x() << "," << c.at.y();
    // The main screen is the one holding the key window.
    QWidget w;
    // Half the window's size is taken off the centre, so all 200x100 points of it lie on the right
    // screen.
    w.setGeometry(QRect(t.right->geometry().center() - QPoint(100, 50), QSize(200, 100)));
    w.show();
    w.activateWindow();
    // Activation goes through the X server and arrives later as an event; asking for the main
    // screen before that would test the wrong state.
    ASSERT_TRUE(waitFor([&] { return w.isActiveWindow(); }, 5000));
    EXPECT_EQ(Capturer::mainScreen(), t.right);
    // Captures are taken at the largest scale of the listed displays.
    EXPECT_EQ(Capturer::dpr(), 2.0);
}

TEST(TwoScreensInside, TheEditorOpensOnTheCapturesScreen) {
    if (!inside()) GTEST_SKIP();
    Two t;
    ASSERT_TRUE(t.left && t.right);
    QWidget editor;
    editor.resize(400, 300);
    AppLogic& hub = AppLogic::shared();
    hub.winMain = &editor;
    // Two different screens in turn, so a window that simply stays where it was cannot pass both
    // rounds.
    for (QScreen* s : {t.right, t.left}) {
        Capturer::captureScreen = s;
        hub.positionMainWindow();
        const QRect frame = editor.frameGeometry();
        EXPECT_TRUE(s->availableGeometry().contains(frame)) << s->name().toStdString();
        EXPECT_NEAR(frame.center().x(), s->availableGeometry().center().x(), 2) << s->name().toStdString();
    }
    // The hub and the capture screen are shared by the whole process and the editor is a local, so
    // both are cleared before it goes.
    hub.winMain = nullptr;
    Capturer::captureScreen = nullptr;
}

TEST(TwoScreensInside, TheNoticeFollowsTheScreenTheUserWorksOn) {
    if (!inside()) GTEST_SKIP();
    Two t;
    ASSERT_TRUE(t.left && t.right);
    Settings::shared().setNotificationType(QStringLiteral("custom"));
    // Declared before the notifier, whose view source refers to it, so it is destroyed after the
    // notifier.
    MainWindowController editor;
    Notifier notifier;
    notifier.noticeViewSource = [&]() -> QWidget* { return editor.viewNotification; };
    // The time comes from the notifier's own clock, so the editor counts as active at this very
    // moment.
    for (QScreen* s : {t.right, t.left}) {
        // The editor was just hidden on that screen.
        notifier.lastActiveSource = [&notifier, s] { return std::pair{notifier.clock().now(), s}; };
        notifier.notify(QStringLiteral("Saved"), QStringLiteral("Click to open in Files"));
        EXPECT_TRUE(s->geometry().contains(notifier.shownGeometry().center())) << s->name().toStdString();
        // Takes the notice down so that the next round has to place a new one.
        notifier.hideNow();
    }
}

TEST(TwoScreensInside, ThePreviewStaysOnThePointersScreen) {
    if (!inside()) GTEST_SKIP();
    Two t;
    ASSERT_TRUE(t.left && t.right);
    MainWindowController window;
    new ViewController(window);
    AppLogic& hub = AppLogic::shared();
    hub.winMain = &window;
    QImage image(600, 400, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(hub.loadImage(image, false));
    const QRect right = t.right->geometry();
    // The pointer near the right monitor's bottom-right corner, the capture above and left of it.
    PreviewWindowController::pointer() = [right] { return QPointF(right.right() - 2, right.bottom() - 2); };
    hub.showPreview(image, QRectF(right.left() + 20, right.top() + 20, 300, 200));
    auto* preview = qobject_cast<PreviewWindowController*>(hub.wcPreview.data());
    ASSERT_TRUE(preview);
    EXPECT_TRUE(waitFor([&] { return preview->window()->isVisible(); }, 3000));
    EXPECT_TRUE(right.contains(preview->window()->frameGeometry()))
        << preview->window()->x() << "," << preview->window()->y();
    preview->window()->close();
    hub.winMain = nullptr;
}

TEST(TwoScreensInside, APinIsSizedForTheScreenItLandsOn) {
    if (!inside()) GTEST_SKIP();
    Two t;
    ASSERT_TRUE(t.left && t.right);
    Framer::shared().setDpr(1);
    QImage picture(600, 400, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    // The picture spans 600 of the left screen's 1920 points and keeps its size; on the right it
    // would span 600 of 640, so it is halved to 300x200.
    const struct {
        QScreen* screen;
        QSize size; // halved where it would cover half the screen
    } cases[] = {{t.left, {600, 400}}, {t.right, {300, 200}}};
    for (const auto& c : cases) {
        PinWindowController pin;
        const QPoint mid = c.screen->geometry().center();
        pin.pin(picture, mid.x(), mid.y());
        EXPECT_EQ(pin.size(), c.size) << c.screen->name().toStdString();
        // QRect::center() rounds down for even sizes: a 600x400 pin starting at mid - (300, 200)
        // reports mid - (1, 1), a distance of 2.
        EXPECT_LE((pin.geometry().center() - mid).manhattanLength(), 2) << c.screen->name().toStdString();
        pin.close();
    }
}

TEST(TwoScreensInside, TheAreaSelectorCoversTheScreenUnderThePointer) {
    if (!inside()) GTEST_SKIP();
    Two t;
    ASSERT_TRUE(t.left && t.right);
    RegionSelector selector;
    // Going back to the right screen shows that one selector can be moved repeatedly, not just
    // placed once.
    for (QScreen* s : {t.right, t.left, t.right}) {
        selector.mouseLocation = QPointF(s->geometry().center());
        selector.placeOnMouseScreen();
        EXPECT_EQ(selector.geometry(), s->geometry()) << s->name().toStdString();
    }
    // Gives up a keyboard grab the selector may hold, so that later windows in this process
    // receive their keys.
    selector.releaseKeyboard();
    selector.close();
}
