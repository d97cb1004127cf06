#include "canvas/ShotView.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/PressedKeys.h"
#include "core/Telemetry.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStringList>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <thread>

using namespace glimra;

namespace {

struct PanLog : Handlers::PanZoom {
    QStringList calls;
    void panStart(int b, double x, double y) override {
        calls << QStringLiteral("start%1 %2,%3").arg(b).arg(x).arg(y);
    }
    void panDrag(int b, double x, double y) override {
        calls << QStringLiteral("drag%1 %2,%3").arg(b).arg(x).arg(y);
    }
    void panEnd(int b, double x, double y) override {
        calls << QStringLiteral("end%1 %2,%3").arg(b).arg(x).arg(y);
    }
    void scrollWheel(const MouseEvt& e, const std::array<bool, 6>&, double x, double y) override {
        calls << QStringLiteral("wheel%1 %2,%3").arg(e.scrollingDeltaY).arg(x).arg(y);
    }
    void magnify(const MouseEvt&, double, double) override {}
    bool isDragging() const override { return false; }
};

// Drops only come from a real drag in progress; the view's handler is called directly.
struct DropView : ShotView {
    using ShotView::dropEvent;
};

void send(QWidget& w, QEvent& e) {
    QCoreApplication::sendEvent(&w, &e);
}

QMouseEvent mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons held) {
    return QMouseEvent(type, pos, pos, button, held, Qt::NoModifier);
}

struct ViewRig {
    PanLog pan;
    ShotView view;
    ViewRig() {
        Framer::shared().setDpr(2);
        Handlers::shared().frameHandlers = &pan;
        Handlers::shared().hub.hasImage = [] { return true; };
        view.resize(200, 100);
    }
    ~ViewRig() { Handlers::shared().frameHandlers = nullptr; }
};

} // namespace

TEST(ShotView, ButtonsDragsAndPointsReachTheRouter) {
    const struct {
        Qt::MouseButton qt;
        int number;
    } cases[] = {{Qt::RightButton, 1}, {Qt::MiddleButton, 2}};
    for (const auto& c : cases) {
        ViewRig r;
        auto down = mouse(QEvent::MouseButtonPress, QPointF(10, 90), c.qt, c.qt);
        auto move = mouse(QEvent::MouseMove, QPointF(20, 80), Qt::NoButton, c.qt);
        auto up = mouse(QEvent::MouseButtonRelease, QPointF(20, 80), c.qt, Qt::NoButton);
        send(r.view, down);
        send(r.view, move);
        send(r.view, up);
        // y flips to point up from the bottom; then x 2 - 1 and y x 2.
        const QString n = QString::number(c.number);
        EXPECT_EQ(r.pan.calls,
                  QStringList({QStringLiteral("start%1 19,20").arg(n), QStringLiteral("drag%1 39,40").arg(n),
                               QStringLiteral("end%1 39,40").arg(n)}));
        EXPECT_EQ(Handlers::shared().mmode, QStringLiteral("default"));
    }
    EXPECT_EQ(ShotView::buttonNumber(Qt::BackButton), 3);
    EXPECT_EQ(ShotView::buttonNumber(Qt::ForwardButton), 4);
    EXPECT_GE(ShotView::buttonNumber(Qt::ExtraButton3), 5);
}

TEST(ShotView, WheelIsConvertedWithoutTheShift) {
    ViewRig r;
    QWheelEvent wheel(QPointF(50, 25), QPointF(50, 25), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    send(r.view, wheel);
    EXPECT_EQ(r.pan.calls, QStringList({QStringLiteral("wheel2 100,150")}));
}

TEST(ShotView, KeysReachTheRouterAsKeyRecords) {
    ViewRig r;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    send(r.view, press);
    EXPECT_TRUE(PressedKeys::shared().contains(49));
    QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QString(), true);
    send(r.view, repeatRelease);
    EXPECT_TRUE(PressedKeys::shared().contains(49));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    send(r.view, release);
    EXPECT_FALSE(PressedKeys::shared().contains(49));
}

TEST(ShotView, LeavingResetsTheCursor) {
    ViewRig r;
    QStringList cursors;
    Handlers::shared().hub.setCursor = [&](const QString& c) { cursors << c; };
    QEvent leave(QEvent::Leave);
    send(r.view, leave);
    EXPECT_EQ(cursors.value(cursors.size() - 1), QStringLiteral("default"));
    Handlers::shared().hub.setCursor = nullptr;
}

TEST(ShotView, DropHandsTheFirstFileToTheHub) {
    DropView view;
    view.resize(200, 100);
    QString file;
    QPointF at;
    view.droppedImageAt = [&](const QString& f, double x, double y) {
        file = f;
        at = QPointF(x, y);
        return true;
    };
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt")),
                  QUrl::fromLocalFile(QStringLiteral("/tmp/b.png"))});
    QDropEvent drop(QPointF(30, 40), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    view.dropEvent(&drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(file, QStringLiteral("/tmp/notes.txt")) << "a drop is handed on whatever the type";
    EXPECT_EQ(at, QPointF(30, 60)) << "window coordinates, y up";
    Telemetry::shared().event(QStringLiteral("openImage"));
    EXPECT_EQ(Telemetry::shared().events().last().toMap().value(QStringLiteral("method")).toString(),
              QStringLiteral("DragNDrop"));
}

TEST(ShotView, ResizeKeepsTheViewportInStep) {
    ShotView view;
    view.resize(300, 200);
    view.show();
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::red);
    view.showImage(img, 2);
    const Framer& f = Framer::shared();
    EXPECT_EQ(f.area, Rect(0, 0, 600, 400));
    const QPointF centre = f.viewToImage(300, 200);
    view.resize(500, 300);
    EXPECT_EQ(f.area, Rect(0, 0, 1000, 600));
    EXPECT_EQ(EditorLayers::shared().checker->frame(), QRectF(0, 0, 1000, 600));
    const QPointF after = f.viewToImage(500, 300);
    EXPECT_NEAR(after.x(), centre.x(), 0.5);
    EXPECT_NEAR(after.y(), centre.y(), 0.5);
}

TEST(Framer, EffectiveAreaOffTheMainThreadIsReported) {
    Framer& f = Framer::shared();
    f.area = Rect(0, 0, 640, 480);
    Rect got;
    std::thread worker([&] { got = f.getEffectiveArea(); });
    worker.join();
    EXPECT_EQ(got, Rect(0, 0, 640, 480)) << "it still answers";
    bool logged = false;
    for (const QVariant& e : Telemetry::shared().events())
        logged = logged || e.toMap().value(QStringLiteral("type")).toString() == QLatin1String("oops");
    EXPECT_TRUE(logged);
}
