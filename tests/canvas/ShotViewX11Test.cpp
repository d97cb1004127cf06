/*
 * Shows a ShotView in a real window and checks what the X server displays, how a real click
 * arrives, and which dropped files are taken. The windowed tests share one order: show the view,
 * wait until it is exposed, hand it the two-coloured picture, then grab the screen or click.
 * Drawing and input pass through the X server asynchronously, so results are polled for rather
 * than read once. Framer and Handlers are shared objects, and the tests read the layout from the
 * first and plug their stub tool into the second.
 */
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/ShotView.h"
#include "support/TestUtil.h"

#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Two different halves make a vertical flip visible: drawn upside down, the blue would be on top.
QImage testShot() {
    QImage img(300, 200, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, 300, 100, QColor(200, 30, 30)); // top half red
    p.fillRect(0, 100, 300, 100, QColor(30, 30, 200));
    return img;
}

// What the X server shows of the view now.
QImage grabScreen(ShotView& view) {
    // RGB32 carries no alpha, so a grabbed pixel compares equal to an opaque QColor.
    return view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

bool exposed(ShotView& view) {
    // windowHandle() is null until the native window exists, hence the check before isExposed().
    return test::waitFor([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 5000);
}

// A real click through the X server's test extension.
bool xdotoolClick(const QPoint& global) {
    QProcess p;
    // One xdotool run does both commands in order, so the pointer is in place before button 1 goes
    // down.
    p.start(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
             QStringLiteral("click"), QStringLiteral("1")});
    // waitForFinished() is also false when xdotool can't be started, so a missing tool counts as a
    // failed click.
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

} // namespace

TEST(ShotView, ShowsAnImageOnTheCheckerboardInARealWindow) {
    ShotView view;
    view.resize(500, 400);
    view.show();
    ASSERT_TRUE(exposed(view));
    view.showImage(testShot(), 1.0);
    const Framer& f = Framer::shared();
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1) << "a small image opens at 100 %";
    EXPECT_EQ(f.area, Rect(0, 0, 500, 400));
    QImage shown;
    ASSERT_TRUE(test::waitFor(
        [&] {
            shown = grabScreen(view);
            // The size is compared first, so no pixel is read outside a smaller grab. (250, 150)
            // lies in the red half, which covers rows 100 to 199.
            return shown.size() == QSize(500, 400) && shown.pixelColor(250, 200 - 50) == QColor(200, 30, 30);
        },
        5000));
    // Centred at its pixel size: 300 x 200 from (100, 100), upright.
    EXPECT_EQ(shown.pixelColor(101, 101), QColor(200, 30, 30));
    // The image ends at column 399 and row 299, so this is just inside its lower right corner.
    EXPECT_EQ(shown.pixelColor(398, 298), QColor(30, 30, 200));
    EXPECT_NE(shown.pixelColor(98, 150), QColor(200, 30, 30));
    // Around it the checkerboard: two colours eight pixels apart.
    const QColor a = shown.pixelColor(4, 4), b = shown.pixelColor(12, 4);
    EXPECT_NE(a, b);
    // x = 4, 12 and 20 fall in three neighbouring squares, so the first and third share a colour.
    EXPECT_EQ(shown.pixelColor(20, 4), a);
}

TEST(ShotView, LargeViewsLookTheSame) {
    // Large enough for the banded path (the window manager may trim it a little).
    ShotView view;
    view.resize(1900, 1040);
    view.show();
    ASSERT_TRUE(exposed(view));
    // Gives the window manager time to resize the window before its size is read.
    test::spin(100);
    const int w = view.width(), h = view.height();
    // The requested 1900 x 1040 is 1,976,000 pixels, which leaves room for trimming above the
    // limit.
    ASSERT_GE(qint64(w) * h, 1'500'000) << w << "x" << h;
    view.showImage(testShot(), 1.0);
    // by counts upwards from the view's bottom edge, so the top row is the height less by less the
    // image's 200 rows: with h = 1040 and by = 420 it is 420.
    const Framer& f = Framer::shared();
    // Image pixel (x, y) from its top-left corner, in widget pixels.
    const int left = int(f.bx.get()), top = h - int(f.by.get()) - 200;
    QImage shown;
    ASSERT_TRUE(test::waitFor(
        [&] {
            shown = grabScreen(view);
            return shown.size() == QSize(w, h) &&
                   shown.pixelColor(left + 150, top + 50) == QColor(200, 30, 30);
        },
        5000))
        << shown.width() << "x" << shown.height();
    EXPECT_EQ(shown.pixelColor(left + 150, top + 150), QColor(30, 30, 200));
    EXPECT_EQ(shown.pixelColor(left + 1, top + 1), QColor(200, 30, 30));
    EXPECT_NE(shown.pixelColor(left - 2, top + 1), QColor(200, 30, 30));
    EXPECT_NE(shown.pixelColor(4, 4), shown.pixelColor(12, 4)) << "checkerboard";
}

TEST(ShotView, RealClicksReachTheRouterInViewPoints) {
    struct Crop : Handlers::CropTool {
        QList<QPointF> downs, ups;
        // Being on is what lets the stub receive the press and release it records.
        bool on() const override { return true; }
        void mouseDown(const MouseEvt&, int, double x, double y) override { downs << QPointF(x, y); }
        void mouseDrag(const MouseEvt&, double, double) override {}
        void mouseUp(const MouseEvt&, double x, double y) override { ups << QPointF(x, y); }
        void mouseMoved(double, double) override {}
        QString cursor(double, double) override { return QStringLiteral("crosshair"); }
    } crop;
    Handlers& h = Handlers::shared();
    h.cropTool = &crop;
    h.hub.hasImage = [] { return true; };
    ShotView view;
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(exposed(view));
    view.showImage(testShot(), 2.0);
    // X delivers a click to the window on top at that point, so the view must be raised first.
    view.raise();
    view.activateWindow();
    test::spin(200);
    ASSERT_TRUE(xdotoolClick(view.mapToGlobal(QPoint(100, 250))));
    // The release comes last, so once it is recorded the press has been too.
    ASSERT_TRUE(test::waitFor([&] { return !crop.ups.isEmpty(); }, 5000));
    ASSERT_EQ(crop.downs.size(), 1);
    // View point (100, 300 - 250) at ratio 2, one device pixel to the left.
    EXPECT_EQ(crop.downs.first(), QPointF(199, 100));
    // x is 100 * 2 - 1 = 199 and y is 50 * 2 = 100; the pointer doesn't move between press and
    // release.
    EXPECT_EQ(crop.ups.first(), QPointF(199, 100));
    // crop lives on this test's stack while the shared Handlers lives on, so the pointer must not
    // outlast it.
    h.cropTool = nullptr;
}

TEST(ShotView, DropTypes) {
    // Case doesn't matter, but a bare "png" has no extension and is refused.
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {{"Shot.PNG", true}, {"a.jpeg", true},     {"b.JPG", true},
                 {"c.gif", true},    {"notes.txt", false}, {"png", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ShotView::acceptsDroppedFile(QString::fromLatin1(c.name)), c.accepted) << c.name;
    QMimeData mime;
    // The web address comes first and also ends in .png, so the result shows that URLs which
    // aren't local files are passed over.
    mime.setUrls({QUrl(QStringLiteral("https://example.com/x.png")),
                  QUrl::fromLocalFile(QStringLiteral("/tmp/one.png")),
                  QUrl::fromLocalFile(QStringLiteral("/tmp/two.png"))});
    EXPECT_EQ(ShotView::firstDroppedFile(&mime), QStringLiteral("/tmp/one.png"))
        << "only the first file counts";
}
