/*
 * Checks which cursor the drag-out view offers at a point, just below and just above the width at
 * which its top-left corner changes from the open hand to the arrow.
 */
#include "ui/CtrlDragOutView.h"

#include <gtest/gtest.h>

using namespace glimra;

TEST(CtrlDragOutView, OnlyViewsWiderThanAHundredKeepAnArrowCorner) {
    const struct {
        int width;
        Qt::CursorShape corner;
    } cases[] = {{100, Qt::OpenHandCursor}, {101, Qt::ArrowCursor}};
    for (const auto& c : cases) {
        CtrlDragOutView view;
        view.resize(c.width, 80);
        EXPECT_EQ(view.cursorAt(QPoint(3, 3)), c.corner) << c.width;
        EXPECT_EQ(view.cursorAt(QPoint(14, 14)), c.corner) << c.width;
        // x = 16 is already past the corner, so both widths give the open hand.
        EXPECT_EQ(view.cursorAt(QPoint(16, 3)), Qt::OpenHandCursor) << c.width;
        EXPECT_EQ(view.cursorAt(QPoint(50, 50)), Qt::OpenHandCursor) << c.width;
    }
}
