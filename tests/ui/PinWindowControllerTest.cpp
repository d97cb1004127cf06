// Pinned screenshots offscreen: placement and size, zoom steps, snapping, keys, closing and the
// hub's registry, the wheel, opacity, the image filter and the edit and copy actions.
#include "ui/PinWindowController.h"

#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/CtrlDragOut.h"
#include "ui/CtrlMouseListener.h"
#include "ui/MainWindowController.h"
#include "ui/PinViewController.h"
#include "ui/ViewController.h"

#include "support/TestUtil.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::lastEvent;
using glimra::test::waitFor;

namespace {

// Every call builds a fresh QImage with its own cache key, so two pictures of the same size and
// colour still count as different images when `pinned` looks for its pin.
QImage picture(int w, int h, QColor colour = QColor(30, 140, 90)) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// A pin made through the hub, as every caller makes one.
PinWindowController& pinned(const QImage& image, double midX = 400, double midY = 300) {
    AppLogic& hub = AppLogic::shared();
    hub.pinImage(image, midX, midY);
    PinWindowController* newest = nullptr;
    // The new pin is recognised by its image's cache key, which QImage keeps across shallow
    // copies, so it is told apart from pins of equal size left by earlier calls. The match works
    // only while a pin holds the picture it was given, not a converted copy.
    for (auto& [id, pin] : hub.pins)
        if (!pin->isHidden() && pin->image && pin->image->cacheKey() == image.cacheKey()) newest = pin.get();
    EXPECT_NE(newest, nullptr);
    return *newest;
}

// The hub, the Framer and the clock are shared by the whole process, so whatever one test leaves
// in them would reach the next. Each test starts with a ratio of 1 and no pins, which lets it
// count pins from zero and treat pixels as points.
struct Pins : ::testing::Test {
    void SetUp() override {
        Framer::shared().setDpr(1);
        AppLogic::shared().pins.clear();
    }
    void TearDown() override {
        AppLogic::shared().pins.clear();
        // A test may have installed a clock that reads one of its own local variables by
        // reference. That variable is gone by now, so the wall clock, in seconds, must be back
        // before another test uses it.
        PinWindowController::clock() = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    }
};

// The event is delivered synchronously and straight to the widget, without focus or a window
// system, so its effect can be checked on the next line. It carries no text: the receiver has only
// the key code and the modifiers to go by.
void press(QWidget& target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent down(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(&target, &down);
}

// The tests pass a pixel delta for a trackpad and an angle delta for a mouse wheel, where 120 is
// one notch. The phase matters only to tell momentum from a swipe still under the fingers.
void wheel(QWidget& target, QPoint pixelDelta, QPoint angleDelta, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    const QPointF at(target.width() / 2.0, target.height() / 2.0);
    QWheelEvent event(at, target.mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier, phase,
                      false);
    QCoreApplication::sendEvent(&target, &event);
}

} // namespace

TEST_F(Pins, OpensCentredAtItsSizeOrAtHalfForLargeImages) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // On a screen 800 points wide the third case is 600 * 2 = 1200 pixels, 600 points at a ratio
    // of 2. That is exactly three quarters of the screen, so it opens at 300 x 50. In the last
    // case the two sides grow differently, 44/40 = 110% and 44/20 = 220%, and the zoom expected is
    // the larger.
    const struct {
        int w, h;
        double dpr;
        QSize frame;
        int zoom;
    } cases[] = {
        {300, 200, 1, {300, 200}, 100},
        // Points are pixels over the ratio.
        {300, 200, 2, {150, 100}, 100},
        // Three quarters of the screen's width or height or more opens at half size.
        {int(screen.width() * 0.75) * 2, 200, 2, {int(screen.width() * 0.75) / 2, 50}, 50},
        {100, int(screen.height() * 0.75), 1, {50, int(screen.height() * 0.75) / 2}, 50},
        // Each side is raised to 44 points on its own.
        {40, 20, 1, {44, 44}, 220},
    };
    for (const auto& c : cases) {
        Framer::shared().setDpr(c.dpr);
        PinWindowController& pin = pinned(picture(c.w, c.h), 400, 300);
        EXPECT_EQ(pin.size(), c.frame) << c.w << "x" << c.h;
        EXPECT_EQ(pin.currentZoom, c.zoom) << c.w << "x" << c.h;
        // QRect::center() rounds to whole points, so the geometry goes through QRectF first. Half
        // a point of slack remains because a window with an odd side cannot be centred exactly on
        // a whole coordinate.
        EXPECT_NEAR(QRectF(pin.geometry()).center().x(), 400, 0.5) << c.w;
        EXPECT_NEAR(QRectF(pin.geometry()).center().y(), 300, 0.5) << c.w;
        EXPECT_TRUE(pin.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(pin.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_EQ(pin.controller->textZoom->text(), QString::number(c.zoom) + QLatin1Char('%'));
    }
    // No pin is closed between the rounds, so the fifth event counts all five.
    EXPECT_EQ(lastEvent(QStringLiteral("pin")).value(QStringLiteral("count")).toInt(), 5);
}

TEST_F(Pins, ZoomStepsRoundToTheirGridAndStopAtTheLimits) {
    PinWindowController& pin = pinned(picture(300, 150));
    const QPointF centre = QRectF(pin.geometry()).center();
    QList<int> steps;
    for (int i = 0; i < 9; ++i) {
        pin.zoom(true);
        steps << pin.currentZoom;
    }
    // Steps in go up the grid until the pin is twice as wide as its screen.
    const double limit = 2.0 * pin.screen()->geometry().width();
    // Each value is 1.25 times the one before, rounded to the nearest 25: 125 gives 156.25 and so
    // 150, 150 gives 187.5 and so 200, 250 gives 312.5 and so 325.
    const QList<int> grid{125, 150, 200, 250, 325, 400, 500, 625, 775, 975};
    QList<int> expected;
    int z = 100;
    for (int i = 0, next = 0; i < 9; ++i) {
        // The width is compared before the step, so the last step may overshoot the limit. On a
        // screen 800 points wide the limit is 1600: at 500% the pin is 1500 wide and still grows
        // to 625%, which makes 1875, and there it stays.
        if (300.0 * z / 100 < limit) z = grid[next++];
        expected << z;
    }
    // indexOf finds the first occurrence, so a result below 8 means the last value was repeated at
    // least once. On a screen wider than 937 points the pin would still be growing at the ninth
    // step, and the test would no longer cover the stop.
    ASSERT_LT(expected.indexOf(expected.last()), 8) << "the limit is reached within the steps";
    EXPECT_EQ(steps, expected);
    EXPECT_NEAR(QRectF(pin.geometry()).center().x(), centre.x(), 1);
    EXPECT_NEAR(QRectF(pin.geometry()).center().y(), centre.y(), 1);
    EXPECT_EQ(lastEvent(QStringLiteral("pin:zoomIn")).value(QStringLiteral("scale")).toInt(), steps.last());

    PinWindowController& wide = pinned(picture(2000, 100));
    // A picture this wide opens at half size, so it is brought to 100% to give the steps out a
    // known start.
    wide.zoomTo(100);
    steps.clear();
    for (int i = 0; i < 10; ++i) {
        wide.zoom(false);
        steps << wide.currentZoom;
    }
    // Going out, each value is 0.8 times the one before, rounded to the nearest 5: 80 gives 64 and
    // so 65, 65 gives 52 and so 50. From 10 the product is 8, which rounds to 10 again.
    EXPECT_EQ(steps, (QList<int>{80, 65, 50, 40, 30, 25, 20, 15, 10, 10}));
    // The height of 10 shows that the minimum of 44 points, which holds when a pin opens or is
    // dragged, does not bind zoom steps.
    EXPECT_EQ(wide.size(), QSize(200, 10));

    // A pin 100 points wide or less does not zoom out, and says nothing.
    PinWindowController& small = pinned(picture(90, 60));
    // The wide pin has already sent zoom-out events, so silence is proved by comparing the whole
    // last event, not by finding none.
    const QVariantMap before = lastEvent(QStringLiteral("pin:zoomOut"));
    small.zoom(false);
    EXPECT_EQ(small.currentZoom, 100);
    EXPECT_EQ(small.size(), QSize(90, 60));
    EXPECT_EQ(lastEvent(QStringLiteral("pin:zoomOut")), before);
}

TEST_F(Pins, LiveResizeSnapsToHalfFullAndDoubleSize) {
    PinWindowController& pin = pinned(picture(400, 200));
    // The ratio that decides is the proposed size over the full size of 400 x 200. The cases sit
    // on both sides of the bands' edges: 0.47 snaps and 0.44 does not, 0.975 snaps and 1.06 does
    // not.
    const struct {
        QSizeF proposed, result;
    } cases[] = {
        {{820, 410}, {800, 400}}, // 2.05
        {{424, 212}, {424, 212}}, // 1.06: outside every band
        {{390, 195}, {400, 200}}, // 0.975
        {{200, 100}, {200, 100}}, // exactly half stays as it is
        {{188, 94}, {200, 100}},  // 0.47
        {{176, 88}, {176, 88}},   // 0.44 is outside the band
        {{40, 20}, {44, 44}},     // never below 44 points a side
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pin.windowWillResize(c.proposed), c.result) << c.proposed.width();
    }
    // The ratio changes after the pin was made, yet 400 x 200 points must still count as its full
    // size, so 820 still snaps to 800. Only the reported size follows the new ratio: 800 x 400
    // points become 1600 x 800 pixels.
    Framer::shared().setDpr(2);
    EXPECT_EQ(pin.windowWillResize({820, 410}), QSizeF(800, 400));
    const QVariantMap resize = lastEvent(QStringLiteral("pin:resize"));
    EXPECT_EQ(resize.value(QStringLiteral("width")).toInt(), 1600);
    EXPECT_EQ(resize.value(QStringLiteral("height")).toInt(), 800);
    EXPECT_EQ(resize.value(QStringLiteral("scale")).toInt(), 200);
}

TEST_F(Pins, KeysCloseMoveZoomAndChangeTheOpacity) {
    PinWindowController& pin = pinned(picture(300, 200));
    const QPoint start = pin.pos();
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        QPoint moved;
    } moves[] = {
        {Qt::Key_Left, Qt::NoModifier, {-1, 0}},     {Qt::Key_Right, Qt::NoModifier, {1, 0}},
        {Qt::Key_Up, Qt::NoModifier, {0, -1}},       {Qt::Key_Down, Qt::NoModifier, {0, 1}},
        {Qt::Key_Left, Qt::ShiftModifier, {-10, 0}}, {Qt::Key_Down, Qt::ShiftModifier, {0, 10}},
    };
    for (const auto& m : moves) {
        const QPoint before = pin.pos();
        press(pin, m.key, m.mods);
        EXPECT_EQ(pin.pos() - before, m.moved) << m.key;
    }
    // The four single steps cancel out, which leaves the two Shift steps of 10.
    EXPECT_EQ(pin.pos(), start + QPoint(-10, 10));
    EXPECT_EQ(pin.size(), QSize(300, 200));

    // Despite its name, `transparency` is the percentage of opacity, so 0 stands for 100 and not
    // for an invisible pin. The keypad's digits arrive with KeypadModifier and must not be
    // rejected as a shortcut with a modifier.
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        int transparency;
    } opacity[] = {
        {Qt::Key_5, Qt::NoModifier, 50},
        {Qt::Key_0, Qt::NoModifier, 100},
        {Qt::Key_5, Qt::KeypadModifier, 50},
        {Qt::Key_0, Qt::KeypadModifier, 100},
    };
    for (const auto& o : opacity) {
        press(pin, o.key, o.mods);
        EXPECT_EQ(pin.controller->transparency, o.transparency) << o.key;
        const QVariantMap event = lastEvent(QStringLiteral("pin:transparency"));
        EXPECT_EQ(event.value(QStringLiteral("transparency")).toInt(), o.transparency);
        EXPECT_EQ(event.value(QStringLiteral("method")).toString(), QStringLiteral("pin:shortcut"));
    }

    press(pin, Qt::Key_Equal);
    EXPECT_EQ(pin.currentZoom, 125);
    press(pin, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(pin.currentZoom, 150);
    // 0.8 times 150 is 120, but the result is 125: above 100% the steps out land on multiples of
    // 25, not of 5.
    press(pin, Qt::Key_Minus);
    EXPECT_EQ(pin.currentZoom, 125);

    // W and Q close only with Ctrl.
    press(pin, Qt::Key_W);
    press(pin, Qt::Key_Q);
    EXPECT_EQ(AppLogic::shared().pins.size(), 1u);
    press(pin, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(AppLogic::shared().pins.empty());
}

TEST_F(Pins, ClosingReportsTheLifetimeAndLeavesTheOtherPins) {
    double now = 1000;
    // The lambda reads `now` by reference, so assigning to it later moves time forward for pins
    // that already exist.
    PinWindowController::clock() = [&now] { return now; };
    PinWindowController& first = pinned(picture(100, 80));
    PinWindowController& second = pinned(picture(120, 90));
    EXPECT_EQ(lastEvent(QStringLiteral("pin")).value(QStringLiteral("count")).toInt(), 2);
    // The drag handle carries the pin's own image under a template name, not the editor's.
    ASSERT_TRUE(first.controller->btnDragger->holdImage.has_value());
    EXPECT_EQ(first.controller->btnDragger->holdImage->size(), QSize(100, 80));
    EXPECT_FALSE(first.controller->btnDragger->holdName.value_or(QString()).isEmpty());
    now = 1012.6;
    QPointer<PinWindowController> gone(&first);
    first.controller->close();
    // 1012.6 - 1000 is 12.6 seconds, reported rounded to 13 and not cut to 12.
    EXPECT_EQ(lastEvent(QStringLiteral("pin:close")).value(QStringLiteral("duration")).toInt(), 13);
    ASSERT_EQ(AppLogic::shared().pins.size(), 1u);
    EXPECT_EQ(AppLogic::shared().pins.begin()->first, second.pinId());
    EXPECT_TRUE(second.isVisible());
    // The window goes once its own event handling is over.
    EXPECT_FALSE(gone.isNull());
    // Deferred deletes wait for an event loop, and none runs in this test, so they are delivered
    // by hand. From here on `first` is a dangling reference and only the QPointer may be asked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    // A second close of the same window and an unknown id change nothing.
    AppLogic::shared().removePin(12345);
    EXPECT_EQ(AppLogic::shared().pins.size(), 1u);
}

TEST_F(Pins, TrackpadScrollsGatherBeforeAStepAndTheWheelStepsAtOnce) {
    PinWindowController& pin = pinned(picture(400, 300));
    PinViewController& view = *pin.controller;
    QWidget& target = *view.mainView;
    // A step costs 20 pixels of scrolling. 15 is only stored; 10 more make 25, which pays for one
    // step and leaves 5.
    wheel(target, {0, 15}, {0, 0});
    EXPECT_EQ(pin.currentZoom, 100);
    EXPECT_DOUBLE_EQ(view.totalScrollDelta, 15);
    wheel(target, {0, 10}, {0, 0});
    EXPECT_EQ(pin.currentZoom, 125);
    EXPECT_DOUBLE_EQ(view.totalScrollDelta, 5);
    EXPECT_EQ(lastEvent(QStringLiteral("pin:zoomIn")).value(QStringLiteral("method")).toString(),
              QStringLiteral("scroll"));
    view.totalScrollDelta = 0;
    // One event makes one step at most: -45 pays 20 and leaves -25, although that would be enough
    // for another.
    wheel(target, {0, -45}, {0, 0});
    EXPECT_EQ(pin.currentZoom, 100);
    EXPECT_DOUBLE_EQ(view.totalScrollDelta, -25);
    // Momentum that keeps a swipe going does not zoom.
    view.totalScrollDelta = 0;
    wheel(target, {0, 200}, {0, 0}, Qt::ScrollMomentum);
    EXPECT_EQ(pin.currentZoom, 100);

    // A mouse wheel steps with every notch; the setting turns the direction round.
    wheel(target, {}, {0, 120});
    EXPECT_EQ(pin.currentZoom, 125);
    // The fixture does not reset Settings, so the test turns the option off again itself. Only
    // EXPECT checks stand in between, since a failing ASSERT would return early and leave the
    // direction reversed for later tests.
    Settings::shared().setAltZoomDirection(true);
    wheel(target, {}, {0, 120});
    EXPECT_EQ(pin.currentZoom, 100);
    Settings::shared().setAltZoomDirection(false);
}

TEST_F(Pins, ContextMenuTogglesHalfOpacityAndZoomsToFixedSizes) {
    PinWindowController& pin = pinned(picture(200, 100, Qt::white));
    PinViewController& view = *pin.controller;
    QAction* toggle = view.miTransparency;
    const QList<int> expected{50, 100, 50};
    for (int value : expected) {
        toggle->trigger();
        EXPECT_EQ(view.transparency, value);
        EXPECT_EQ(toggle->isChecked(), value < 100);
        EXPECT_EQ(lastEvent(QStringLiteral("pin:transparency")).value(QStringLiteral("method")).toString(),
                  QStringLiteral("pin:context"));
        // The image itself shows through at that opacity.
        QImage shown(view.viewImage->size(), QImage::Format_ARGB32_Premultiplied);
        // With a clear canvas, and only the children drawn without the window's background, the
        // alpha read in the middle is the opacity the image was painted with: 50% gives 127 of
        // 255.
        shown.fill(Qt::transparent);
        view.viewImage->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_NEAR(qAlpha(shown.pixel(shown.width() / 2, shown.height() / 2)), value * 255 / 100, 2);
    }

    const struct {
        const char* title;
        int percent;
        QSize size;
    } fixed[] = {
        {"Zoom to 200%", 200, {400, 200}}, {"Zoom to 50%", 50, {100, 50}}, {"Zoom to 100%", 100, {200, 100}}};
    // Full size comes last because the pin opens at 100%, so every item has to change the size to
    // pass.
    for (const auto& f : fixed) {
        QAction* item = nullptr;
        for (QAction* a : view.menuContextual->actions())
            if (a->text() == QLatin1String(f.title)) item = a;
        ASSERT_NE(item, nullptr) << f.title;
        item->trigger();
        EXPECT_EQ(pin.size(), f.size) << f.title;
        EXPECT_EQ(pin.currentZoom, f.percent);
        EXPECT_EQ(lastEvent(QStringLiteral("pin:zoomTo") + QString::number(f.percent))
                      .value(QStringLiteral("method"))
                      .toString(),
                  QStringLiteral("pin:context"));
    }
}

TEST_F(Pins, HardPixelsFromTwoHundredPercent) {
    // One-pixel checks: smoothing makes greys, hard pixels keep black and white only.
    QImage checks(60, 60, QImage::Format_ARGB32);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            checks.setPixel(x, y, (x + y) % 2 ? 0xff000000 : 0xffffffff);
    PinWindowController& pin = pinned(checks);
    // Counts pixels that are neither nearly black nor nearly white, leaving out a margin of 20 on
    // each side. At 150% the view is 90 x 90 and 50 x 50 pixels are looked at; at 200% each source
    // pixel becomes a whole 2 x 2 block, so no blend can appear.
    auto greys = [&pin] {
        const QImage shown = pin.controller->viewImage->grab().toImage();
        int count = 0;
        for (int y = 20; y < shown.height() - 20; ++y)
            for (int x = 20; x < shown.width() - 20; ++x) {
                const int g = qGray(shown.pixel(x, y));
                if (g > 10 && g < 245) ++count;
            }
        return count;
    };
    pin.zoomTo(150);
    EXPECT_FALSE(pin.controller->viewImage->nearestFilter);
    EXPECT_GT(greys(), 100);
    pin.zoomTo(200);
    EXPECT_TRUE(pin.controller->viewImage->nearestFilter);
    EXPECT_EQ(greys(), 0);
}

TEST_F(Pins, ToolbarHidesAfterLeavingAndAfterEachZoom) {
    PinWindowController& pin = pinned(picture(300, 200));
    PinViewController& view = *pin.controller;
    // The toolbar starts out visible on a new pin, so its first hiding is waited out before the
    // pointer events are tried.
    test::spin(PinViewController::hideToolbarMs + 100);
    ASSERT_TRUE(view.viewToolbar->isHidden());
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), pin.mapToGlobal(QPointF(10, 10)));
    QCoreApplication::sendEvent(view.mainView, &enter);
    EXPECT_TRUE(view.viewToolbar->isVisible());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view.mainView, &leave);
    test::spin(PinViewController::hideToolbarMs / 2);
    EXPECT_TRUE(view.viewToolbar->isVisible());
    // Back within the delay: it stays.
    QCoreApplication::sendEvent(view.mainView, &enter);
    test::spin(PinViewController::hideToolbarMs + 100);
    EXPECT_TRUE(view.viewToolbar->isVisible());
    // A zoom hides it a moment later even with the pointer over the pin.
    pin.zoom(true);
    EXPECT_EQ(view.textZoom->text(), QStringLiteral("125%"));
    EXPECT_TRUE(
        waitFor([&] { return view.viewToolbar->isHidden(); }, PinViewController::hideToolbarMs + 300));
}

TEST_F(Pins, EditOpensTheImageInTheEditorAndClosesThePin) {
    MainWindowController window;
    new ViewController(window);
    AppLogic& hub = AppLogic::shared();
    hub.winMain = &window;
    PinWindowController& pin = pinned(picture(180, 120, QColor(200, 30, 30)));
    // The item is found by its place, so Edit must stay first in the menu. value(0) gives null on
    // an empty list, which the next check reports.
    QAction* edit = pin.controller->menuContextual->actions().value(0);
    ASSERT_NE(edit, nullptr);
    edit->trigger();
    ASSERT_TRUE(hub.imgSource.has_value());
    EXPECT_EQ(hub.imgSource->size(), QSize(180, 120));
    EXPECT_EQ(hub.imgSource->pixelColor(5, 5), QColor(200, 30, 30));
    EXPECT_EQ(hub.metadata.value(QStringLiteral("mode")), QStringLiteral("pin"));
    EXPECT_EQ(lastEvent(QStringLiteral("pin:edit")).value(QStringLiteral("method")).toString(),
              QStringLiteral("pin:contextmenu"));
    EXPECT_TRUE(hub.pins.empty());
    EXPECT_TRUE(waitFor([&] { return window.isVisible(); }, 2000));

    // When the editor refuses the image the pin still closes, without an edit event.
    hub.winMain = nullptr;
    const QVariantMap before = lastEvent(QStringLiteral("pin:edit"));
    PinWindowController& other = pinned(picture(50, 50));
    other.controller->clickEdit();
    EXPECT_TRUE(hub.pins.empty());
    EXPECT_EQ(lastEvent(QStringLiteral("pin:edit")), before);
    hub.winMain = &window;
}

TEST_F(Pins, PinningFailuresAreReportedAndMakeNoPin) {
    AppLogic& hub = AppLogic::shared();
    hub.winMain = nullptr;
    // With no editor there is no image to render, so the call must report the failure and return
    // without a pin.
    hub.pinImage();
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("Can't precompile image to pin"));
    hub.pinImageFile(test::sandbox() + QStringLiteral("/gone.png"));
    EXPECT_TRUE(hub.pins.empty());

    const QString file = test::sandbox() + QStringLiteral("/pin-me.png");
    ASSERT_TRUE(picture(64, 32).save(file));
    // The same call with a readable file does make a pin, so the empty registry above is due to
    // the missing file.
    hub.pinImageFile(file);
    ASSERT_EQ(hub.pins.size(), 1u);
    const QPoint mid = QGuiApplication::primaryScreen()->geometry().center();
    // No position was given, so the pin goes to the middle of the primary screen. One point of
    // slack covers the rounding of QRect::center().
    EXPECT_NEAR(hub.pins.begin()->second->geometry().center().x(), mid.x(), 1);
}
