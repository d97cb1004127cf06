/*
 * Checks contrast figures from the bare formulas up to the label on the canvas. The first tests
 * pass fixed colours and byte buffers to the Contrast functions. The later ones put a buffer
 * behind the crop tool's image hook, set a selection and wait, because the measurement runs on
 * another thread. Tool and settings are shared objects, so the fixture clears earlier state before
 * a test and detaches its hook afterwards. Buffer rows count from the top while selections count
 * from the bottom, and the expected numbers depend on that flip.
 */
#include "core/Contrast.h"

#include "annotations/CanvasFixture.h"
#include "canvas/CropTool.h"
#include "canvas/FrameHandlers.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

using namespace glimra;
using glimra::test::Canvas;

TEST(Contrast, ReferencePairs) {
    struct Case { Contrast::Rgb light, dark; double wcag, apca; };
    const Case cases[] = {
        {{255, 255, 255}, {0, 0, 0}, 21.0, 106.0},
        {{255, 255, 255}, {119, 119, 119}, 4.5, 71.1},
        {{128, 128, 128}, {128, 128, 128}, 1.0, 0.0},
        {{0, 0, 0}, {0, 0, 0}, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(Contrast::wcagRatio(c.light, c.dark), c.wcag);
        // The text colour goes first and the background second, so dark text on a light ground
        // gives a positive figure. The ratios compare exactly because both functions return
        // rounded values: 4.478 becomes 4.5.
        EXPECT_DOUBLE_EQ(Contrast::apcaContrast(c.dark[0], c.dark[1], c.dark[2], c.light[0], c.light[1], c.light[2]),
                         c.apca);
    }
    // Unrounded grey on white is 4.478...; white text on black reads negative.
    EXPECT_NEAR((Contrast::wcagLuminance(255, 255, 255) + 0.05) / (Contrast::wcagLuminance(119, 119, 119) + 0.05),
                4.478, 0.001);
    // Swapping the two colours changes the size as well as the sign, 107.9 against 106.0, so the
    // figure cannot be had by negating the other one.
    EXPECT_DOUBLE_EQ(Contrast::apcaContrast(255, 255, 255, 0, 0, 0), -107.9);
    // With luminance 1 for white and 0 for black, the ratio becomes 1.05 / 0.05 = 21, the figure
    // in the first pair above.
    EXPECT_DOUBLE_EQ(Contrast::wcagLuminance(255, 255, 255), 1.0);
    EXPECT_DOUBLE_EQ(Contrast::wcagLuminance(0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(Contrast::apcaLc(0.5, 0.5), 0.0);
}

TEST(Contrast, NumbersAndSamplingStep) {
    // Whole numbers keep one decimal, while a second decimal appears only where the value has one,
    // as in 1.25.
    EXPECT_EQ(Contrast::number(21), QStringLiteral("21.0"));
    EXPECT_EQ(Contrast::number(4.5), QStringLiteral("4.5"));
    EXPECT_EQ(Contrast::number(1.25), QStringLiteral("1.25"));
    EXPECT_EQ(Contrast::number(63.2), QStringLiteral("63.2"));
    EXPECT_EQ(Contrast::number(-107.9), QStringLiteral("-107.9"));
    EXPECT_DOUBLE_EQ(Contrast::samplingStep(1600, 1600), 2.0);
    EXPECT_DOUBLE_EQ(Contrast::samplingStep(800, 800), 1.0);
    // An empty selection still steps by a full pixel, and a negative width below counts by its
    // size, so the step stays positive.
    EXPECT_DOUBLE_EQ(Contrast::samplingStep(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(Contrast::samplingStep(-1600, 1600), 2.0);
}

namespace {
// A white BGRA copy with one block painted in `rgb`, rows from the top.
QByteArray image(int w, int h, QRect block, Contrast::Rgb rgb, int bytesPerRow) {
    // Filling with 255 makes the picture white and opaque at once. The loop below leaves the
    // fourth byte alone, so the block is opaque too.
    QByteArray px(bytesPerRow * h, char(255));
    // QRect's bottom and right are the last row and column inside it, hence the <=. The block must
    // lie within the picture, since its coordinates become buffer offsets directly.
    for (int y = block.top(); y <= block.bottom(); ++y)
        for (int x = block.left(); x <= block.right(); ++x) {
            char* p = px.data() + y * bytesPerRow + 4 * x;
            // The bytes run blue, green, red, the reverse of the order in Rgb.
            p[0] = char(rgb[2]), p[1] = char(rgb[1]), p[2] = char(rgb[0]);
        }
    (void)w;
    return px;
}
} // namespace

TEST(Contrast, ScanFindsTheSelectionsExtremesWithRowsFlipped) {
    // 100 x 80, padded rows. The block sits in rows 10..19 from the top, i.e. y 60..69 from the bottom.
    const int bpr = 100 * 4 + 16;
    // The 16 bytes of padding make a row 416 bytes long, so a scan that took width * 4 as the row
    // length would drift off the block.
    const QByteArray px = image(100, 80, QRect(20, 10, 10, 10), {119, 119, 119}, bpr);
    // The selection spans y 55 to 75 from the bottom, which is rows 5 to 25 from the top in a
    // height of 80. It therefore covers the block's rows 10 to 19.
    Contrast::Extremes e = Contrast::scan(px, bpr, 0, 0, 80, 10, 55, 40, 20);
    EXPECT_EQ(e.darkest, (Contrast::Rgb{119, 119, 119}));
    EXPECT_EQ(e.lightest, (Contrast::Rgb{255, 255, 255}));
    // Near the bottom the block is out of the selection: uniformly white keeps the white start.
    e = Contrast::scan(px, bpr, 0, 0, 80, 10, 0, 40, 20);
    EXPECT_EQ(e.darkest, (Contrast::Rgb{255, 255, 255}));
    EXPECT_EQ(e.lightest, (Contrast::Rgb{255, 255, 255}));
    // Empty, and wholly outside the copy (a stale crop): the start values, no stray reads.
    for (const QRectF r : {QRectF(10, 10, 0, 0), QRectF(500, 500, 50, 50), QRectF(-90, -90, 20, 20)}) {
        e = Contrast::scan(px, bpr, 0, 0, 80, r.x(), r.y(), r.width(), r.height());
        // The search starts with darkest at white and lightest at black, so the first pixel read
        // replaces both. Getting this inverted pair back means that no pixel was read.
        EXPECT_EQ(e.darkest, (Contrast::Rgb{255, 255, 255}));
        EXPECT_EQ(e.lightest, (Contrast::Rgb{0, 0, 0}));
    }
    // A crop offset moves the shown part inside the copy.
    e = Contrast::scan(px, bpr, 15, 5, 40, 5, 20, 10, 10);
    EXPECT_EQ(e.darkest, (Contrast::Rgb{119, 119, 119}));
}

namespace {
// Wires the shared crop tool to a 400 x 300 white picture with a black block. The hook passes the
// pixels on under the lock, because it is called from the measuring thread.
struct ContrastCanvas : Canvas {
    CropTool& tool = CropTool::shared();
    std::function<std::optional<QImage>(const QImage&)> outputPreCrop;
    std::function<void()> outputReset;
    std::mutex lock;
    QByteArray pixels;
    int bytesPerRow = 400 * 4;
    // Written in the hook and read by the test thread, hence atomic.
    std::atomic<bool> offMain{false};

    ContrastCanvas() {
        tool.installInto(Handlers::shared(), EditorLayers::shared(), EditorKeys::shared(), FrameHandlers::shared(),
                         Undo::shared(), outputPreCrop, outputReset);
        pixels = image(400, 300, QRect(100, 100, 20, 20), {0, 0, 0}, bytesPerRow);
        tool.hub.withImageData = [this](const std::function<void(const QByteArray&, int)>& block) {
            // Records whether this call came from a thread other than the application's own.
            offMain = QThread::currentThread() != qApp->thread();
            std::scoped_lock l(lock);
            block(pixels, bytesPerRow);
        };
        Framer::shared().crop = Rect(0, 0, 400, 300);
        // The tool outlives the fixture, so a selection or figure from an earlier test has to go
        // before this one starts to wait.
        tool.setSelection(std::nullopt);
        tool.contrast.reset();
        EditorLayers::shared().flushPendingRedraw();
    }
    ~ContrastCanvas() {
        // Lets a measurement in flight land before the hook's owner goes.
        test::spin(100);
        // The hook captures this fixture, and the shared tool would otherwise keep calling it
        // after its pixels and lock are destroyed.
        tool.hub.withImageData = nullptr;
    }
    // Returns as soon as a figure is present, so an old one must be cleared first or it would pass
    // for the new measurement.
    bool measured() {
        return test::waitFor([&] { return tool.contrast.has_value(); });
    }
};
} // namespace

TEST(Contrast, SelectionIsMeasuredInTheBackgroundAndShownOnTheLabel) {
    ContrastCanvas c;
    Settings::shared().setContrastType(QStringLiteral("wcag2"));
    // Rows 100..119 from the top are y 180..199 from the bottom.
    c.tool.setSelection(Rect(90, 170, 50, 50));
    ASSERT_TRUE(c.measured());
    EXPECT_TRUE(c.offMain);
    EXPECT_DOUBLE_EQ(c.tool.contrast->first, 21.0);
    EXPECT_DOUBLE_EQ(c.tool.contrast->second, 106.0);
    EXPECT_FALSE(c.tool.ltextbgContrast->isHidden());
    EXPECT_EQ(c.tool.ltextContrast->string(), QStringLiteral("W: 21.0"));
    // The label stands 8 points above the selection, centred on it; the size label is below.
    {
        const Framer& f = Framer::shared();
        const double d = f.dpr.get();
        // imageToView answers in device pixels while the layer frames are in points, hence the
        // divisions by the pixel ratio below.
        const QPointF lo = f.imageToView(90, 170), hi = f.imageToView(140, 220);
        // The view's y axis points up, so the larger y is the selection's top edge.
        const double top = std::max(lo.y(), hi.y()) / d, cx = (lo.x() + hi.x()) / 2 / d;
        const QRectF label = c.tool.ltextContrast->frame();
        EXPECT_NEAR(label.y(), top + 8, 1e-6);
        EXPECT_NEAR(label.center().x(), cx, 1e-6);
        // The background starts 3 points below the text, at 5 instead of 8, which leaves a margin
        // around the figure.
        EXPECT_NEAR(c.tool.ltextbgContrast->frame().y(), top + 5, 1e-6);
        EXPECT_NEAR(c.tool.ltextbgContrast->frame().center().x(), cx, 1e-6);
        // With y pointing up, QRectF::bottom() is the label's upper edge, and it must stay under
        // the selection's lower edge.
        EXPECT_LT(c.tool.ltextbg->frame().bottom(), std::min(lo.y(), hi.y()) / d);
    }
    Settings::shared().setContrastType(QStringLiteral("apca"));
    // A measurement keeps both figures, so changing the type alters the text without a new scan.
    EXPECT_EQ(c.tool.contrastText(), QStringLiteral("A: 106.0"));

    // A selection away from the block is uniform.
    c.tool.setSelection(Rect(10, 10, 50, 50));
    // Keeps the wait from ending on the 21.0 of the first selection.
    c.tool.contrast.reset();
    ASSERT_TRUE(c.measured());
    EXPECT_DOUBLE_EQ(c.tool.contrast->first, 1.0);
    EXPECT_DOUBLE_EQ(c.tool.contrast->second, 0.0);

    // Turning the selection off hides the label.
    c.tool.setSelection(std::nullopt);
    EXPECT_FALSE(c.tool.contrast.has_value());
    c.tool.draw(false);
    EXPECT_TRUE(c.tool.layer->isHidden());
}

TEST(Contrast, NoPixelCopyOrToolOffGivesNothing) {
    ContrastCanvas c;
    c.tool.setSelection(Rect(90, 170, 50, 50));
    ASSERT_TRUE(c.measured());
    // The hook still runs for the next call but hands over an empty buffer; after that the hook
    // itself is taken away.
    c.pixels.clear();
    EXPECT_FALSE(c.tool.getContrast(0, 0, 400, 300).has_value());
    c.tool.hub.withImageData = nullptr;
    EXPECT_FALSE(c.tool.getContrast(0, 0, 400, 300).has_value());
    c.tool.isOn = false;
    EXPECT_FALSE(c.tool.getContrast(0, 0, 400, 300).has_value());
}

TEST(Contrast, OptionClickOnTheLabelSwitchesTheFigure) {
    ContrastCanvas c;
    c.tool.setSelection(Rect(90, 170, 50, 50));
    ASSERT_TRUE(c.measured());
    const QRectF label = c.tool.ltextbgContrast->frame();
    const Rect before = c.tool.selection;
    struct Case { QString from, to; };
    // An unknown stored type also switches to apca, so a click brings the setting back to a value
    // the label knows.
    for (const Case& k : {Case{"wcag2", "apca"}, Case{"apca", "wcag2"}, Case{"other", "apca"}}) {
        Settings::shared().setContrastType(k.from);
        MouseEvt e;
        e.modifierFlags = KeyModifier::Option;
        c.tool.mouseDown(e, 0, label.center().x(), label.center().y());
        EXPECT_EQ(Settings::shared().contrastType(), k.to);
        // The label stands close to the selection's top edge, where a press could start a resize;
        // the click must leave both the rectangle and its figure alone.
        EXPECT_EQ(c.tool.selection, before);
        EXPECT_TRUE(c.tool.contrast.has_value());
    }
}

TEST(Contrast, PlainClickExplainsBothFiguresAndHoverNamesTheMethod) {
    ContrastCanvas c;
    c.tool.setSelection(Rect(90, 170, 50, 50));
    ASSERT_TRUE(c.measured());
    const QRectF label = c.tool.ltextbgContrast->frame();
    Settings::shared().setContrastType(QStringLiteral("apca"));
    c.tool.mouseMoved(label.center().x(), label.center().y());
    EXPECT_EQ(c.tool.ltcrop->string(), QStringLiteral("APCA Contrast Ratio"));
    // The size label's background serves as the plain shade, and hovering adds 0.4 to the opacity.
    EXPECT_EQ(c.tool.ltextbgContrast->backgroundColor().alphaF(), c.tool.ltextbg->backgroundColor().alphaF() + 0.4f);

    QString text;
    // The timer is started before the click because a modal box may hold up the call that opens
    // it. Timer events still arrive while the box runs its own event loop, so the box can be read
    // and closed from there.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [&text, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        // The text is read before the buttons are clicked, while the box still exists. The
        // separator makes the string non-empty whatever the box says, and that is what ends the
        // wait below.
        text = box->text() + QLatin1Char('|') + box->informativeText();
        for (QAbstractButton* b : box->buttons()) b->click();
        // Deferred, because the timer is still running this very handler.
        poll->deleteLater();
    });
    poll->start(20);
    c.tool.mouseDown(MouseEvt{}, 0, label.center().x(), label.center().y());
    ASSERT_TRUE(test::waitFor([&] { return !text.isEmpty(); }));
    EXPECT_TRUE(text.startsWith(QStringLiteral("WCAG 2.0 Contrast Ratio: 21.0 \n APCA Contrast Ratio: 106.0")));
    EXPECT_TRUE(text.contains(QStringLiteral("at least 4.5 for regular text")));
    // Unlike the Option click, a plain click explains the figures and leaves the chosen type as it
    // was.
    EXPECT_EQ(Settings::shared().contrastType(), QStringLiteral("apca"));
    bool help = false;
    for (const QVariant& e : Telemetry::shared().events())
        help = help || e.toMap().value(QStringLiteral("type")).toString() == u"inlinehelp";
    EXPECT_TRUE(help);
}
