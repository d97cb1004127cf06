// The thumbnail panel on a real X server: it takes the keyboard, its buttons answer real
// clicks, its grip moves it, and in "auto" mode it goes when another window takes the focus.
#include "ui/PreviewWindowController.h"

#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/CompositorWatch.h"
#include "ui/CtrlButton.h"
#include "ui/KeyableWindow.h"
#include "ui/MainWindowController.h"
#include "ui/PinWindowController.h"
#include "ui/PreviewViewController.h"
#include "ui/ViewController.h"

#include "support/BackingWindow.h"
#include "support/Clipping.h"
#include "support/TestUtil.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::lastEvent;
using glimra::test::waitFor;

namespace {

bool xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

bool pointerTo(QPoint global) {
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
}

bool clickAt(QPoint global) {
    return pointerTo(global) && xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

struct Shown {
    MainWindowController window;
    PreviewWindowController* preview = nullptr;
    explicit Shown(const char* closing) {
        Settings::shared().setThumbnailClosing(QLatin1String(closing));
        new ViewController(window);
        AppLogic& hub = AppLogic::shared();
        hub.winMain = &window;
        Framer::shared().setDpr(1);
        QImage image(640, 400, QImage::Format_ARGB32);
        image.fill(QColor(10, 160, 110));
        EXPECT_TRUE(hub.loadImage(image, false));
        // The pointer at the bottom-right corner of the captured area.
        EXPECT_TRUE(pointerTo({900, 700}));
        hub.showPreview(image, QRectF(260, 300, 640, 400));
        preview = qobject_cast<PreviewWindowController*>(hub.wcPreview.data());
        EXPECT_TRUE(waitFor([this] { return preview->window()->isActiveWindow(); }, 5000));
        test::spin(200);
    }
    ~Shown() { Settings::shared().setThumbnailClosing(QStringLiteral("manual")); }
};

} // namespace

TEST(PreviewX11, OpensAtThePointerTakesTheKeyboardAndEscapeCopies) {
    Shown s("manual");
    KeyableWindow& w = *s.preview->window();
    // Above and to the left of the pointer, its bottom-right corner there.
    EXPECT_EQ(w.frameGeometry().right() + 1, 900);
    EXPECT_EQ(w.frameGeometry().bottom() + 1, 700);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    ASSERT_TRUE(waitFor([&] { return !w.isVisible(); }, 3000));
    EXPECT_EQ(lastEvent(QStringLiteral("hidePreview")).value(QStringLiteral("method")).toString(),
              QStringLiteral("hotkey:Escape"));
    ASSERT_TRUE(waitFor(
        [] {
            const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
            return mime && QImage::fromData(mime->data(QStringLiteral("image/png"))).width() == 640;
        },
        5000));
}

TEST(PreviewX11, TheGripMovesThePanelAndThePinButtonPinsThere) {
    Shown s("manual");
    KeyableWindow& w = *s.preview->window();
    PreviewViewController& view = *s.preview->controller();
    const QPoint start = w.frameGeometry().topLeft();
    const QPoint grip = view.viewGrip->mapToGlobal(view.viewGrip->rect().center());
    ASSERT_TRUE(pointerTo(grip));
    ASSERT_TRUE(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    test::spin(50);
    ASSERT_TRUE(pointerTo(grip - QPoint(40, 30)));
    test::spin(50);
    ASSERT_TRUE(pointerTo(grip - QPoint(80, 60)));
    ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(waitFor([&] { return w.frameGeometry().topLeft() == start - QPoint(80, 60); }, 3000));

    // The tooltip names the button under the pointer.
    const QPoint pin = view.btnPin->mapToGlobal(view.btnPin->rect().center());
    ASSERT_TRUE(pointerTo(pin));
    ASSERT_TRUE(waitFor([&] { return view.labelTooltip->text() == QStringLiteral("Pin"); }, 2000));
    const QPointF centre = QRectF(w.frameGeometry()).center();
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(waitFor([] { return AppLogic::shared().pins.size() == 1; }, 3000));
    EXPECT_FALSE(w.isVisible());
    EXPECT_NEAR(QRectF(AppLogic::shared().pins.begin()->second->frameGeometry()).center().x(), centre.x(), 2);
    AppLogic::shared().pins.clear();
}

TEST(PreviewX11, AutoModeClosesWhenAnotherWindowTakesTheFocus) {
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.setGeometry(1200, 100, 300, 200);
    other.show();
    ASSERT_TRUE(waitFor([&] { return other.isVisible(); }, 3000));
    Shown s("auto");
    KeyableWindow& w = *s.preview->window();
    EXPECT_FALSE(s.preview->controller()->btnClose->isVisible());
    ASSERT_TRUE(clickAt(other.mapToGlobal(QPoint(150, 100))));
    ASSERT_TRUE(waitFor([&] { return !w.isVisible(); }, 3000));
    EXPECT_EQ(lastEvent(QStringLiteral("hidePreview")).value(QStringLiteral("method")).toString(),
              QStringLiteral("blur"));
}

// Without a compositor the panel's rounded corners show what lies below, not black.
TEST(PreviewX11, WithoutACompositorTheCornersAreCutAndThePanelIsOpaque) {
    ASSERT_FALSE(CompositorWatch::shared().active());
    test::BackingWindow back;
    ASSERT_TRUE(back.showExposed());
    Shown s("manual");
    KeyableWindow& w = *s.preview->window();
    const auto pixel = &test::BackingWindow::screenPixel;
    const QColor below(test::BackingWindow::colour);
    EXPECT_TRUE(waitFor([&] { return pixel(w.mapToGlobal(QPoint(1, 1))) == below; }, 2000));
    EXPECT_EQ(pixel(w.mapToGlobal(QPoint(w.width() - 2, w.height() - 2))), below);
    // Beside the image, inside the panel: its own colour, neither black nor what lies below.
    const QColor panel = pixel(w.mapToGlobal(QPoint(w.width() / 2, 3)));
    EXPECT_NE(panel, QColor(Qt::black));
    EXPECT_NE(panel, below);
    EXPECT_EQ(s.preview->controller()->vEffect->fill.alpha(), 255);
    const QStringList clipped = test::clippedTexts(&w);
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();
}
