// The thumbnail panel on a real X server: it takes the keyboard, its buttons answer real
// clicks, its grip moves it, and in "auto" mode it goes when another window takes the focus.
#include "ui/PreviewWindowController.h"

#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/CompositorWatch.h"
#include "platform/GlobalHotkeys.h"
#include "ui/CtrlButton.h"
#include "ui/KeyableWindow.h"
#include "ui/MainWindowController.h"
#include "ui/PinWindowController.h"
#include "ui/PreviewViewController.h"
#include "ui/ViewController.h"

#include "capture/X11Fixtures.h"
#include "platform/UserDefaults.h"
#include "support/BackingWindow.h"
#include "support/Clipping.h"
#include "support/FreshState.h"
#include "support/GlimraProcess.h"
#include "support/TestUtil.h"

#include <QClipboard>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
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

// The ids of the visible windows of that process whose title matches `name`.
QStringList visibleWindows(const test::GlimraProcess& g, const QString& name) {
    QByteArray out;
    test::run(QStringLiteral("xdotool"),
              {"search", "--onlyvisible", "--pid", QString::number(g.process.processId()), "--name", name},
              &out);
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Whether the window still exists and is mapped where it can be seen.
bool viewable(const QString& id) {
    QByteArray out;
    return test::run(QStringLiteral("xwininfo"), {"-id", id}, &out) == 0 &&
           out.contains("Map State: IsViewable");
}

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

// Settings stays open through an area capture, whether the shot goes to the small preview (which
// keeps the keyboard, so it stays even where it closes on losing it) or to the editor.
TEST(PreviewX11, AnAreaCaptureLeavesTheSettingsWindowOpen) {
    const struct {
        const char* mode;
        const char* closing;    // of the preview
        const char* shownTitle; // of the window the capture opens
    } cases[] = {{"preview", "manual", "^Glimra Preview$"},
                 {"preview", "auto", "^Glimra Preview$"},
                 {"editor", "manual", "^Glimra$"}};
    // Hotkeys this test program took in earlier tests would take the press from the app.
    struct Suspended {
        Suspended() { GlobalHotkeys::shared().setSuspended(true); }
        ~Suspended() { GlobalHotkeys::shared().setSuspended(false); }
    } ownHotkeys;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.closing);
        // A home of its own beside the test's (the socket's path must stay short).
        const QString root = QFileInfo(test::sandbox()).path();
        test::FreshState::makeHome(root.toStdString(), std::string("settings-") + c.mode + "-" + c.closing);
        test::FreshState::resetShared();
        Settings& settings = Settings::shared();
        settings.setEverVisitedHotkeys(true);
        settings.setShowIntro(0);
        settings.setAfterGrabShow(true);
        settings.setAfterGrabSave(false);
        settings.setAfterGrabCopy(false);
        settings.setAreaCaptureMode(QLatin1String(c.mode));
        settings.setThumbnailClosing(QLatin1String(c.closing));
        UserDefaults::standard().synchronize();

        test::GlimraProcess glimra;
        ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra.log.toStdString();
        ASSERT_FALSE(glimra.log.contains(QStringLiteral("is held by another program")))
            << glimra.log.toStdString();
        {
            test::GlimraProcess second({QStringLiteral("glimra://settings")});
            ASSERT_TRUE(second.finished(5000)) << second.log.toStdString() << glimra.log.toStdString();
        }
        QStringList settingsWindows;
        ASSERT_TRUE(waitFor(
            [&] {
                settingsWindows = visibleWindows(glimra, QStringLiteral("^Settings$"));
                return !settingsWindows.isEmpty();
            },
            5000))
            << glimra.log.toStdString();
        const QString settingsId = settingsWindows.first();

        {
            test::UserActions user([] { test::drag({300, 250}, {700, 550}); });
            test::xdo({"key", "shift+ctrl+2"});
        }
        const QString shown = QLatin1String(c.shownTitle);
        ASSERT_TRUE(waitFor([&] { return !visibleWindows(glimra, shown).isEmpty(); }, 10000))
            << glimra.log.toStdString();
        test::spin(500);
        EXPECT_TRUE(viewable(settingsId)) << glimra.log.toStdString();
        EXPECT_FALSE(visibleWindows(glimra, shown).isEmpty()) << glimra.log.toStdString();
    }
}
