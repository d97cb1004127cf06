// The clickable view under the real pointer (XTest) on the X server: its grey under the
// pointer and while pressed, and the action on every release.
#include "ui/ClickableView.h"

#include "capture/X11Fixtures.h"
#include "platform/ScreenGrabber.h"
#include "ui/KeyableWindow.h"

#include "support/TestUtil.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

namespace {

// A white 160x120 window whose 40 pixel margins leave exactly the 80x40 the view needs, so
// everything around the view is plain white. The action lambda holds `this`, so it counts into
// this very object, which has to stay where it was built.
struct Panel {
    QWidget window;
    ClickableView* view;
    int actions = 0;
    Panel() {
        window.setWindowTitle(QStringLiteral("Glimra clickable test"));
        window.setAutoFillBackground(true);
        QPalette p = window.palette();
        p.setColor(QPalette::Window, Qt::white);
        window.setPalette(p);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(40, 40, 40, 40);
        view = new ClickableView(&window);
        view->setFixedSize(80, 40);
        view->action = [this] { ++actions; };
        layout->addWidget(view);
        window.setGeometry(300, 300, 160, 120);
        window.show();
        KeyableWindow::takeKeyboard(window);
        // The result is dropped here, so a test that depends on the panel being active has to
        // check that itself.
        waitFor([&] { return window.isActiveWindow(); });
        spin(150);
    }
    QPoint centre() const { return view->mapToGlobal(view->rect().center()); }
    // Reads one pixel off the screen, not from the widget, so it sees what the X server really
    // shows. A failed grab gives an invalid colour, which `near` rejects, so a wait goes on
    // instead of matching by chance.
    QColor shown() {
        const QImage px = grabber.grab(QRect(centre(), QSize(1, 1)));
        return px.isNull() ? QColor() : QColor(px.pixel(0, 0));
    }
    ScreenGrabber grabber;
};

// The grey at that alpha over the white window.
QColor greyOverWhite(float alpha) {
    // Plain alpha blending: with a grey of 0.5 and an alpha of 0.5 it would give 127.5 + 63.75 =
    // 191.25, so 191 in each channel.
    const double v = 255 * (1 - alpha) + 255 * ClickableView::grey * alpha;
    const int c = int(std::lround(v));
    return QColor(c, c, c);
}

// Allows 2 steps of difference per channel for rounding in the blend: 229 matches 231, but 232
// does not.
bool near(QColor a, QColor b) {
    return a.isValid() && std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

} // namespace

TEST(ClickableViewX11, HoverAndPressGreyAndEveryReleaseSendsTheActionOnce) {
    Panel p;
    ASSERT_TRUE(p.window.isActiveWindow());
    // This point is still in the window but inside its 40 pixel margin, so the pointer leaves the
    // view without leaving the window.
    const QPoint away = p.window.mapToGlobal(QPoint(5, 5));
    xdo({"mousemove", QString::number(away.x()), QString::number(away.y())});
    // Starting from proven white means the grey seen next can only come from the pointer's
    // arrival.
    ASSERT_TRUE(waitFor([&] { return near(p.shown(), Qt::white); }));
    xdo({"mousemove", QString::number(p.centre().x()), QString::number(p.centre().y())});
    EXPECT_TRUE(waitFor([&] { return near(p.shown(), greyOverWhite(ClickableView::hoverAlpha)); }))
        << p.shown().name().toStdString();
    xdo({"mousedown", "1"});
    EXPECT_TRUE(waitFor([&] { return near(p.shown(), greyOverWhite(ClickableView::pressedAlpha)); }))
        << p.shown().name().toStdString();
    EXPECT_EQ(p.actions, 0) << "the action waits for the release";

    // Dragged out and let go there: the action still goes, once, and the grey is gone.
    xdo({"mousemove", QString::number(away.x()), QString::number(away.y())});
    xdo({"mouseup", "1"});
    EXPECT_TRUE(waitFor([&] { return p.actions == 1; }));
    EXPECT_TRUE(waitFor([&] { return near(p.shown(), Qt::white); })) << p.shown().name().toStdString();
    // The wait above ends at the first action, so more time is given here for a second one to show
    // up before the count is checked again.
    spin(200);
    EXPECT_EQ(p.actions, 1);

    // A click inside: the release clears the grey although the pointer stays over the view.
    xdo({"mousemove", QString::number(p.centre().x()), QString::number(p.centre().y())});
    // The hover grey has to be on screen before the click. Otherwise the white expected after it
    // could be the white left from before the pointer came back.
    ASSERT_TRUE(waitFor([&] { return near(p.shown(), greyOverWhite(ClickableView::hoverAlpha)); }));
    xdo({"click", "1"});
    EXPECT_TRUE(waitFor([&] { return p.actions == 2; }));
    EXPECT_TRUE(waitFor([&] { return near(p.shown(), Qt::white); })) << p.shown().name().toStdString();
}

TEST(ClickableViewX11, NoHoverWhileItsWindowIsNotActive) {
    Panel p;
    const QPoint away = p.window.mapToGlobal(QPoint(5, 5));
    xdo({"mousemove", QString::number(away.x()), QString::number(away.y())});
    // Another window takes the keyboard.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Glimra other test window"));
    // Far to the right of the panel, which spans x 300 to 460, so this window does not cover the
    // pixel that `shown` reads.
    other.setGeometry(900, 300, 200, 150);
    other.show();
    KeyableWindow::takeKeyboard(other);
    // Both halves matter: while the panel still counts as active, a hover grey would be correct.
    ASSERT_TRUE(waitFor([&] { return other.isActiveWindow() && !p.window.isActiveWindow(); }));
    xdo({"mousemove", QString::number(p.centre().x()), QString::number(p.centre().y())});
    // Waiting for white would succeed at once, since the view is white already. A fixed time gives
    // a wrong grey the chance to appear.
    spin(300);
    EXPECT_TRUE(near(p.shown(), Qt::white)) << p.shown().name().toStdString();
    EXPECT_EQ(p.view->background().alpha(), 0);
}
