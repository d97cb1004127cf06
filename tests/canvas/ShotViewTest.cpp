/*
 * Follows the canvas view from incoming events to the painted frame. Mouse, wheel, key and leave
 * events are sent to a real view and pass through the shared router; PanLog records what reaches
 * its pan and zoom side, and other tests read the held keys, the cursor or the drop callback. The
 * last part builds a layer tree and compares the view's partial paints with a fresh drawing of the
 * same tree. Framer, router, telemetry and the transaction clock are shared by the process, so
 * what a test hooks into them with references to its own objects has to be taken out before those
 * objects go.
 */
#include "canvas/ShotView.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/PressedKeys.h"
#include "core/Telemetry.h"
#include "platform/layers/LayerAnimation.h"
#include "platform/layers/LayerRenderer.h"
#include "platform/layers/ShapeLayer.h"
#include "platform/layers/TextLayer.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace glimra;

namespace {

struct PanLog : Handlers::PanZoom {
    // Each call becomes one line with its button and coordinates, so a single list comparison
    // checks the values, the order and that nothing extra was called.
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

// As Qt does, held must give the buttons after the event: a press includes its own button and a
// release no longer does. A move has no button of its own and is a drag only through held.
QMouseEvent mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons held) {
    return QMouseEvent(type, pos, pos, button, held, Qt::NoModifier);
}

struct ViewRig {
    PanLog pan;
    ShotView view;
    ViewRig() {
        // The display scale of 2 makes router coordinates twice the widget's, so a missing
        // conversion shows up in the numbers.
        Framer::shared().setDpr(2);
        Handlers::shared().frameHandlers = &pan;
        Handlers::shared().hub.hasImage = [] { return true; };
        view.resize(200, 100);
    }
    // The router outlives the rig. Its pointer is cleared here because the destructor body runs
    // before the members, pan among them, are destroyed.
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
        // The view is 100 high, so (10, 90) lies 10 above the bottom and arrives as 10 x 2 - 1 =
        // 19 and 10 x 2 = 20. The move to (20, 80) arrives as 39 and 40.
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
        // The release must end the gesture, or the next case would start in the middle of a drag.
        EXPECT_EQ(Handlers::shared().mmode, QStringLiteral("default"));
    }
    EXPECT_EQ(ShotView::buttonNumber(Qt::BackButton), 3);
    EXPECT_EQ(ShotView::buttonNumber(Qt::ForwardButton), 4);
    // Buttons past Forward need only a number of 5 or more, so that they cannot be taken for a
    // known one.
    EXPECT_GE(ShotView::buttonNumber(Qt::ExtraButton3), 5);
}

TEST(ShotView, WheelIsConvertedWithoutTheShift) {
    ViewRig r;
    // An angle of 240 is two notches and is logged as 2. The place (50, 25) becomes 50 x 2 = 100,
    // without the 1 taken off for buttons, and (100 - 25) x 2 = 150.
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
    // The last argument marks the release as an auto-repeat, so the key stays held. The same
    // release without the mark lets it go.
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
    // value() returns an empty string for an index outside the list, so if no cursor was set this
    // fails as a comparison instead of reading past the list.
    EXPECT_EQ(cursors.value(cursors.size() - 1), QStringLiteral("default"));
    // The callback refers to the local cursors list and has to go before the list does.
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
    // The text file comes first on purpose: choosing the first image instead would hand over
    // b.png.
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt")),
                  QUrl::fromLocalFile(QStringLiteral("/tmp/b.png"))});
    QDropEvent drop(QPointF(30, 40), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Starting from an ignored event means the acceptance checked below must come from the
    // handler.
    drop.ignore();
    view.dropEvent(&drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(file, QStringLiteral("/tmp/notes.txt")) << "a drop is handed on whatever the type";
    // y is 100 - 40 = 60 and x stays 30, so unlike mouse positions these are not multiplied by the
    // display scale.
    EXPECT_EQ(at, QPointF(30, 60)) << "window coordinates, y up";
    // The drop leaves behind how the image arrived, and the next openImage event carries it as its
    // method.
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
    // (300, 200) is the middle of the 600 x 400 area. After the resize the middle is (500, 300),
    // and the same image point must lie under it to within half a pixel.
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
    // Joining first guarantees that the worker has finished writing got before it is read.
    worker.join();
    EXPECT_EQ(got, Rect(0, 0, 640, 480)) << "it still answers";
    bool logged = false;
    for (const QVariant& e : Telemetry::shared().events())
        logged = logged || e.toMap().value(QStringLiteral("type")).toString() == QLatin1String("oops");
    EXPECT_TRUE(logged);
}

namespace {

// A scene of many small layers over an opaque picture: boxes, shapes and a text in a group,
// a group with a shadow, a masked box, a hidden group and a layer left out for later.
struct PaintRig {
    ShotView view;
    LayerPtr picture = Layer::make();
    LayerPtr group = Layer::make();
    std::vector<LayerPtr> boxes;
    std::shared_ptr<ShapeLayer> shape = ShapeLayer::make();
    std::shared_ptr<TextLayer> text = TextLayer::make();
    LayerPtr shadowed = Layer::make();
    LayerPtr inShadow = Layer::make();
    LayerPtr masked = Layer::make();
    LayerPtr mask = Layer::make();
    LayerPtr hidden = Layer::make();
    LayerPtr spare = Layer::make();
    LayerPtr pairA = Layer::make(), pairB = Layer::make(), pairChild = Layer::make();
    LayerPtr handles = Layer::make();
    // Time as the layers see it. It moves only when a test changes it, so a glide can be stopped
    // at a chosen moment.
    double clock = 100;

    static QImage stripes(QColor a, QColor b) {
        QImage img(160, 90, QImage::Format_RGB32);
        QPainter p(&img);
        // Twenty bands of 8 pixels, the odd ones in a. The green block makes the picture uneven,
        // so a part painted in the wrong place differs.
        for (int x = 0; x < img.width(); x += 8)
            p.fillRect(x, 0, 8, img.height(), (x / 8) % 2 ? a : b);
        p.fillRect(20, 20, 50, 30, Qt::darkGreen);
        return img;
    }

    PaintRig() {
        // The clock function holds this rig's address, which is why the destructor removes it.
        Transaction::setClock([this] { return clock; });
        view.resize(480, 270);
        const LayerPtr& root = view.layer();
        TransactionScope tx;
        picture->setFrame(QRectF(0, 0, 480, 270));
        picture->setContents(stripes(QColor(250, 240, 220), QColor(200, 210, 235)));
        root->addSublayer(picture);
        group->setFrame(QRectF(0, 0, 480, 270));
        root->addSublayer(group);
        for (int i = 0; i < 40; ++i) {
            LayerPtr b = Layer::make();
            // Ten boxes to a row, 46 apart, in four rows 40 apart; box 12 starts at (102, 50). The
            // fractional sizes end partway through a pixel, so a repainted area has to include the
            // partly covered pixels too.
            b->setFrame(QRectF(10 + (i % 10) * 46, 10 + (i / 10) * 40, 30.5, 22.25));
            // Alpha 200 lets the picture show through. Painting a box again over the kept frame
            // without first restoring what lies beneath would make it visibly denser.
            b->setBackgroundColor(QColor::fromHsv(i * 9 % 360, 180, 220, 200));
            b->setBorderColor(Qt::black);
            b->setBorderWidth(1 + i % 3);
            b->setCornerRadius(i % 4 * 2);
            // Every box starts at a height of its own, 0 to 39, with the shape, text and pair
            // above them.
            b->setZPosition(i);
            group->addSublayer(b);
            boxes.push_back(b);
        }
        QPainterPath path;
        path.moveTo(60, 200);
        path.cubicTo(120, 260, 180, 140, 240, 210);
        shape->setPath(path);
        shape->setStrokeColor(QColor(200, 30, 60));
        // The stroke reaches half its width beyond the path, so the shape's painted area is larger
        // than the path itself.
        shape->setLineWidth(5);
        shape->setFillColor(Qt::transparent);
        shape->setZPosition(50);
        group->addSublayer(shape);
        // Two overlapping layers of one height: their order of insertion decides.
        pairA->setFrame(QRectF(380, 20, 60, 40));
        pairA->setBackgroundColor(QColor(0, 150, 150));
        pairB->setFrame(QRectF(400, 30, 60, 40));
        pairB->setBackgroundColor(QColor(150, 0, 150));
        // The child lies outside its parent: it starts at 400 - 25 = 375 in the group and is 20
        // wide, so it covers part of pairA. A repaint limited to pairB's own box would miss it.
        pairChild->setFrame(QRectF(-25, 5, 20, 10));
        pairChild->setBackgroundColor(Qt::yellow);
        pairB->addSublayer(pairChild);
        for (const LayerPtr& l : {pairA, pairB}) {
            l->setZPosition(60);
            group->addSublayer(l);
        }
        text->setFrame(QRectF(300, 200, 150, 40));
        text->setString(QStringLiteral("Glimra"));
        text->setFontSize(24);
        text->setForegroundColor(Qt::black);
        text->setZPosition(51);
        group->addSublayer(text);
        // This layer has no fill of its own; the shadow comes from its sublayer, so moving the
        // sublayer has to redraw the shadow as well.
        shadowed->setFrame(QRectF(330, 150, 100, 40));
        shadowed->setShadowOpacity(0.8);
        shadowed->setShadowRadius(6);
        shadowed->setShadowOffset(QPointF(5, -5));
        inShadow->setFrame(QRectF(10, 10, 30, 20));
        inShadow->setBackgroundColor(QColor(30, 120, 60));
        shadowed->addSublayer(inShadow);
        root->addSublayer(shadowed);
        masked->setFrame(QRectF(20, 160, 120, 60));
        masked->setBackgroundColor(QColor(90, 40, 160));
        // Placed in the coordinates of the masked layer, it lets only a rounded 60 x 30 part of
        // the 120 x 60 box show.
        mask->setFrame(QRectF(10, 10, 60, 30));
        mask->setBackgroundColor(Qt::black);
        mask->setCornerRadius(8);
        masked->setMask(mask);
        root->addSublayer(masked);
        hidden->setHidden(true);
        // An empty frame, with sublayers lying outside it: when the group appears, the area to
        // draw has to come from them.
        hidden->setFrame(QRectF(0, 0, 0, 0));
        for (int i = 0; i < 5; ++i) {
            LayerPtr k = Layer::make();
            k->setFrame(QRectF(200 + i * 20, 120, 12, 12));
            k->setBackgroundColor(Qt::blue);
            hidden->addSublayer(k);
        }
        root->addSublayer(hidden);
        // Handles casting soft shadows well past their group's box (and their own).
        for (int i = 0; i < 3; ++i) {
            LayerPtr h = Layer::make();
            h->setFrame(QRectF(250 + i * 30, 60, 10, 10));
            h->setBackgroundColor(Qt::white);
            h->setShadowOpacity(0.6);
            h->setShadowRadius(6);
            h->setShadowOffset(QPointF(0, -5));
            handles->addSublayer(h);
        }
        root->addSublayer(handles);
        spare->setFrame(QRectF(150, 100, 40, 40));
        spare->setBackgroundColor(QColor(240, 160, 0));
    }
    ~PaintRig() { Transaction::setClock(nullptr); }

    // What the view shows, painted as the screen would be.
    QImage shown() {
        QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        // Goes through the view's own painting and so refreshes lastRepaint(), which whole()
        // leaves alone because it draws the tree without the view.
        view.render(&p);
        return img;
    }
    // The same tree drawn whole into a fresh image.
    QImage whole() {
        QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // Uses the same clock as the view, so both images show a running glide at the same moment
        // as long as the clock is not moved between them.
        LayerRenderer::renderInto(img, *view.layer(), 1, Transaction::now(), false);
        return img;
    }
};

qint64 area(const QRegion& r) {
    qint64 n = 0;
    // The rectangles of a QRegion do not overlap, so adding their areas counts no pixel twice. An
    // empty region gives 0.
    for (const QRect& b : r)
        n += qint64(b.width()) * b.height();
    return n;
}

} // namespace

// The canvas keeps its frame and draws again only where layers changed. After each change
// of the table (alone, one after another on one frame) the view shows exactly what drawing
// the whole tree afresh gives; a change of one small layer draws little.
TEST(ShotView, APaintDrawsOnlyWhatChangedAndShowsWhatAWholePaintWould) {
    PaintRig rig;
    const qint64 all = qint64(rig.view.width()) * rig.view.height();
    ASSERT_EQ(rig.shown(), rig.whole());
    EXPECT_EQ(area(rig.view.lastRepaint()), all) << "the first paint draws everything";
    // The view has 480 x 270 = 129600 pixels, so a share of 0.02 allows 2592. A box covers about
    // 680, which leaves room for its old and new places. A share of 1 sets no limit, and only the
    // picture is compared.
    const struct {
        const char* name;
        std::function<void(PaintRig&)> change;
        double most; // the share of the view the paint may draw again
    } cases[] = {
        {"nothing", [](PaintRig&) {}, 0},
        {"one box moves",
         [](PaintRig& r) { r.boxes[12]->setPosition(r.boxes[12]->position() + QPointF(7.5, 3)); }, 0.02},
        {"one box changes colour", [](PaintRig& r) { r.boxes[3]->setBackgroundColor(Qt::red); }, 0.02},
        {"one box hides", [](PaintRig& r) { r.boxes[20]->setHidden(true); }, 0.02},
        {"and shows again", [](PaintRig& r) { r.boxes[20]->setHidden(false); }, 0.02},
        {"one box goes under the others", [](PaintRig& r) { r.boxes[15]->setZPosition(-1); }, 0.02},
        {"the boxes' order changes, equal heights",
         [](PaintRig& r) {
             // At equal heights only the order of insertion decides. Adding the boxes from last to
             // first then turns that order round.
             for (const LayerPtr& b : r.boxes)
                 b->setZPosition(0);
             for (auto it = r.boxes.rbegin(); it != r.boxes.rend(); ++it) {
                 (*it)->removeFromSuperlayer();
                 // The rig's vector still holds a pointer to the box, so it survives between being
                 // taken out and put back.
                 r.group->addSublayer(*it);
             }
         },
         1},
        {"a layer comes on top by its order, while one below the other moves",
         [](PaintRig& r) {
             r.pairA->removeFromSuperlayer();
             // Both are at height 60, so being added last puts pairA above pairB where they
             // overlap, though no property of pairA itself has changed.
             r.group->addSublayer(r.pairA);
             r.pairChild->setPosition(QPointF(30, 55));
         },
         0.05},
        {"one box is removed, another added",
         [](PaintRig& r) {
             r.boxes[31]->removeFromSuperlayer();
             // The place the box left and the place the new layer takes both need drawing, and
             // both must fit in the 0.05.
             r.group->addSublayer(r.spare);
         },
         0.05},
        {"a box moves to another parent",
         [](PaintRig& r) {
             r.boxes[5]->removeFromSuperlayer();
             // The frame now counts from the new parent: x 240 inside a layer at 330 comes to 570,
             // past the 480 wide view. The old place must still be cleared.
             r.shadowed->addSublayer(r.boxes[5]);
         },
         1},
        {"twenty boxes far apart change",
         [](PaintRig& r) {
             // The even boxes are spread over all four rows. Boxes 31 and 5, taken out of the
             // group earlier, are odd and stay as they are.
             for (int i = 0; i < 40; i += 2)
                 r.boxes[std::size_t(i)]->setBorderWidth(4);
         },
         1},
        {"the shape's path", [](PaintRig& r) { r.shape->setLineWidth(9); }, 0.3},
        {"the text", [](PaintRig& r) { r.text->setString(QStringLiteral("Glimra!")); }, 0.1},
        {"a layer under a shadow", [](PaintRig& r) { r.inShadow->setPosition(QPointF(60, 25)); }, 0.2},
        {"the mask", [](PaintRig& r) { r.mask->setFrame(QRectF(40, 5, 70, 50)); }, 0.1},
        {"the hidden group's sublayers, then the group shows",
         [](PaintRig& r) {
             // Moved while the group is hidden, which shows nothing yet. The move must not be lost
             // when the group appears.
             r.hidden->sublayers()[2]->setPosition(QPointF(30, 30));
             r.hidden->setHidden(false);
         },
         0.3},
        {"a group of shadowed handles moves", [](PaintRig& r) { r.handles->setPosition(QPointF(-40, 30)); },
         0.1},
        {"and hides", [](PaintRig& r) { r.handles->setHidden(true); }, 0.1},
        {"the whole group moves",
         [](PaintRig& r) { r.group->setPosition(r.group->position() + QPointF(3, 2)); }, 1},
        {"the picture is another one",
         [](PaintRig& r) { r.picture->setContents(PaintRig::stripes(Qt::white, QColor(20, 20, 20))); }, 1},
        {"a glide, seen halfway",
         [](PaintRig& r) {
             TransactionScope tx(1.0, false);
             r.boxes[8]->setPosition(r.boxes[8]->position() + QPointF(40, 0));
             // Half of the 1.0 given to the transaction, so the next paint meets the box in
             // mid-glide without any waiting. The case after this one passes the end by moving the
             // clock alone, and the paint has to notice that by itself.
             r.clock += 0.5;
         },
         1},
        {"the glide ends with no change of the model", [](PaintRig& r) { r.clock += 2; }, 1},
    };
    // The cases build on each other, so their order matters: the box that shows again was hidden
    // by the case before it, and the glide's end needs the glide.
    for (const auto& c : cases) {
        c.change(rig);
        // Must come before lastRepaint() is read, which then describes this one paint.
        const QImage shown = rig.shown();
        EXPECT_TRUE(shown == rig.whole()) << c.name;
        // For the case that changes nothing the limit is 0, so it passes only if the paint drew no
        // pixel again.
        EXPECT_LE(double(area(rig.view.lastRepaint())), c.most * double(all)) << c.name;
    }
}
