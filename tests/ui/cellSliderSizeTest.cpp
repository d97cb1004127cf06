/*
 * Renders the slider into an image over a light and then a dark window colour and samples single
 * pixels, checking that the wedge grows to the right and contrasts with its background.
 */
#include "ui/cellSliderSize.h"

#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

using namespace glimra;

TEST(cellSliderSize, DrawsAWedgeThatWidensToTheRightInTheAppearancesInk) {
    const struct {
        QColor window;
        bool dark;
    } cases[] = {{QColor(240, 240, 240), false}, {QColor(30, 30, 30), true}};
    for (const auto& c : cases) {
        cellSliderSize slider;
        QPalette palette = slider.palette();
        palette.setColor(QPalette::Window, c.window);
        slider.setPalette(palette);
        slider.resize(120, 24);
        slider.setValue(0);
        EXPECT_EQ(slider.isDark(), c.dark);
        QImage shot(slider.size(), QImage::Format_ARGB32);
        shot.fill(c.window);
        // DrawChildren alone leaves out the window background, so pixels the slider does not paint
        // keep the fill colour that inked() compares against.
        slider.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        const int mid = 12;
        // Far right the wedge spans 11 points; far left only 2.
        auto inked = [&](int x, int y) {
            const QColor p = shot.pixelColor(x, y);
            return c.dark ? p.lightness() > c.window.lightness() + 8
                          : p.lightness() < c.window.lightness() - 8;
        };
        // Rows 7 and 17 lie inside the wedge at x = 110. Row 7 is still bare at x = 60, and row 4
        // is beyond it even at the wide end.
        EXPECT_TRUE(inked(110, mid - 5)) << c.dark;
        EXPECT_TRUE(inked(110, mid + 5)) << c.dark;
        EXPECT_FALSE(inked(60, mid - 5)) << c.dark;
        EXPECT_FALSE(inked(110, mid - 8)) << c.dark;
    }
}
