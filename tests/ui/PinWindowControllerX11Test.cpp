// Pinned screenshots on a real X server with a window manager: moved and resized by real
// drags, zoomed by the wheel, the toolbar shown by hovering, closed by Ctrl+W.
#include "ui/PinWindowController.h"

#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "core/Telemetry.h"
#include "ui/CtrlButton.h"
#include "ui/PinViewController.h"

#include "support/TestUtil.h"

#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QProcess>

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::lastEvent;
using glimra::test::waitFor;

namespace {

// False if the tool is not installed, takes over five seconds or reports an error. The wait does
// not run the test's own event loop, so the input it causes is handled only in a later waitFor or
// spin.
bool xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

QString num(int v) {
    return QString::number(v);
}

bool pointerTo(QPoint global) {
    return xdotool({QStringLiteral("mousemove"), num(global.x()), num(global.y())});
}

// A 400 x 300 pin at (600, 400), shown, active and where the window manager put it.
PinWindowController& shownPin() {
    // At a ratio of 1 Qt's global coordinates equal the X server's pixels, so mapToGlobal results
    // can go to xdotool unchanged.
    Framer::shared().setDpr(1);
    AppLogic& hub = AppLogic::shared();
    // These tests have no fixture, so a pin left over from the test before is removed here. That
    // also makes the first entry in the registry the new pin.
    hub.pins.clear();
    QImage image(400, 300, QImage::Format_ARGB32);
    image.fill(QColor(40, 90, 200));
    hub.pinImage(image, 600, 400);
    EXPECT_EQ(hub.pins.size(), 1u);
    PinWindowController& pin = *hub.pins.begin()->second;
    // Being visible is not enough: keys sent later go to the window that has the focus, so the pin
    // must be active as well.
    EXPECT_TRUE(waitFor([&] { return pin.isVisible() && pin.isActiveWindow(); }, 5000));
    test::spin(200);
    return pin;
}

} // namespace

TEST(PinX11, DraggingTheImageMovesThePinAndAnEdgeResizesItWithSnapping) {
    PinWindowController& pin = shownPin();
    const QRect start = pin.frameGeometry();
    // The frame is as large as the pin itself, so the window manager has added no border or title
    // bar.
    EXPECT_EQ(start.size(), QSize(400, 300));

    const QPoint grab = pin.mapToGlobal(QPoint(200, 200));
    ASSERT_TRUE(pointerTo(grab));
    ASSERT_TRUE(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    // The pauses let the pin handle the press before the pointer moves, and see the motion in two
    // stages like a real drag. Both targets are measured from `grab`, so the total is (120, 40),
    // not the sum.
    test::spin(50);
    ASSERT_TRUE(pointerTo(grab + QPoint(60, 20)));
    test::spin(50);
    ASSERT_TRUE(pointerTo(grab + QPoint(120, 40)));
    test::spin(50);
    ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(
        waitFor([&] { return pin.frameGeometry().topLeft() == start.topLeft() + QPoint(120, 40); }, 3000))
        << pin.frameGeometry().x() << "," << pin.frameGeometry().y();
    EXPECT_EQ(pin.size(), QSize(400, 300));

    // The right edge: 1.5 times stays, a little short of double snaps to double, keeping the
    // image's proportions and the left edge.
    const QRect moved = pin.frameGeometry();
    // Two points inside the right border, so the press takes hold of the edge and not of the
    // image. It is computed after the move, as the old position no longer holds.
    const QPoint edge = pin.mapToGlobal(QPoint(pin.size().width() - 2, 150));
    ASSERT_TRUE(pointerTo(edge));
    ASSERT_TRUE(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    test::spin(50);
    // 400 + 200 = 600 is 1.5 times the width and lies in no band. The button stays down, and the
    // next target is again measured from `edge`: 400 + 380 = 780 is 1.95 times and snaps to 800.
    ASSERT_TRUE(pointerTo(edge + QPoint(200, 0)));
    ASSERT_TRUE(waitFor([&] { return pin.size().width() == 600; }, 3000)) << pin.size().width();
    EXPECT_EQ(pin.size().height(), 450);
    EXPECT_EQ(pin.currentZoom, 150);
    ASSERT_TRUE(pointerTo(edge + QPoint(380, 0)));
    ASSERT_TRUE(waitFor([&] { return pin.size().width() == 800; }, 3000)) << pin.size().width();
    ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    EXPECT_EQ(pin.size().height(), 600);
    EXPECT_EQ(pin.currentZoom, 200);
    EXPECT_EQ(pin.frameGeometry().left(), moved.left());
    EXPECT_EQ(lastEvent(QStringLiteral("pin:resize")).value(QStringLiteral("scale")).toInt(), 200);
}

TEST(PinX11, HoverShowsTheToolbarTheWheelZoomsAndCtrlWCloses) {
    PinWindowController& pin = shownPin();
    PinViewController& view = *pin.controller;
    // The pin's corner is at (400, 250), so the pointer goes to (350, 200), outside it. Starting
    // there makes the next move a real entry into the window.
    ASSERT_TRUE(pointerTo(pin.frameGeometry().topLeft() - QPoint(50, 50)));
    ASSERT_TRUE(waitFor([&] { return view.viewToolbar->isHidden(); }, 2000));
    ASSERT_TRUE(pointerTo(pin.mapToGlobal(QPoint(200, 150))));
    ASSERT_TRUE(waitFor([&] { return view.viewToolbar->isVisible(); }, 2000));

    // One notch up zooms in around the centre; the toolbar then hides although the pointer stays.
    const QPointF centre = QRectF(pin.frameGeometry()).center();
    // Button 4 is how X reports one wheel notch up.
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("4")}));
    ASSERT_TRUE(waitFor([&] { return pin.currentZoom == 125; }, 3000)) << pin.currentZoom;
    EXPECT_EQ(pin.size(), QSize(500, 375));
    EXPECT_NEAR(QRectF(pin.frameGeometry()).center().x(), centre.x(), 1);
    EXPECT_EQ(view.textZoom->text(), QStringLiteral("125%"));
    EXPECT_EQ(lastEvent(QStringLiteral("pin:zoomIn")).value(QStringLiteral("method")).toString(),
              QStringLiteral("scroll"));
    EXPECT_TRUE(waitFor([&] { return view.viewToolbar->isHidden(); }, 2000));

    // W alone leaves the pin; with Ctrl it closes.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("w")}));
    // Nothing is expected to happen, so there is no condition to wait for; a fixed pause gives a
    // wrong close the time to show.
    test::spin(200);
    EXPECT_EQ(AppLogic::shared().pins.size(), 1u);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+w")}));
    ASSERT_TRUE(waitFor([] { return AppLogic::shared().pins.empty(); }, 3000));
    EXPECT_TRUE(lastEvent(QStringLiteral("pin:close")).contains(QStringLiteral("duration")));
}

TEST(PinX11, APinIsOnEveryDesktopAndAboveOtherWindows) {
    PinWindowController& pin = shownPin();
    // The properties are read by another process, so the check sees what the X server holds and
    // not what Qt believes it has set.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(pin.winId()), QStringLiteral("_NET_WM_DESKTOP"),
                 QStringLiteral("_NET_WM_STATE")});
    ASSERT_TRUE(xprop.waitForFinished(5000));
    const QString out = QString::fromLocal8Bit(xprop.readAllStandardOutput());
    // 4294967295 is 0xFFFFFFFF, the value with which a window manager hint says "all desktops".
    EXPECT_TRUE(out.contains(QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << out.toStdString();
}

TEST(PinX11, ARightClickOpensTheContextMenu) {
    PinWindowController& pin = shownPin();
    ASSERT_TRUE(pointerTo(pin.mapToGlobal(QPoint(150, 150))));
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("3")}));
    ASSERT_TRUE(waitFor([&] { return pin.controller->menuContextual->isVisible(); }, 3000));
    EXPECT_EQ(pin.controller->menuContextual->actions().size(), 10); // seven items, three separators
    // Escape must close only the menu. An open popup also holds the pointer and keyboard, which
    // would disturb the next test.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(waitFor([&] { return !pin.controller->menuContextual->isVisible(); }, 3000));
    EXPECT_EQ(AppLogic::shared().pins.size(), 1u);
}

TEST(PinX11, TheCloseButtonClosesThePin) {
    PinWindowController& pin = shownPin();
    PinViewController& view = *pin.controller;
    ASSERT_TRUE(pointerTo(pin.mapToGlobal(QPoint(200, 150))));
    ASSERT_TRUE(waitFor([&] { return view.viewToolbar->isVisible(); }, 2000));
    // The button's position is read only once the toolbar is visible, when its layout is settled.
    const QPoint button = view.btnClose->mapToGlobal(view.btnClose->rect().center());
    ASSERT_TRUE(pointerTo(button));
    // The hover state proves that the button has seen the pointer, so the click cannot overtake
    // the move.
    ASSERT_TRUE(waitFor([&] { return view.btnClose->mouseState == QStringLiteral("hover"); }, 2000));
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    // After the click the pin may already be destroyed, so only the hub is asked, not `pin` or
    // `view`.
    ASSERT_TRUE(waitFor([] { return AppLogic::shared().pins.empty(); }, 3000));
}
