/*
 * Drives the pixel-measuring ruler with the hover, key, click and wheel events a user would cause,
 * and checks the span, label, layers and objects that result. A hover sets the point, a ruler key
 * starts a scan of the pixel copy handed over by the fixture, and the scan runs outwards until the
 * colour changes or the pixels end. The span is kept in image pixels with y up, while test
 * pictures are drawn top-down. Ruler, settings, framer and layers are shared by the whole process,
 * so each case builds a new RulerCanvas, which puts the ruler's state back first.
 */
#include "canvas/Ruler.h"

#include "annotations/CanvasFixture.h"
#include "content/ObjRuler.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QWheelEvent>

#include <cmath>

using namespace glimra;
using glimra::test::Canvas;

namespace {

// A canvas (400 x 300 image pixels, zoom 1) with the ruler wired as the editor wires it, reading
// the pixels of `image` (drawn top-down, as the pixel copy's rows run).
struct RulerCanvas : Canvas {
    Ruler& ruler = Ruler::shared();
    QImage image;
    bool hasCopy = true;

    explicit RulerCanvas(double dpr = 1) : Canvas(dpr) {
        // The copy is in device pixels, so a display scale of 2 makes it 800 x 600.
        image = QImage(int(400 * dpr), int(300 * dpr), QImage::Format_ARGB32);
        image.fill(Qt::white);
        // The provider looks at image and hasCopy each time it is asked, so a test can paint or
        // withhold pixels after construction and the next measurement sees it.
        ruler.installInto(Handlers::shared(), EditorLayers::shared(), EditorKeys::shared(), [] { return true; },
                          [this]() -> std::optional<PixelCopy> {
                              if (!hasCopy) return std::nullopt;
                              return PixelCopy::fromImage(image);
                          });
        // The ruler outlives the fixture; without these resets a case would start with the
        // sensitivity or unit the previous one left.
        ruler.isOn = false;
        ruler.sensitivity = Ruler::defaultSensitivity;
        Settings::shared().setRealPixels(true);
    }
    // Fills columns [x1, x2) of every row (or rows [y1, y2) counted from the top).
    void columns(int x1, int x2, QColor color) { QPainter(&image).fillRect(x1, 0, x2 - x1, image.height(), color); }
    void rows(int y1, int y2, QColor color) { QPainter(&image).fillRect(0, y1, image.width(), y2 - y1, color); }

    void keyPress(int qtKey, Qt::KeyboardModifiers mods = {}) {
        QKeyEvent e(QEvent::KeyPress, qtKey, mods);
        QCoreApplication::sendEvent(&view, &e);
    }
    void keyRelease(int qtKey, Qt::KeyboardModifiers mods = {}) {
        QKeyEvent e(QEvent::KeyRelease, qtKey, mods);
        QCoreApplication::sendEvent(&view, &e);
    }
    // Points at image pixel (ix, iy) and presses the key, as a user holding it would.
    void measureAt(double ix, double iy, int qtKey, Qt::KeyboardModifiers mods = {}) {
        // The half pixel puts the pointer in the middle of the pixel, clear of the border between
        // two columns or rows. It shows again in the tperc of an imprinted ruler.
        hover(ix + 0.5, iy + 0.5);
        keyPress(qtKey, mods);
    }
    // Qt reports 120 units for one notch of a common wheel, so wheel(2) sends 240.
    void wheel(int notches) {
        const QPointF p = at(50, 50);
        QWheelEvent w(p, view.mapToGlobal(p), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &w);
    }
};

} // namespace

TEST(Ruler, HorizontalMeasurementSpansTheRunAroundThePointer) {
    struct Case {
        int column;
        double low, high;
        QString label;
    };
    // Black fills columns 8 to 11 and spans are half-open. Column 9 lies in the black run, 8 to
    // 12, 4px. From column 2 the left end is the image border, giving 0 to 8; from column 20 the
    // right end is the border, giving 400 - 12 = 388px.
    for (const Case& k : {Case{9, 8, 12, "4px"}, Case{2, 0, 8, "8px"}, Case{20, 12, 400, "388px"}}) {
        RulerCanvas c;
        c.columns(8, 12, Qt::black);
        c.measureAt(k.column, 100, Qt::Key_Left);
        ASSERT_TRUE(c.ruler.on()) << k.column;
        EXPECT_EQ(c.ruler.rect, Rect(k.low, 100, k.high - k.low, 0)) << k.column;
        EXPECT_EQ(c.ruler.text, k.label);
        EXPECT_FALSE(c.ruler.vertical);
        EXPECT_FALSE(EditorLayers::shared().ruler->isHidden());
        c.keyRelease(Qt::Key_Left);
        EXPECT_FALSE(c.ruler.on());
        EXPECT_TRUE(EditorLayers::shared().ruler->isHidden());
    }
}

TEST(Ruler, VerticalMeasurementCountsImagePixelsUpwards) {
    RulerCanvas c;
    c.rows(100, 110, Qt::black); // image y 190...199 (y up from the bottom of 300 rows)
    c.measureAt(50, 195, Qt::Key_Down);
    ASSERT_TRUE(c.ruler.on());
    EXPECT_TRUE(c.ruler.vertical);
    EXPECT_EQ(c.ruler.rect, Rect(50, 190, 0, 10));
    // The white rows 0 to 99 above the band are y 200 to 299, hence a height of 100 from 200. The
    // Down key has not been released in between.
    c.measureAt(50, 250, Qt::Key_1);
    EXPECT_EQ(c.ruler.rect, Rect(50, 200, 0, 100));
}

TEST(Ruler, EdgeThresholdFollowsTheSensitivity) {
    struct Case {
        QColor step;
        double sensitivity;
        bool edge;
    };
    // With white as the neighbour, a grey step of 8 in each channel is no edge at 3.54 and a step
    // of 9 is one. A change in red alone needs 26, and 25 still passes. Raising the sensitivity
    // value to 5 makes the scan more tolerant: a grey step of 10 no longer stops it.
    const Case cases[] = {
        {QColor(247, 247, 247), 3.54, false}, {QColor(246, 246, 246), 3.54, true},
        {QColor(229, 255, 255), 3.54, true},  {QColor(230, 255, 255), 3.54, false},
        {QColor(245, 245, 245), 3.54, true},  {QColor(245, 245, 245), 5, false},
    };
    for (const Case& k : cases) {
        RulerCanvas c;
        c.columns(10, 400, k.step);
        c.hover(3.5, 50.5); // a move without a ruler key restores the default sensitivity
        c.ruler.sensitivity = k.sensitivity;
        c.keyPress(Qt::Key_Right);
        // An edge ends the white run at column 10; without one the scan crosses the step and spans
        // all 400 columns.
        EXPECT_EQ(c.ruler.rect.width, k.edge ? 10 : 400) << k.step.name().toStdString() << " " << k.sensitivity;
    }
}

TEST(Ruler, ShiftSkipsOneEdgeOnEachSide) {
    RulerCanvas c;
    // Black and white runs of 4 pixels alternate, starting with black at column 0.
    for (int x = 0; x < 400; x += 8) c.columns(x, x + 4, Qt::black);
    c.measureAt(1, 50, Qt::Key_Left);
    EXPECT_EQ(c.ruler.rect, Rect(0, 50, 4, 0));
    c.measureAt(1, 50, Qt::Key_Left, Qt::ShiftModifier);
    // The left end is already at the image border and cannot move out, so only the right end goes
    // one run further, from 4 to 8.
    EXPECT_EQ(c.ruler.rect, Rect(0, 50, 8, 0));
    EXPECT_EQ(c.ruler.persistence, 1);
    c.measureAt(13, 50, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(c.ruler.rect, Rect(8, 50, 12, 0)); // the white run 12...15, one black run out
}

// In points the value is divided by the scale of 2 and a trailing .0 is dropped: 3 gives 1.5pt, 4
// gives 2pt. With real pixels on, the value is shown as it is.
TEST(Ruler, PointLabelsDivideByTheDisplayScale) {
    RulerCanvas c(2);
    Settings::shared().setRealPixels(false);
    for (auto [v, label] : {std::pair{3.0, "1.5pt"}, {4.0, "2pt"}, {1.0, "0.5pt"}, {0.0, "0pt"}}) {
        c.ruler.formatText(v);
        EXPECT_EQ(c.ruler.text, QString::fromLatin1(label));
    }
    Settings::shared().setRealPixels(true);
    c.ruler.formatText(3);
    EXPECT_EQ(c.ruler.text, "3px");
}

TEST(Ruler, TheLastArrowKeyChoosesTheOrientation) {
    RulerCanvas c;
    c.measureAt(50, 50, Qt::Key_Down);
    EXPECT_TRUE(c.ruler.vertical);
    // Down is still held here. The Left press has to take it (125) out of the held keys, or two
    // orientations would be asked for at once.
    c.keyPress(Qt::Key_Left);
    EXPECT_FALSE(c.ruler.vertical);
    EXPECT_FALSE(PressedKeys::shared().contains(125));
    EXPECT_EQ(c.ruler.rect, Rect(0, 50, 400, 0));
}

TEST(Ruler, OptionShowsAGuideAndAClickImprintsALine) {
    RulerCanvas c;
    c.columns(8, 12, Qt::black);
    // With Option the span runs over the full height of the image, 0 to 300, and there is no
    // length to label.
    c.measureAt(20, 40, Qt::Key_Up, Qt::AltModifier);
    ASSERT_TRUE(c.ruler.on());
    EXPECT_TRUE(c.ruler.guide);
    EXPECT_EQ(c.ruler.rect, Rect(20, 0, 0, 300));
    EXPECT_TRUE(c.ruler.ltext->isHidden());
    c.press(20, 40);
    c.release(20, 40);
    ASSERT_EQ(c.oh.objects.size(), 1u);
    EXPECT_EQ(c.oh.objects[0]->rect, Rect(20, 0, 0, 300));
    // The imprinted object is a line of size 0 that is not left active, and the router is back in
    // its default mode after the release.
    EXPECT_EQ(c.oh.objects[0]->size, 0);
    EXPECT_FALSE(c.oh.active.has_value());
    EXPECT_EQ(Handlers::shared().mmode, "default");
}

TEST(Ruler, AClickImprintsTheMeasurementAsARulerObject) {
    // The click makes a ruler object from the span, and does not fall through to the armed tool.
    const struct {
        double dpr;
        bool realPixels;
        double objectDpr;
        const char* label;
    } cases[] = {{1, true, 1, "4px"}, {2, false, 2, "4pt"}, {2, true, 1, "8px"}};
    // At scale 2 the band is 8 image pixels wide. Shown in points the object keeps dpr 2 and reads
    // 4pt; with real pixels its dpr is 1 and it reads 8px.
    for (const auto& k : cases) {
        RulerCanvas c(k.dpr);
        Settings::shared().setRealPixels(k.realPixels);
        c.columns(int(8 * k.dpr), int(12 * k.dpr), Qt::black);
        // With a rectangle tool armed, a click that went on to the tool would not leave a lone
        // ObjRuler, as the cast below demands.
        c.oh.createOnClick = QStringLiteral("ObjRectangle");
        const double d = k.dpr;
        // Because of the half pixel added by measureAt, tperc comes to 2.5 / 4 = 0.625 at scale 1
        // and 4.5 / 8 = 0.5625 at scale 2.
        c.measureAt(10 * d, 40 * d, Qt::Key_Left);
        ASSERT_TRUE(c.ruler.on()) << k.dpr;
        EXPECT_EQ(c.ruler.rect, Rect(8 * d, 40 * d, 4 * d, 0)) << k.dpr;
        c.press(10 * d, 40 * d);
        c.release(10 * d, 40 * d);
        ASSERT_EQ(c.oh.objects.size(), 1u) << k.dpr;
        auto* r = dynamic_cast<ObjRuler*>(c.oh.objects[0].get());
        ASSERT_NE(r, nullptr) << k.dpr;
        EXPECT_FALSE(r->vertical);
        EXPECT_EQ(r->knobs[0]->cursor, "l-resize");
        EXPECT_EQ(r->rect, Rect(8 * d, 40 * d, 4 * d, 0));
        EXPECT_DOUBLE_EQ(r->dpr, k.objectDpr);
        EXPECT_EQ(r->labelText(), k.label);
        // The pointer's place along the span: image x 10 d + 0.5 on 8 d ... 12 d.
        EXPECT_NEAR(r->tperc, (2 * d + 0.5) / (4 * d), 1e-9);
        EXPECT_DOUBLE_EQ(r->tdist, 12);
        EXPECT_FALSE(r->flipIfNeeded); // decided by the first drawing
        EXPECT_EQ(r->state, "unselected");
        EXPECT_FALSE(c.oh.active.has_value());
        EXPECT_EQ(glimra::test::lastEvent(QStringLiteral("draw")).value(QStringLiteral("method")).toString(),
                  QStringLiteral("imprint"));
    }
}

TEST(Ruler, ScrollingChangesTheSensitivityWithinItsRange) {
    RulerCanvas c;
    c.measureAt(20, 40, Qt::Key_Left);
    const double zoom = Framer::shared().zoom.get();
    // Two notches add 2 to the default of 3.54. Thirty more would pass 20 and thirty back would
    // pass 0, so the loops end exactly on the limits. Releasing the key restores the default.
    c.wheel(2);
    EXPECT_DOUBLE_EQ(c.ruler.sensitivity, 5.54);
    EXPECT_EQ(Framer::shared().zoom.get(), zoom); // the wheel did not zoom
    for (int i = 0; i < 10; ++i) c.wheel(3);
    EXPECT_EQ(c.ruler.sensitivity, 20);
    for (int i = 0; i < 10; ++i) c.wheel(-3);
    EXPECT_EQ(c.ruler.sensitivity, 0);
    c.keyRelease(Qt::Key_Left);
    EXPECT_DOUBLE_EQ(c.ruler.sensitivity, Ruler::defaultSensitivity);
}

TEST(Ruler, TurnsOffOnZoomAfterTheHideDelayAndWhileNotAllowed) {
    {
        RulerCanvas c;
        c.measureAt(20, 40, Qt::Key_Left);
        Framer::shared().setZoom(2);
        // The ruler must be off after this redraw although the key was not released.
        EditorLayers::shared().redraw(false);
        EXPECT_FALSE(c.ruler.on());
    }
    {
        RulerCanvas c;
        c.measureAt(20, 40, Qt::Key_Left);
        // Nothing is sent to the view here: the ruler has to go off and hide its layer by itself,
        // within three seconds.
        EXPECT_TRUE(test::waitFor([&] { return !c.ruler.on(); }, 3000));
        EXPECT_TRUE(EditorLayers::shared().ruler->isHidden());
    }
    {
        RulerCanvas c;
        c.drawRect(100, 100, 150, 150); // the new rectangle is active
        ASSERT_TRUE(c.oh.active.has_value());
        // While an object is active the key does not start a measurement.
        c.measureAt(20, 40, Qt::Key_Left);
        EXPECT_FALSE(c.ruler.on());
    }
}

TEST(Ruler, LabelSitsUnderTheBarNearTheTop) {
    RulerCanvas c;
    c.measureAt(20, 40, Qt::Key_Left);
    const QPointF low = c.ruler.labelPosition(0, 40);
    // The label normally starts 10 above the bar, 40 + 10 = 50. At 290 that would be 300, the very
    // top of the canvas, so it goes 30 below the bar instead, to 260.
    EXPECT_EQ(low.y(), 50);
    const QPointF top = c.ruler.labelPosition(0, 290);
    EXPECT_EQ(top.y(), 260);
    EXPECT_EQ(low.x(), 0);
}

TEST(Ruler, MissingOrShortPixelDataNeverReadsOutside) {
    RulerCanvas c;
    c.hasCopy = false;
    c.measureAt(20, 40, Qt::Key_Left);
    // Without pixels the span collapses to zero width and the failure is logged; the key press
    // must still return normally.
    EXPECT_EQ(c.ruler.rect, Rect(0, 40, 0, 0));
    EXPECT_TRUE(test::oopsed("scout(sx:sy:vertical:persistence:)", "No pixel data"));
    c.keyRelease(Qt::Key_Left);
    // A copy smaller than the shown image: the scan stops at the copy's edge.
    c.hasCopy = true;
    c.image = c.image.copy(0, 0, 100, 300);
    c.measureAt(20, 40, Qt::Key_Left);
    EXPECT_EQ(c.ruler.rect, Rect(0, 40, 100, 0));
    // Column 200 is inside the shown image but beyond the 100 columns of the copy, so there is no
    // pixel to start from and the scan reports it.
    c.measureAt(200, 40, Qt::Key_Left);
    EXPECT_TRUE(test::oopsed("scout(sx:sy:vertical:persistence:)", "Point outside the pixel data"));
}

TEST(Ruler, DrawsABarWithCapsAndALabelBox) {
    RulerCanvas c;
    c.columns(8, 12, Qt::black);
    c.measureAt(9, 100, Qt::Key_Left);
    const QPainterPath& path = c.ruler.lshape->path();
    // The bar (8, 100, 4, 1) in view points, caps 7 points tall at both ends.
    EXPECT_TRUE(path.contains(QPointF(10, 100.5)));
    // The bar covers y 100 to 101, so caps 7 tall reach from 97 to 104. At y 97.5 both ends are
    // therefore filled, while the middle at x 10 is not.
    EXPECT_TRUE(path.contains(QPointF(8.5, 97.5)));
    EXPECT_TRUE(path.contains(QPointF(11.5, 102.5)));
    EXPECT_FALSE(path.contains(QPointF(10, 97.5)));
    // The label box 10 points above the bar, the text inset 4 by 2 inside it.
    const QRectF label = c.ruler.ltext->frame();
    EXPECT_GT(label.width(), 0);
    // The box starts at 110 and the text 2 higher, at 112. A point 2 left of the text is still in
    // the box, whose side inset is 4.
    EXPECT_EQ(label.y(), 112);
    EXPECT_TRUE(path.contains(QPointF(label.x() - 2, label.y())));
    EXPECT_FALSE(c.ruler.ltext->isHidden());

    // The pointer is in the 4 pixel black run, yet the guide crosses its edges and spans all 400
    // columns. A height of 1 shows that it has no caps.
    c.measureAt(9, 100, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(c.ruler.lshape->path().boundingRect(), QRectF(0, 100, 400, 1));
}
