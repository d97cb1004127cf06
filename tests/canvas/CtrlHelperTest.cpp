#include "canvas/CtrlHelper.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPalette>
#include <QTimer>
#include <QVariantAnimation>

using namespace glimra;
using glimra::test::spin;
using glimra::test::waitFor;

namespace {

// A canvas stand-in that counts the presses it receives.
class Canvas : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

struct Window {
    Canvas canvas;
    CtrlHelper* panel;
    explicit Window(double animation = 0, double showDelay = 0) : panel(new CtrlHelper(&canvas)) {
        canvas.resize(400, 300);
        panel->setGeometry(20, 20, 120, 40);
        panel->animation = animation;
        panel->showDelay = showDelay;
        canvas.show();
    }
    void click(QWidget* target, QPoint at) {
        const QPointF global = target->mapToGlobal(QPointF(at));
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(target, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QCoreApplication::sendEvent(target, &up);
    }
};

} // namespace

TEST(CtrlHelper, ShowDelayWaitsOnceAndAHideCancelsIt) {
    Window w(0, 0.5);
    CtrlHelper& p = *w.panel;
    QElapsedTimer clock;
    clock.start();
    p.show();
    EXPECT_EQ(p.state, "showing");
    EXPECT_TRUE(p.isHidden());
    spin(100);
    const QTimer* pending = p.tmrShow.get();
    ASSERT_NE(pending, nullptr);
    const int left = pending->remainingTime();
    p.show(); // does not start the delay again
    EXPECT_EQ(p.tmrShow.get(), pending);
    EXPECT_LE(p.tmrShow->remainingTime(), left);
    ASSERT_TRUE(waitFor([&] { return p.state == QLatin1String("visible"); }, 2000));
    EXPECT_GE(clock.elapsed(), 450); // coarse timers may fire up to 5 % early
    EXPECT_FALSE(p.isHidden());

    // Hidden again, a hide before the delay ends means it never shows.
    p.hideNow();
    p.show();
    spin(100);
    p.hide();
    EXPECT_EQ(p.state, "hidden");
    spin(600);
    EXPECT_EQ(p.state, "hidden");
    EXPECT_TRUE(p.isHidden());
}

TEST(CtrlHelper, APanelAlreadyOnScreenShowsWithoutItsDelay) {
    {
        // Shown from outside while its state says hidden: the timer runs with no wait.
        Window w(0, 0.5);
        CtrlHelper& p = *w.panel;
        p.setVisible(true);
        p.show();
        ASSERT_TRUE(p.tmrShow);
        EXPECT_EQ(p.tmrShow->interval(), 0);
        ASSERT_TRUE(waitFor([&] { return p.state == QLatin1String("visible"); }, 300));
    }
    {
        // A hiding panel with a show delay snaps back to visible at once, at full opacity.
        Window w(0.15, 0.5);
        CtrlHelper& p = *w.panel;
        p.state = QStringLiteral("visible");
        p.setVisible(true);
        p.hide();
        ASSERT_EQ(p.state, "hiding");
        spin(20);
        p.show();
        EXPECT_EQ(p.state, "visible");
        EXPECT_FALSE(p.isHidden());
        EXPECT_DOUBLE_EQ(p.layerOpacity(), 1.0);
        EXPECT_EQ(p.fadeAnimation(), nullptr);
        spin(400); // the cancelled hide's steps find another state and do nothing
        EXPECT_EQ(p.state, "visible");
        EXPECT_FALSE(p.isHidden());
    }
    {
        // Without a show delay the hide runs to its end.
        Window w(0.15, 0);
        CtrlHelper& p = *w.panel;
        p.state = QStringLiteral("visible");
        p.setVisible(true);
        p.hide();
        p.show();
        EXPECT_EQ(p.state, "hiding");
        ASSERT_TRUE(waitFor([&] { return p.state == QLatin1String("hidden"); }, 1000));
        EXPECT_TRUE(p.isHidden());
        EXPECT_DOUBLE_EQ(p.layerOpacity(), 1.0); // ready for the next show
    }
}

TEST(CtrlHelper, AnimatedShowAndHideTakeTheirTimes) {
    Window w(0.15, 0);
    CtrlHelper& p = *w.panel;
    QElapsedTimer clock;
    clock.start();
    p.show();
    EXPECT_EQ(p.state, "showing");
    EXPECT_FALSE(p.isHidden());
    ASSERT_NE(p.springAnimation(), nullptr);
    ASSERT_NE(p.fadeAnimation(), nullptr);
    EXPECT_EQ(p.springAnimation()->duration(), 150);
    EXPECT_EQ(p.fadeAnimation()->duration(), 225);
    EXPECT_LT(p.layerOpacity(), 0.5);
    ASSERT_TRUE(waitFor([&] { return p.state == QLatin1String("visible"); }, 1000));
    EXPECT_GE(clock.elapsed(), 140);
    ASSERT_TRUE(waitFor([&] { return p.fadeAnimation() == nullptr; }, 1000));
    EXPECT_DOUBLE_EQ(p.layerOpacity(), 1.0);

    clock.restart();
    p.hide();
    EXPECT_EQ(p.state, "hiding");
    ASSERT_NE(p.fadeAnimation(), nullptr);
    EXPECT_EQ(p.fadeAnimation()->duration(), 200); // 1.33 x 0.15 s
    spin(50);
    EXPECT_FALSE(p.isHidden()); // still fading
    ASSERT_TRUE(waitFor([&] { return p.state == QLatin1String("hidden"); }, 1000));
    EXPECT_GE(clock.elapsed(), 190);
    EXPECT_TRUE(p.isHidden());
    EXPECT_DOUBLE_EQ(p.layerOpacity(), 1.0);

    // A hide while the show is still running ends it at once.
    p.show();
    p.hide();
    EXPECT_EQ(p.state, "hidden");
    EXPECT_TRUE(p.isHidden());
    EXPECT_EQ(p.springAnimation(), nullptr);
}

TEST(CtrlHelper, WithoutAnimationShowAndHideAreImmediate) {
    Window w(0, 0);
    CtrlHelper& p = *w.panel;
    p.show();
    EXPECT_EQ(p.state, "visible");
    EXPECT_TRUE(p.isVisible());
    EXPECT_DOUBLE_EQ(p.layerOpacity(), 1.0);
    EXPECT_EQ(p.springAnimation(), nullptr);
    p.hide();
    EXPECT_EQ(p.state, "hidden");
    EXPECT_TRUE(p.isHidden());
}

TEST(CtrlHelper, MutingLowersTheOpacityNowOrAtTheNextShow) {
    Window w(0, 0);
    CtrlHelper& p = *w.panel;
    p.show();
    p.muteTimer = new QTimer(&p);
    p.mute(p.muteTimer);
    EXPECT_DOUBLE_EQ(p.layerOpacity(), 0.35);
    p.unmute();
    EXPECT_DOUBLE_EQ(p.layerOpacity(), 1.0);
    EXPECT_TRUE(p.muteTimer.isNull());

    p.hide();
    p.mute(nullptr);
    p.show();
    EXPECT_DOUBLE_EQ(p.layerOpacity(), 0.35);
}

TEST(CtrlHelper, OutsideClickHidesATransientPanelAndStillArrives) {
    Window w(0, 0);
    CtrlHelper& p = *w.panel;
    p.show();
    // A click on the panel stays with it: the canvas below never sees it.
    w.click(&p, QPoint(10, 10));
    EXPECT_EQ(w.canvas.presses, 0);
    EXPECT_EQ(p.state, "visible");
    // A click elsewhere on the canvas reaches the canvas and hides the panel.
    w.click(&w.canvas, QPoint(300, 200));
    EXPECT_EQ(w.canvas.presses, 1);
    EXPECT_EQ(p.state, "hidden");

    // A panel that is not transient stays.
    p.transient = false;
    p.show();
    w.click(&w.canvas, QPoint(300, 200));
    EXPECT_EQ(w.canvas.presses, 2);
    EXPECT_EQ(p.state, "visible");
}

TEST(CtrlHelper, PointerOverThePanelStopsTheCanvasCursor) {
    Window w(0, 0);
    CtrlHelper& p = *w.panel;
    std::vector<bool> calls;
    CtrlHelper::hub().setCursorUpdating = [&](bool on) { calls.push_back(on); };
    p.show();
    QEnterEvent enter(QPointF(5, 5), QPointF(25, 25), p.mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(&p, &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&p, &leave);
    EXPECT_EQ(calls, (std::vector<bool>{false, true}));
    EXPECT_EQ(p.cursor().shape(), Qt::ArrowCursor);
    CtrlHelper::hub().setCursorUpdating = nullptr;
}

TEST(CtrlHelper, CardColoursFollowTheAppearance) {
    Window w(0, 0);
    CtrlHelper& p = *w.panel;
    QPalette light = p.palette();
    light.setColor(QPalette::Window, Qt::white);
    p.setPalette(light);
    EXPECT_EQ(p.vCurtain->fill, QColor::fromRgbF(1, 1, 1, 0.7f));
    EXPECT_EQ(p.vCurtain->border, QColor(Qt::white));
    EXPECT_EQ(p.borderColor, QColor::fromRgbF(0, 0, 0, 0.08f));
    EXPECT_FALSE(p.vEffect->darkMaterial);

    QPalette dark = p.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    p.setPalette(dark);
    EXPECT_EQ(p.vCurtain->fill, QColor::fromRgbF(0.17f, 0.18f, 0.19f, 0.7f));
    EXPECT_EQ(p.vCurtain->border, QColor::fromRgbF(1, 1, 1, 0.25f));
    EXPECT_EQ(p.borderColor, QColor::fromRgbF(1, 1, 1, 0.01f));
    EXPECT_TRUE(p.vEffect->darkMaterial);
    // Blur and curtain sit one point inside the panel, behind its content.
    p.show();
    EXPECT_EQ(p.vCurtain->geometry(), QRect(1, 1, 118, 38));
    EXPECT_EQ(p.vEffect->geometry(), QRect(1, 1, 118, 38));
}

TEST(CtrlHelper, CardShowsTheBlurredCanvasUnderItsCurtain) {
    Window w(0, 0);
    w.canvas.setAutoFillBackground(true);
    QPalette pal = w.canvas.palette();
    pal.setColor(QPalette::Window, Qt::black);
    w.canvas.setPalette(pal);
    QPalette light = w.panel->palette();
    light.setColor(QPalette::Window, Qt::white);
    w.panel->setPalette(light);
    w.panel->show();
    ASSERT_FALSE(w.panel->vEffect->backdrop.isNull());
    const QImage shot = w.canvas.grab().toImage();
    // Over black, the curtain's 70 % white gives a mid-light grey; outside, black.
    const QColor inside = shot.pixelColor(80, 40);
    EXPECT_GT(inside.red(), 150);
    EXPECT_LT(inside.red(), 220);
    EXPECT_EQ(shot.pixelColor(300, 200), QColor(Qt::black));
}
