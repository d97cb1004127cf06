// The custom push button's looks by mouse state, and the view that reports the pointer.
#include "ui/CtrlButton.h"

#include "ui/CtrlMouseListener.h"

#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// A single flat colour, so that one pixel is enough for `iconColour` to tell which icon a button
// has.
QIcon swatch(QColor colour) {
    QPixmap p(16, 16);
    p.fill(colour);
    return QIcon(p);
}

QColor iconColour(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage().pixelColor(8, 8);
}

// Sends the event straight to the widget, so the handler has run when this returns and the real
// pointer plays no part.
void enter(QWidget& w) {
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w.mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(&w, &e);
}

void leave(QWidget& w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(&w, &e);
}

// The point is the middle of the widget, so a release there counts as a click. The buttons still
// held are reported as Qt does it: the left one on a press, none on a release.
void mouse(QWidget& w, QEvent::Type type) {
    const QPointF at(w.width() / 2.0, w.height() / 2.0);
    QMouseEvent e(type, at, w.mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

} // namespace

TEST(CtrlButton, StatesPickTheirBackgroundAndOnlyNormalTakesTheBorder) {
    CtrlButton b;
    b.resize(40, 24);
    b.show();
    // The defaults: 0.06 black in and out of hover, 0.1 pressed, no border.
    EXPECT_EQ(b.cornerRadius, 4);
    EXPECT_EQ(b.borderWidth, 0);
    // 0.06 of 255 is 15.3, hence an alpha of 15.
    EXPECT_EQ(b.shownBackground(), QColor(0, 0, 0, 15));

    // A different colour for each state, so that the shown one tells which state was used. They
    // are plain fields, so `updateAppearance` is called to bring them into the look.
    b.backgroundColor = Qt::red;
    b.backgroundColorHover = Qt::green;
    b.backgroundColorPressed = Qt::blue;
    b.borderColor = Qt::yellow;
    b.updateAppearance();
    int clicks = 0;
    QObject::connect(&b, &QPushButton::clicked, [&] { ++clicks; });
    const struct {
        void (*step)(QWidget&);
        const char* state;
        QColor background;
    } steps[] = {
        {enter, "hover", Qt::green},
        {[](QWidget& w) { mouse(w, QEvent::MouseButtonPress); }, "pressed", Qt::blue},
        // After the click the state is normal again although the pointer is still there; the
        // look follows at the next update.
        {[](QWidget& w) { mouse(w, QEvent::MouseButtonRelease); }, "normal", Qt::blue},
        {leave, "normal", Qt::red},
    };
    // The steps build on each other and have to run in this order: the release needs the press
    // before it, and the last row needs the look the release left behind.
    for (const auto& s : steps) {
        s.step(b);
        EXPECT_EQ(b.mouseState, QLatin1String(s.state));
        EXPECT_EQ(b.shownBackground(), s.background) << s.state;
    }
    // The button's own mouse handling must still let QPushButton see the press and the release,
    // which make one click.
    EXPECT_EQ(clicks, 1);

    // A border colour changed while hovered shows only once the pointer has left.
    enter(b);
    b.borderColor = Qt::cyan;
    b.updateAppearance();
    // Yellow was taken in the normal state by the first update; an update while hovered must leave
    // it.
    EXPECT_EQ(b.shownBorder(), QColor(Qt::yellow));
    leave(b);
    EXPECT_EQ(b.shownBorder(), QColor(Qt::cyan));
}

TEST(CtrlButton, HoverImageSwapsAndLeavingRestoresTheOwnImage) {
    CtrlButton b;
    b.setIcon(swatch(Qt::red));
    b.imageHover = swatch(Qt::green);
    b.show();
    enter(b);
    EXPECT_EQ(iconColour(b.icon()), QColor(Qt::green));
    // `icon()` returns whatever is shown now, so the red icon must have been kept aside during the
    // hover to come back here.
    leave(b);
    EXPECT_EQ(iconColour(b.icon()), QColor(Qt::red));
}

TEST(CtrlButton, TitleTakesTheTextColourAndTheBackgroundIsPainted) {
    CtrlButton b;
    b.setText(QStringLiteral("WWWW"));
    b.backgroundColor = QColor(0, 0, 200);
    b.textColor = QColor(Qt::white);
    b.resize(b.sizeHint());
    b.updateAppearance();
    const QImage shown = b.grab().toImage();
    // Two pixels below the top edge at half the width: clear of the rounded corners and above the
    // letters, so only background is there.
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, 2), QColor(0, 0, 200));
    bool white = false;
    // Scans the row through the middle of the letters. The background's grey value is only 31, so
    // a pixel above 200 can come only from the white text.
    for (int x = 0; x < shown.width(); ++x)
        if (qGray(shown.pixel(x, shown.height() / 2)) > 200) white = true;
    EXPECT_TRUE(white);
    QPushButton plain(QStringLiteral("WWWW"));
    // Measured against a plain button with the same text, so the font and style cancel out and
    // just the extra 15 by 8 pixels remain.
    EXPECT_EQ(b.sizeHint(), plain.sizeHint() + QSize(15, 8));
}

TEST(CtrlMouseListener, ReportsEnteringAndLeavingOnlyWithACallback) {
    CtrlMouseListener view;
    enter(view); // no callback: nothing happens
    QList<bool> seen;
    view.mouseInside = [&](bool inside) { seen << inside; };
    enter(view);
    leave(view);
    // Exactly two entries: the first `enter`, sent before there was a callback, must not be
    // delivered later.
    EXPECT_EQ(seen, (QList<bool>{true, false}));
}
