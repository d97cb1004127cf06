/*
 * Draws the editor's layer tree off screen and compares single pixels with the places Framer
 * computes for them. openView() sizes the shared Framer first, then the root layer, and hands over
 * the image. A test that changes the view afterwards sets pendingRedraw and calls
 * flushPendingRedraw(), which carries the new zoom and origin into the layers before renderView()
 * draws them. Framer counts y upwards and a QImage counts it downwards, hence the flips against
 * the view height. The layers are shared between tests, so the text-editing flag and the animation
 * clock are put back after use.
 */
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "platform/layers/LayerAnimation.h"
#include "platform/layers/LayerRenderer.h"

#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// A 400 x 300 point view at ratio 2 showing `img`, drawn off screen.
QImage renderView(EditorLayers& layers) {
    // The area is already in device pixels, because openView() multiplies points by the ratio, so
    // it serves directly as the output size. The ratio goes along separately to scale the layers,
    // which are laid out in points.
    const Framer& f = Framer::shared();
    return LayerRenderer::renderToImage(*layers.root, QSize(int(f.area.width), int(f.area.height)),
                                        f.dpr.get());
}

// Three colours are enough to reveal a flip or a mirror image: red and green tell left from right,
// and blue marks the bottom. The subtractions give the odd row or column to the second part, so no
// pixel stays unpainted.
QImage quadrants(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h / 2, Qt::red);           // top-left
    p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green); // top-right
    p.fillRect(0, h / 2, w, h - h / 2, Qt::blue);      // bottom
    return img;
}

// The order matters: the ratio and the area have to be in place before openImage() chooses the
// opening view, and the root needs its frame before the image arrives. The area is in device
// pixels but the root frame is in points; a 400 x 300 point view at ratio 2 has an 800 x 600 area.
void openView(double dpr, double wPoints, double hPoints, const QImage& img) {
    Framer& f = Framer::shared();
    f.setDpr(dpr);
    f.area = Rect(0, 0, wPoints * dpr, hPoints * dpr);
    f.openImage(img.width(), img.height());
    EditorLayers& layers = EditorLayers::shared();
    if (!layers.root) {
        layers.root = Layer::make();
        layers.root->setAnchorPoint(QPointF(0, 0));
    }
    layers.root->setFrame(QRectF(0, 0, wPoints, hPoints));
    layers.setImage(img);
}

} // namespace

TEST(EditorLayers, ShowsTheImageUprightOnTheCheckerboard) {
    const QImage img = quadrants(200, 100);
    openView(2, 400, 300, img);
    EditorLayers& layers = EditorLayers::shared();
    const Framer& f = Framer::shared();
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1);
    const QImage out = renderView(layers);
    // Image pixel (x, y) from its top-left corner lies at device (bx + x, H - by - h + y).
    const int left = int(f.bx.get()), top = int(f.area.height - f.by.get() - 100);
    // The samples stay 10 pixels inside the image's outer edges, so a rounded origin cannot push
    // them across a colour boundary.
    EXPECT_EQ(out.pixelColor(left + 10, top + 10), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(left + 190, top + 10), QColor(Qt::green));
    EXPECT_EQ(out.pixelColor(left + 100, top + 90), QColor(Qt::blue));
    // Outside the image: the checkerboard's white and light grey, 16 device pixels per square at ratio 2.
    const QColor a = out.pixelColor(4, 4), b = out.pixelColor(20, 4);
    // Columns 4 and 20 fall into neighbouring 16 pixel squares of the same row, so the two colours
    // must differ.
    EXPECT_NE(a, b);
    for (const QColor& c : {a, b})
        EXPECT_TRUE(c == QColor(Qt::white) || c == QColor(242, 242, 242)) << c.name().toStdString();
    // constBits() never detaches a QImage, so equal pointers prove that both objects use one pixel
    // buffer.
    EXPECT_EQ(layers.image.constBits(), img.constBits()) << "the image is shared, not copied";
}

TEST(EditorLayers, ZoomedAndPannedViewsMatchTheViewport) {
    const QImage img = quadrants(200, 100);
    openView(1, 400, 300, img);
    Framer& f = Framer::shared();
    EditorLayers& layers = EditorLayers::shared();
    // The zooms lie on both sides of 1, where the image layer changes from linear to nearest
    // magnification.
    for (double zoom : {0.5, 2.0, 8.0}) {
        f.setZoom(zoom);
        // Puts the image centre (100, 50) on the view centre (200, 150). At zoom 2 the red sample
        // (90, 60) then lies at (180, 170), which is row 130 of the rendered image.
        f.zoomAbout(100, 50, 200, 150);
        // Framer is changed directly here, so the test has to raise the redraw request itself; 1
        // asks for a redraw without animation.
        layers.pendingRedraw = 1;
        layers.flushPendingRedraw();
        const QImage out = renderView(layers);
        // Image point (90, 60) (y up: the red top-left quarter) in view device pixels, y flipped.
        const QPointF v = f.imageToView(90, 60);
        EXPECT_EQ(out.pixelColor(int(v.x()), int(300 - v.y())), QColor(Qt::red)) << zoom;
        const QPointF g = f.imageToView(110, 60);
        if (g.x() < 400) {
            EXPECT_EQ(out.pixelColor(int(g.x()), int(300 - g.y())), QColor(Qt::green)) << zoom;
        }
        EXPECT_EQ(layers.imageLayer->magnificationFilter(),
                  zoom < 1 ? LayerFilter::Linear : LayerFilter::Nearest);
    }
    f.panBy(10, 0);
    layers.pendingRedraw = 1;
    layers.flushPendingRedraw();
    const QImage out = renderView(layers);
    // The two samples are the centres of the pixel columns on either side of the red and green
    // seam at x = 100. They are 8 device pixels apart at the last zoom, so even a small error in
    // the panned origin shows.
    const QPointF v = f.imageToView(99.5, 60);
    EXPECT_EQ(out.pixelColor(int(v.x()), int(300 - v.y())), QColor(Qt::red)) << "after a pan";
    const QPointF w = f.imageToView(100.5, 60);
    EXPECT_EQ(out.pixelColor(int(w.x()), int(300 - w.y())), QColor(Qt::green)) << "after a pan";
}

TEST(EditorLayers, RenderRequestIsConsumedOnce) {
    EditorLayers& layers = EditorLayers::shared();
    layers.pendingRedraw = 1;
    layers.flushPendingRedraw();
    EXPECT_EQ(layers.pendingRedraw, 0) << "before any image, a flush draws nothing and resets";
    EXPECT_FALSE(layers.imageLayer);

    double now = 50;
    // Animation time comes from a local variable, so the test can step past the end of an
    // animation without waiting.
    Transaction::setClock([&] { return now; });
    openView(1, 400, 300, quadrants(100, 100));
    Framer& f = Framer::shared();
    f.setZoom(2);
    f.zoomAbout(0, 0, 0, 0);
    layers.pendingRedraw = 2; // animated
    layers.flushPendingRedraw();
    EXPECT_EQ(layers.pendingRedraw, 0);
    EXPECT_TRUE(layers.objects->isAnimating(now)) << "an animated redraw glides";
    // The extra 0.01 moves the clock clearly beyond the end instead of exactly onto it.
    now += EditorLayers::animationDuration + 0.01;
    EXPECT_FALSE(layers.objects->isAnimating(now));

    // While a text is edited, even a request of 2 is carried out without a glide.
    layers.textEditing = true;
    f.setZoom(4);
    layers.pendingRedraw = 2;
    layers.flushPendingRedraw();
    EXPECT_FALSE(layers.objects->isAnimating(now)) << "not while a text is edited";
    layers.textEditing = false;
    // The clock refers to the local variable `now`, so it must be removed before the test returns.
    Transaction::setClock(nullptr);
}

TEST(EditorLayers, CheckerFrameAndAppearance) {
    openView(2, 800, 600, quadrants(100, 100));
    EditorLayers& layers = EditorLayers::shared();
    layers.updateCheckerFrame();
    EXPECT_EQ(layers.checker->frame(), QRectF(0, 0, 1600, 1200));
    const QImage dark = EditorLayers::checkerTile(true, 1);
    // Columns 12 and 2 lie in different squares of the tile, which gives the two dark greys.
    EXPECT_EQ(dark.pixelColor(12, 2), QColor(42, 42, 42));
    EXPECT_EQ(dark.pixelColor(2, 2), QColor(51, 51, 51));
    const QImage light = EditorLayers::checkerTile(false, 2);
    // At ratio 2 the tile holds two squares of 16 pixels in each direction, so it is 32 x 32.
    EXPECT_EQ(light.size(), QSize(32, 32));
    EXPECT_EQ(light.pixelColor(20, 4), QColor(Qt::white));
    layers.setCheckerboard(true);
    const QImage out = LayerRenderer::renderToImage(*layers.root, QSize(1600, 1200), 2.0);
    const QColor corner = out.pixelColor(2, 2);
    // Either dark grey is accepted, so the test does not depend on which square the pattern starts
    // with in the corner.
    EXPECT_TRUE(corner.red() == 42 || corner.red() == 51) << corner.red();
}

TEST(EditorLayers, CanvasTransformMapsImagePixelsToViewPoints) {
    Framer& f = Framer::shared();
    f.setDpr(2);
    f.setZoom(3);
    f.zoomAbout(0, 0, 40, 60);
    const QPointF p = EditorLayers::canvasTransform(f).map(QPointF(10, 10));
    // imageToView() answers in device pixels and the transform in points, hence the division by
    // the ratio. With zoom 3 and the origin at (40, 60), image point (10, 10) lies at (70, 90)
    // device pixels, or (35, 45) points.
    const QPointF expected = f.imageToView(10, 10) / 2;
    EXPECT_DOUBLE_EQ(p.x(), expected.x());
    EXPECT_DOUBLE_EQ(p.y(), expected.y());
}

TEST(EditorLayers, CheckerShowsThroughTransparentPixelsOnly) {
    QImage clear(100, 100, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    openView(1, 400, 300, clear);
    EditorLayers& layers = EditorLayers::shared();
    // The covered rectangle is the part of the checkerboard hidden by opaque image pixels. It has
    // to be empty for an image with alpha, or the transparent pixels would have nothing beneath
    // them.
    EXPECT_TRUE(layers.checker->coveredRect().isEmpty());
    QImage out = renderView(layers);
    const Framer& f = Framer::shared();
    const int cx = int(f.bx.get()) + 50, cy = int(300 - f.by.get()) - 50;
    EXPECT_EQ(out.pixelColor(cx, cy).alpha(), 255) << "the checkerboard under a transparent image";

    QImage solid(100, 100, QImage::Format_RGB32);
    solid.fill(Qt::magenta);
    layers.setImage(solid);
    EXPECT_FALSE(layers.checker->coveredRect().isEmpty());
    out = renderView(layers);
    // The outermost columns are sampled as well as the middle, because a covered area that is
    // slightly too large or misplaced would show at the image border first. The column just left
    // of the image must not be magenta.
    for (int dx : {0, 1, 2, 50, 97, 98, 99})
        EXPECT_EQ(out.pixelColor(int(f.bx.get()) + dx, cy), QColor(Qt::magenta)) << dx;
    EXPECT_NE(out.pixelColor(int(f.bx.get()) - 1, cy), QColor(Qt::magenta));
}

namespace {
// Resident memory of this process in MiB.
double residentMiB() {
    // The second field of statm is the number of resident pages, converted here at 4096 bytes a
    // page. The result is 0 if the file cannot be opened.
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * 4096 / (1024.0 * 1024.0) : 0;
}
} // namespace

TEST(EditorLayers, LargestImageOpensWithoutASecondCopy) {
    // 16384 x 16384 at 4 bytes is 1 GiB; never written, so its pages cost nothing until copied.
    QImage huge(16384, 16384, QImage::Format_RGB32);
    // QImage reports a failed allocation as a null image, so the test stops here if the 1 GiB
    // cannot be had.
    ASSERT_FALSE(huge.isNull());
    const uchar* bits = huge.constBits();
    const double before = residentMiB();
    openView(2, 800, 600, huge);
    EditorLayers& layers = EditorLayers::shared();
    const QImage out = renderView(layers);
    EXPECT_FALSE(out.isNull());
    EXPECT_EQ(layers.image.constBits(), bits);
    EXPECT_EQ(layers.imageLayer->contents().constBits(), bits);
    // Drawing fills the cache with a reduced copy. Its width may not exceed the view's 800 points
    // times 2, or 1600 pixels.
    EXPECT_GT(layers.imageLayer->contentsCache.image.width(), 0);
    EXPECT_LE(layers.imageLayer->contentsCache.image.width(), 1600) << "the shrunk copy is view-sized";
    // A second full copy would add 1024 MiB, so a limit of 400 leaves room for the view-sized
    // images and still catches one.
    EXPECT_LT(residentMiB() - before, 400) << "no second full-size copy was made";
}
