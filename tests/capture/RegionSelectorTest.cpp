// The region selector's answers to the mouse and the keyboard, and where it puts its label.
#include "capture/RegionSelector.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

#include <gtest/gtest.h>

#include <vector>

using namespace glimra;

namespace {

// `at` is in the widget's own coordinates. The held buttons describe the state after the event, so
// a release reports none. sendEvent delivers directly, so the selector has already reacted when
// this returns.
void mouse(QWidget& w, QEvent::Type type, QPointF at) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, w.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

void escape(QWidget& w) {
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// Keeps every answer instead of the last one, so tests can tell a missing answer from a repeated
// one. The callback holds `this`, so the object must stay where it was built.
struct Selection {
    RegionSelector selector;
    std::vector<QRectF> answers;
    Selection() {
        selector.onSelection = [this](const QRectF& r) { answers.push_back(r); };
    }
};

} // namespace

// In the first case the corners round to (100, 51) and (300, 251), which makes 200 by 200.
TEST(RegionSelector, DragGivesTheRoundedRectangleInGlobalPoints) {
    Selection s;
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const QPoint origin = QGuiApplication::primaryScreen()->geometry().topLeft();
    const struct {
        QPointF from, to;
        QRectF expected; // relative to the screen's origin
    } cases[] = {
        {{100.4, 50.6}, {300.2, 250.9}, QRectF(100, 51, 200, 200)},
        {{300, 250}, {100, 50}, QRectF(100, 50, 200, 200)}, // dragged up and left
        // Past the screen's edge: clipped to the screen.
        {{screen.width() - 50.0, screen.height() - 40.0},
         {screen.width() + 400.0, screen.height() + 300.0},
         QRectF(screen.width() - 50, screen.height() - 40, 50, 40)},
    };
    for (const auto& c : cases) {
        s.answers.clear();
        // The cases share one selector and a finished drag leaves it scrolling, so it is set back
        // by hand.
        s.selector.state = RegionSelector::State::selectingScreen;
        mouse(s.selector, QEvent::MouseButtonPress, c.from);
        EXPECT_EQ(s.selector.state, RegionSelector::State::dragging);
        mouse(s.selector, QEvent::MouseMove, (c.from + c.to) / 2);
        mouse(s.selector, QEvent::MouseMove, c.to);
        mouse(s.selector, QEvent::MouseButtonRelease, c.to);
        EXPECT_EQ(s.selector.state, RegionSelector::State::scrolling);
        ASSERT_EQ(s.answers.size(), 1u);
        // The mouse positions count from the widget's corner but the answer is global, which
        // differ when the primary screen does not start at (0, 0).
        EXPECT_EQ(s.answers[0], c.expected.translated(origin)) << c.from.x() << "," << c.from.y();
    }
}

// A click still gives exactly one answer, so whoever waits for the selection hears of it.
TEST(RegionSelector, ClickWithoutDragIsAnEmptyRectangle) {
    Selection s;
    mouse(s.selector, QEvent::MouseButtonPress, {120, 80});
    mouse(s.selector, QEvent::MouseButtonRelease, {120, 80});
    ASSERT_EQ(s.answers.size(), 1u);
    EXPECT_EQ(s.answers[0].size(), QSizeF(0, 0));
}

TEST(RegionSelector, EscapeCancelsOnlyBeforeTheCutoutIsFixed) {
    Selection s;
    escape(s.selector); // while following the pointer
    mouse(s.selector, QEvent::MouseButtonPress, {10, 10});
    escape(s.selector); // while dragging
    ASSERT_EQ(s.answers.size(), 2u);
    EXPECT_EQ(s.answers[0], QRectF());
    EXPECT_EQ(s.answers[1], QRectF());
    // Escape gave its answer without ending the drag, so this move and release still produce a
    // third one.
    mouse(s.selector, QEvent::MouseMove, {200, 200});
    mouse(s.selector, QEvent::MouseButtonRelease, {200, 200});
    ASSERT_EQ(s.answers.size(), 3u);
    escape(s.selector); // while scrolling: the stitcher's business
    EXPECT_EQ(s.answers.size(), 3u);
}

TEST(RegionSelector, LabelGoesUnderTheCutoutUnlessThereIsNoRoom) {
    Selection s;
    const double screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    const QSizeF text(120, 16);
    s.selector.currentCutout = QRectF(100, 100, 200, 150);
    // Centred under the cut-out: 100 + (200 - 120) / 2 = 140 across, and 10 below its bottom at
    // 250.
    EXPECT_EQ(s.selector.labelFrame(text), QRectF(140, 260, 120, 16));
    // The box adds 8 on the left and right and 6 above and below the text.
    EXPECT_EQ(s.selector.labelBoxFrame(text), QRectF(132, 254, 136, 28));
    // The cut-out's bottom closer to the screen's bottom than the label's height plus 16.
    s.selector.currentCutout = QRectF(100, 100, 200, screenHeight - 100 - 20);
    // The cut-out ends 20 above the screen's bottom, less than the 16 + 16 = 32 needed, so the
    // label moves to 10 above its top.
    EXPECT_EQ(s.selector.labelFrame(text), QRectF(140, 100 - 10 - 16, 120, 16));
}

// The pointer is given in global points and the guides come back relative to the screen. Fractions
// are dropped, so 40.7 gives column 40 and its neighbour 39, and 30.2 gives rows 30 and 29.
TEST(RegionSelector, GuidesCrossTheWholeScreenThroughThePointer) {
    Selection s;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    s.selector.mouseLocation = QPointF(screen.x() + 40.7, screen.y() + 30.2);
    const RegionSelector::Guides g = s.selector.guides();
    EXPECT_EQ(g.h1, QRectF(0, 29, screen.width(), 1));
    EXPECT_EQ(g.h2, QRectF(0, 30, screen.width(), 1));
    EXPECT_EQ(g.v1, QRectF(40, 0, 1, screen.height()));
    EXPECT_EQ(g.v2, QRectF(39, 0, 1, screen.height()));
}
