/*
 * Checks pointer input end to end: two tests let xdotool inject X11 events into a shown ShotView,
 * and the third sends Qt native gesture events straight to the widget. Each test builds a Window,
 * which wires the shared Handlers, layers and keys before showing the view, then reads the effect
 * from the shared Framer and FrameHandlers. Those shared objects outlive a test, so zoom and pan
 * are compared with values read after setup.
 */
#include "canvas/EditorKeys.h"
#include "canvas/EditorLayers.h"
#include "canvas/FrameHandlers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/ShotView.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QImage>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QProcess>
#include <QStringList>
#include <QWindow>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Blocks for up to five seconds. A missing xdotool counts as a failure too, because
// waitForFinished returns false when the process never started.
bool xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

QString num(int v) {
    return QString::number(v);
}

// A 300 x 200 image in a real 400 x 300 window at ratio 1, with pan and zoom wired as the editor does.
struct Window {
    ShotView view;
    Window() {
        Handlers::shared().hub.hasImage = [] { return true; };
        FrameHandlers::shared().installInto(Handlers::shared(), EditorLayers::shared(), EditorKeys::shared());
        view.resize(400, 300);
        view.show();
        // xdotool acts on what the X server has on screen, so the window must be exposed before a
        // test aims at it. windowHandle is null until the native window exists, hence the check
        // before isExposed.
        test::waitFor([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 5000);
        QImage img(300, 200, QImage::Format_RGB32);
        img.fill(Qt::darkGreen);
        view.showImage(img, 1.0);
        view.raise();
        view.activateWindow();
        test::spin(200);
    }
};

} // namespace

TEST(FrameHandlers, RealWheelNotchZoomsOneStepAboutThePointer) {
    Window w;
    Framer& f = Framer::shared();
    const double z = f.zoom.get();
    // Widget (200, 150) is view point (200, 150) with y up in a 300-high view.
    const QPointF ip = f.viewToImage(200, 150);
    const QPoint g = w.view.mapToGlobal(QPoint(200, 150));
    ASSERT_TRUE(xdotool(
        {QStringLiteral("mousemove"), num(g.x()), num(g.y()), QStringLiteral("click"), QStringLiteral("4")}));
    ASSERT_TRUE(test::waitFor([&] { return f.zoom.get() != z; }, 5000));
    EXPECT_DOUBLE_EQ(f.zoom.get(), 2 * z);
    // The image point was read before the zoom, so mapping it back with the new zoom shows whether
    // it stayed under the pointer.
    const QPointF v = f.imageToView(ip.x(), ip.y());
    EXPECT_NEAR(v.x(), 200, 0.5);
    EXPECT_NEAR(v.y(), 150, 0.5);
}

TEST(FrameHandlers, RealRightButtonDragPans) {
    Window w;
    Framer& f = Framer::shared();
    // Zoomed in so that the canvas is larger than the view and a small pan stays unconstrained.
    f.setZoom(4);
    // At zoom 4 the image is 1200 x 800. Its centre at view point (200, 150) puts the offset at
    // (-400, -250), so it still covers the view after a pan of (30, 20).
    f.zoomAbout(150, 100, 200, 150);
    const double bx = f.bx.get(), by = f.by.get();
    const QPoint a = w.view.mapToGlobal(QPoint(200, 150));
    const QPoint b = w.view.mapToGlobal(QPoint(230, 130));
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), num(a.x()), num(a.y()), QStringLiteral("mousedown"),
                         QStringLiteral("3")}));
    test::spin(50);
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), num(b.x()), num(b.y())}));
    test::spin(50);
    ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("3")}));
    // Both conditions are needed: isDragging is also false before the press arrives, and the
    // offset can change before the release.
    ASSERT_TRUE(
        test::waitFor([&] { return !FrameHandlers::shared().isDragging() && f.bx.get() != bx; }, 5000));
    EXPECT_DOUBLE_EQ(f.bx.get(), bx + 30);
    EXPECT_DOUBLE_EQ(f.by.get(), by + 20) << "down on screen is up in view points";
}

// A touchpad pinch as the window receives it: begin, changes, end. The end settles the view.
TEST(FrameHandlers, PinchEventsZoomAndTheirEndSettles) {
    Window w;
    Framer& f = Framer::shared();
    FrameHandlers& h = FrameHandlers::shared();
    h.accMagnification = 0;
    const double z = f.zoom.get();
    const QPointF at(200, 150);
    // sendEvent delivers synchronously, so the state can be checked right after each call.
    auto pinch = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, at, at,
                              w.view.mapToGlobal(at), value, QPointF());
        QCoreApplication::sendEvent(&w.view, &e);
    };
    pinch(Qt::BeginNativeGesture, 0);
    EXPECT_FALSE(h.enforceConstraints) << "a pinch in progress lets the view go past its limits";
    for (int i = 0; i < 10; ++i)
        pinch(Qt::ZoomNativeGesture, 0.05);
    EXPECT_GT(f.zoom.get(), z);
    EXPECT_FALSE(h.adjustPending()) << "nothing settles while the fingers move";
    pinch(Qt::EndNativeGesture, 0);
    EXPECT_TRUE(h.enforceConstraints);
    EXPECT_TRUE(h.adjustPending()) << "the end of the pinch settles";
    ASSERT_TRUE(test::waitFor([&] { return !h.adjustPending(); }, 2000));
}
