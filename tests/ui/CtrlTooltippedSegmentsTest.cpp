/*
 * Checks how the segmented control reports hovering and clicking. Tooltip texts given to
 * addSegment() end up in the control's own cache and reach the owner through a callback, together
 * with a position, so the platform has nothing to show. Clicks go to the segment's button and come
 * back as an index through a signal.
 */
#include "ui/CtrlTooltippedSegments.h"

#include <QApplication>
#include <QMouseEvent>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace glimra;

namespace {

// Sends a move with no button pressed straight to the widget; the callbacks have run when it
// returns, so no waiting is needed.
void moveOver(QWidget* w, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

} // namespace

TEST(CtrlTooltippedSegments, HoverReportsTheSegmentsOwnTooltipAndNeverThePlatforms) {
    QWidget window;
    auto* segments = new CtrlTooltippedSegments(CtrlTooltippedSegments::Tracking::momentary, &window);
    segments->addSegment(QStringLiteral("Copy"), {}, QStringLiteral("Copy (Ctrl+C)"));
    segments->addSegment(QStringLiteral("Save"), {}, QString());
    segments->move(40, 10);
    window.resize(300, 60);
    window.show();
    QStringList texts;
    QList<int> xs;
    int hides = 0;
    segments->tooltipCallback = [&](const QString& t, int x) {
        texts << t;
        xs << x;
    };
    segments->tooltipCallbackHide = [&] { ++hides; };
    QToolButton* copy = segments->segment(0);
    moveOver(copy, QPoint(3, 3));
    ASSERT_EQ(texts, QStringList{QStringLiteral("Copy (Ctrl+C)")});
    // The position is the segment's centre in the parent's coordinates, which is why the control
    // was moved to x = 40 first. An odd width gives a half, and lround settles it.
    EXPECT_EQ(xs[0], std::lround(40 + copy->x() + copy->width() / 2.0));
    // The cache took the tooltips over: the platform has none left to show.
    EXPECT_TRUE(copy->toolTip().isEmpty());
    EXPECT_EQ(segments->tooltipsCache, (QStringList{QStringLiteral("Copy (Ctrl+C)"), QString()}));
    // A segment without a tooltip reports the empty text; the owner decides.
    moveOver(segments->segment(1), QPoint(3, 3));
    EXPECT_EQ(texts.last(), QString());
    // The gap between segments belongs to no segment.
    const int gap = copy->geometry().right() + 1;
    ASSERT_LT(gap, segments->segment(1)->x());
    const int before = int(texts.size());
    // Sent to the control itself, since no button lies under the gap; the count must not change,
    // not even by an empty text.
    moveOver(segments, QPoint(gap, 3));
    EXPECT_EQ(texts.size(), before);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(segments, &leave);
    EXPECT_EQ(hides, 1);
}

TEST(CtrlTooltippedSegments, ClicksSelectTheirSegment) {
    CtrlTooltippedSegments one(CtrlTooltippedSegments::Tracking::selectOne);
    for (const char* l : {"a", "b", "c"})
        one.addSegment(QLatin1String(l));
    QList<int> clicked;
    QObject::connect(&one, &CtrlTooltippedSegments::clicked, [&](int i) { clicked << i; });
    // -1 means that nothing is selected; adding segments does not select the first one.
    EXPECT_EQ(one.selectedSegment(), -1);
    one.segment(2)->click();
    one.segment(1)->click();
    // One signal for each click, in order; the second click also releases segment 2.
    EXPECT_EQ(clicked, (QList<int>{2, 1}));
    EXPECT_EQ(one.selectedSegment(), 1);
    EXPECT_TRUE(one.segment(1)->isChecked());
    EXPECT_FALSE(one.segment(2)->isChecked());
}
