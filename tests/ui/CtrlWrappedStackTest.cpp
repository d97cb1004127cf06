/*
 * Checks the wrapping grid by its arithmetic: how many equal cells fit a width, where each child
 * lands and how tall the whole becomes.
 */
#include "ui/CtrlWrappedStack.h"

#include <gtest/gtest.h>

#include <QPushButton>

using namespace glimra;

TEST(CtrlWrappedStack, ColumnsFitWithGapsBetweenCellsOnly) {
    CtrlWrappedStack s;
    const struct {
        double width;
        int columns;
    } cases[] = {{150, 3}, {140, 3}, {139, 2}, {40, 1}, {39, 0}, {190, 4}};
    // n cells of 40 need n * 40 + (n - 1) * 10: three fit from 140, while 139 holds two and 39 not
    // even one.
    for (const auto& c : cases)
        EXPECT_EQ(s.columns(c.width), c.columns) << c.width;
}

TEST(CtrlWrappedStack, ChildrenGetEqualCellsInWrappedRows) {
    CtrlWrappedStack s;
    s.resize(150, 10);
    std::vector<QPushButton*> b;
    for (int i = 0; i < 7; ++i)
        b.push_back(new QPushButton(QStringLiteral("a long title %1").arg(i), &s));
    s.invalidateIntrinsicContentSize();
    // Seven children in three columns make three rows: 3 * 40 + 2 * 10 = 140.
    EXPECT_EQ(s.intrinsicHeight(150), 140);
    EXPECT_EQ(s.heightForWidth(150), 140);
    EXPECT_EQ(b[0]->geometry(), QRect(0, 0, 40, 40));
    EXPECT_EQ(b[2]->geometry(), QRect(100, 0, 40, 40));
    EXPECT_EQ(b[3]->geometry(), QRect(0, 50, 40, 40));
    EXPECT_EQ(b[6]->geometry(), QRect(0, 100, 40, 40));

    // New cells and a removed child re-flow the rest.
    s.subWidth = 30;
    s.subHeight = 20;
    s.gap = 8;
    // Deleting a widget takes it out of its parent, but the others move only at the next
    // invalidation.
    delete b[0];
    s.invalidateIntrinsicContentSize();
    EXPECT_EQ(s.columns(150), 4);
    EXPECT_EQ(b[1]->geometry(), QRect(0, 0, 30, 20));
    // The fourth column starts at 3 * (30 + 8) = 114. The six children left fill two rows, 2 * 20
    // + 8 = 48 high.
    EXPECT_EQ(b[4]->geometry(), QRect(114, 0, 30, 20));
    EXPECT_EQ(b[6]->geometry(), QRect(38, 28, 30, 20));
    EXPECT_EQ(s.intrinsicHeight(150), 48);
    EXPECT_EQ(CtrlWrappedStack().intrinsicHeight(150), 0);
}
