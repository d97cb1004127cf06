/*
 * Runs the screen capture tool as a child process against picture windows at known places, while
 * synthetic mouse and key input plays the user. Each test first waits until its picture is really
 * on screen, then runs the tool and judges it by exit code, error output, the written image and,
 * after most successful captures, the rectangle stored in the file's extended attribute. Colours
 * that differ by quadrant show whether the right pixels were taken, not just the right number of
 * them. The scaled tests set the ratio for the tool alone, so windows and drags here stay in
 * pixels while the tool speaks in points.
 */
#include "capture/X11Fixtures.h"
#include "platform/PropertyList.h"
#include "platform/ScreenGrabber.h"
#include "platform/WindowList.h"
#include "platform/Xattr.h"

#include <QFileInfo>
#include <QImageReader>

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

namespace {

// The macro has to be a string literal, because it is joined to the rest of the path at compile
// time.
const QString kTool = QStringLiteral(GLIMRA_BINARY_DIR "/src/glimra-screencapture");

// The -1 stands until a run is assigned, so a result that was never filled in matches none of the
// exit codes expected here: 0, 1 or 2.
struct ToolRun {
    int exitCode = -1;
    QString err;
};

// Runs the tool with the event loop going, so this process's windows keep painting.
ToolRun runTool(const QStringList& args, double scale = 0, const char* scaleVariable = "QT_SCALE_FACTOR") {
    QProcess p;
    // At 0 the tool simply inherits this process's environment; a ratio is added to a copy, so it
    // never affects the windows of the test itself.
    if (scale > 0) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(scaleVariable), QString::number(scale));
        p.setProcessEnvironment(env);
    }
    p.start(kTool, args);
    EXPECT_TRUE(p.waitForStarted());
    // Waiting here by polling, rather than blocking in QProcess, lets the tool photograph windows
    // that this process still has to paint. The limit is 20 seconds.
    EXPECT_TRUE(waitFor([&] { return p.state() == QProcess::NotRunning; }, 20000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

QString out(const QString& name) {
    return sandbox() + QStringLiteral("/tmp/") + name;
}

// Gives nothing when the attribute is missing, does not parse or does not hold four entries. An
// empty optional is unequal to any rectangle, so comparing the result directly fails the test in
// those cases.
std::optional<QRectF> storedRect(const QString& path) {
    const auto bytes = Xattr::get(path, QStringLiteral("com.apple.metadata:kMDItemScreenCaptureGlobalRect"));
    if (!bytes) return std::nullopt;
    const auto v = PropertyList::parse(*bytes);
    if (!v) return std::nullopt;
    const QVariantList l = v->toList();
    if (l.size() != 4) return std::nullopt;
    return QRectF(l[0].toDouble(), l[1].toDouble(), l[2].toDouble(), l[3].toDouble());
}

// Polls one screen pixel until it has the expected colour, since show() returns before the window
// is visible. The return type is void because ASSERT_TRUE needs it; a timeout leaves only this
// helper, not the calling test.
void showAndWait(PictureWindow& w, QPoint probe, QColor colour) {
    w.show();
    ScreenGrabber g;
    ASSERT_TRUE(waitFor([&] {
        const QImage px = g.grab(QRect(probe, QSize(1, 1)));
        return !px.isNull() && QColor(px.pixel(0, 0)) == colour;
    }));
}

} // namespace

TEST(ScreenCaptureTool, DraggedAreaIsWrittenStoredAndReported) {
    PictureWindow picture(QRect(300, 200, 400, 300), false);
    // The probe is the picture's last pixel: 300 + 400 - 1 = 699 and 200 + 300 - 1 = 499.
    showAndWait(picture, {699, 499}, quadrantColour(3));
    const QString path = out(QStringLiteral("drag.png"));
    ToolRun r;
    {
        // The input has to run beside the tool, as runTool returns only once the tool has ended or
        // the wait has run out. The block ends the user's part before the result is judged.
        UserActions user([] { drag({320, 220}, {520, 370}); });
        r = runTool({"-x", "-i", path});
    }
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage img = QImageReader(path).read();
    // The end point of a drag is exclusive: 520 - 320 = 200 and 370 - 220 = 150.
    ASSERT_EQ(img.size(), QSize(200, 150));
    EXPECT_EQ(QColor(img.pixel(0, 0)), quadrantColour(0));
    // The quadrants meet at (500, 350) on screen, which is (180, 130) in the image. The pixels on
    // both sides of that corner catch a capture that is off by one.
    EXPECT_EQ(QColor(img.pixel(179, 129)), quadrantColour(0));
    EXPECT_EQ(QColor(img.pixel(180, 130)), quadrantColour(3));
    EXPECT_EQ(QColor(img.pixel(199, 149)), quadrantColour(3));
    EXPECT_EQ(storedRect(path), QRectF(320, 220, 200, 150));
    EXPECT_TRUE(r.err.contains(QStringLiteral("(320, 220, 200, 150)"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("capture window")));
}

TEST(ScreenCaptureTool, EscapeWritesNothing) {
    const QString path = out(QStringLiteral("cancel.png"));
    ToolRun r;
    {
        UserActions user([] { xdo({"key", "Escape"}); });
        r = runTool({"-x", "-i", path});
    }
    // A cancelled capture ends with 1, unlike refused arguments, which end with 2.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(path + ".part"));
}

TEST(ScreenCaptureTool, ClickedWindowGivesItsFrameAndId) {
    PictureWindow w(QRect(500, 300, 360, 260), true, QStringLiteral("Glimra pick me"));
    showAndWait(w, w.geometry().center() + QPoint(10, 10), quadrantColour(3));
    WindowList list;
    const quint32 id = quint32(w.winId());
    // The window must be listed, and first, before its bounds are read below without a check.
    ASSERT_TRUE(waitFor([&] {
        auto all = list.windows();
        return !all.isEmpty() && all.first().number == id;
    }));
    const QRect frame = *list.window(id)->bounds;
    for (const char* mode : {"-i", "-w"}) {
        const QString path = out(QStringLiteral("window%1.png").arg(mode));
        ToolRun r;
        {
            UserActions user([&] {
                // With "-i" the space key turns the area selection into window picking; "-w" needs
                // only the click.
                if (QString::fromLatin1(mode) == QLatin1String("-i")) xdo({"key", "space"});
                click(frame.center());
            });
            r = runTool({"-x", QString::fromLatin1(mode), path});
        }
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QImage img = QImageReader(path).read();
        EXPECT_EQ(img.size(), frame.size()) << mode;
        // The image begins at the frame's corner, so the offset of the client area is added before
        // looking 5 pixels inside the first quadrant.
        const QPoint inside = w.geometry().topLeft() - frame.topLeft() + QPoint(5, 5);
        EXPECT_EQ(QColor(img.pixel(inside)), quadrantColour(0)) << mode;
        EXPECT_EQ(storedRect(path), QRectF(frame));
        EXPECT_TRUE(r.err.contains(QStringLiteral("capture window id 0x%1").arg(id, 0, 16)))
            << r.err.toStdString();
    }
}

TEST(ScreenCaptureTool, RectangleOptionAndRefusedArguments) {
    PictureWindow picture(QRect(300, 200, 400, 300), false);
    showAndWait(picture, {699, 499}, quadrantColour(3));
    const QString path = out(QStringLiteral("rect.png"));
    ToolRun r = runTool({"-x", "-R", "300,200,100,50", path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage img = QImageReader(path).read();
    EXPECT_EQ(img.size(), QSize(100, 50));
    EXPECT_EQ(QColor(img.pixel(50, 25)), quadrantColour(0));
    EXPECT_TRUE(r.err.contains(QStringLiteral("(300, 200, 100, 50)")));

    // In order: an area off the screen, a width of zero, three numbers instead of four, an unknown
    // option, and no file name at all. The last has no file whose absence could be checked.
    const struct {
        QStringList args;
        const char* file;
    } refused[] = {
        {{"-x", "-R5000,5000,10,10", out("off.png")}, "off.png"},
        {{"-x", "-R10,10,0,10", out("zero.png")}, "zero.png"},
        {{"-x", "-R1,2,3", out("three.png")}, "three.png"},
        {{"-x", "-q", out("unknown.png")}, "unknown.png"},
        {{"-x"}, nullptr},
    };
    for (const auto& c : refused) {
        const ToolRun bad = runTool(c.args);
        EXPECT_EQ(bad.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_FALSE(bad.err.isEmpty());
        if (c.file) {
            EXPECT_FALSE(QFileInfo::exists(out(c.file)));
        }
    }
}

// At a device pixel ratio of 2 the tool takes and reports points and writes pixels.
TEST(ScreenCaptureTool, ScaledScreenWorksInPoints) {
    PictureWindow picture(QRect(300, 200, 400, 300), false);
    showAndWait(picture, {699, 499}, quadrantColour(3));
    const QString rectPath = out(QStringLiteral("scaled-rect.png"));
    // In pixels this is (300, 200) with a size of 100 by 80, so the area starts at the picture's
    // corner.
    const ToolRun r = runTool({"-x", "-R150,100,50,40", rectPath}, 2.0);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage img = QImageReader(rectPath).read();
    EXPECT_EQ(img.size(), QSize(100, 80));
    EXPECT_EQ(QColor(img.pixel(0, 0)), quadrantColour(0));
    EXPECT_EQ(storedRect(rectPath), QRectF(150, 100, 50, 40));
    // The ratio Glimra passes along serves the same.
    const ToolRun passed = runTool({"-x", "-R150,100,50,40", rectPath}, 2.0, "GLIMRA_DEVICE_PIXEL_RATIO");
    ASSERT_EQ(passed.exitCode, 0) << passed.err.toStdString();
    EXPECT_EQ(QImageReader(rectPath).read().size(), QSize(100, 80));

    const QString dragPath = out(QStringLiteral("scaled-drag.png"));
    ToolRun d;
    {
        // The drag is given in screen pixels. Halved, it becomes the reported (160, 110, 100, 75),
        // while the file keeps all 200 by 150 pixels.
        UserActions user([] { drag({320, 220}, {520, 370}); });
        d = runTool({"-x", "-i", dragPath}, 2.0);
    }
    ASSERT_EQ(d.exitCode, 0) << d.err.toStdString();
    const QImage dragged = QImageReader(dragPath).read();
    EXPECT_EQ(dragged.size(), QSize(200, 150));
    EXPECT_EQ(QColor(dragged.pixel(0, 0)), quadrantColour(0));
    EXPECT_EQ(QColor(dragged.pixel(199, 149)), quadrantColour(3));
    EXPECT_EQ(storedRect(dragPath), QRectF(160, 110, 100, 75));
    EXPECT_TRUE(d.err.contains(QStringLiteral("(160, 110, 100, 75)"))) << d.err.toStdString();
}

// At 1.5 a drag's points are pixels divided by the ratio: the file holds exactly the pixels
// dragged over, not a row and a column more from rounding. The picture's edges lie where
// the drag starts, so an extra row or column shows as another colour.
TEST(ScreenCaptureTool, FractionalScaleTakesTheDraggedPixels) {
    PictureWindow picture(QRect(321, 221, 400, 300), false);
    showAndWait(picture, {720, 520}, quadrantColour(3));
    const QString path = out(QStringLiteral("fractional-drag.png"));
    ToolRun d;
    {
        UserActions user([] { drag({321, 221}, {520, 370}); });
        d = runTool({"-x", "-i", path}, 1.5);
    }
    ASSERT_EQ(d.exitCode, 0) << d.err.toStdString();
    const QImage dragged = QImageReader(path).read();
    // 520 - 321 = 199 and 370 - 221 = 149. In points the top edge is 221 / 1.5 = 147.33; rounded
    // down to 147 it would begin at pixel 220.5, above the picture.
    ASSERT_EQ(dragged.size(), QSize(199, 149)) << d.err.toStdString();
    EXPECT_EQ(QColor(dragged.pixel(0, 0)), quadrantColour(0));
    const std::optional<QRectF> stored = storedRect(path);
    ASSERT_TRUE(stored.has_value());
    // The stored points are fractions, such as a width of 199 / 1.5 = 132.67, so they are scaled
    // back and compared with a tolerance.
    EXPECT_NEAR(stored->x() * 1.5, 321, 1e-3);
    EXPECT_NEAR(stored->y() * 1.5, 221, 1e-3);
    EXPECT_NEAR(stored->width() * 1.5, 199, 1e-3);
    EXPECT_NEAR(stored->height() * 1.5, 149, 1e-3);
}

// "-o" leaves out the shadow a client draws inside its own window.
TEST(ScreenCaptureTool, NoShadowOptionCutsTheClientShadow) {
    PictureWindow w(QRect(500, 300, 360, 260), true, QStringLiteral("Glimra shadowed"));
    showAndWait(w, w.geometry().center() + QPoint(10, 10), quadrantColour(3));
    const QString id = QString::number(w.winId());
    // The property lists left, right, top and bottom, in that order.
    ASSERT_EQ(run(QStringLiteral("xprop"), {"-id", id, "-f", "_GTK_FRAME_EXTENTS", "32c", "-set",
                                            "_GTK_FRAME_EXTENTS", "10, 12, 14, 16"}),
              0);
    WindowList list;
    // The property is set by another process, so the tool may start only once the window list
    // reports the shadow.
    ASSERT_TRUE(waitFor([&] {
        auto i = list.window(quint32(w.winId()));
        return i && !i->shadow.isNull();
    }));
    const QRect frame = *list.window(quint32(w.winId()))->bounds;
    const QString path = out(QStringLiteral("noshadow.png"));
    ToolRun r;
    {
        UserActions user([&] { click(frame.center()); });
        // The option stands after the file name here, so the tool must accept options in that
        // place too.
        r = runTool({"-x", "-w", path, "-o"});
    }
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QImageReader(path).read().size(), frame.size() - QSize(10 + 12, 14 + 16));
    // QMargins takes left, top, right, bottom, so the 12 and 14 change places compared with the
    // property.
    EXPECT_EQ(storedRect(path), QRectF(frame.marginsRemoved(QMargins(10, 14, 12, 16))));
}
