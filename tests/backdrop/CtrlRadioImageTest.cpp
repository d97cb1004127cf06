#include "backdrop/CtrlRadioImage.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QPalette>

using namespace glimra;

namespace {

// The swatch's own painting on a transparent ground.
QImage painted(CtrlRadioImage& s) {
    QImage img(s.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    s.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

} // namespace

TEST(CtrlRadioImage, StopsArePaddedWithOneZeroAndOneOneAtMost) {
    const struct {
        std::vector<double> stops;
        std::size_t colors;
        std::vector<double> locations;
    } cases[] = {
        {{0.57}, 3, {0, 0.57, 1}}, {{0, 1}, 2, {0, 1}}, {{}, 2, {0, 1}}, {{}, 1, {0}},
        {{0.4}, 5, {0, 0.4, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CtrlRadioImage::paddedStops(c.stops, c.colors), c.locations) << c.colors;
}

TEST(CtrlRadioImage, PaintsItsTileAndMarksPressAndSelection) {
    CtrlRadioImage s;
    s.resize(40, 40);
    s.gradColors = {QColor(255, 0, 0), QColor(0, 0, 255)};
    s.gradStops = {};
    s.repaint();
    EXPECT_EQ(s.gradient->locations(), (std::vector<double>{0, 1}));
    EXPECT_TRUE(s.gradStops.empty()); // the field itself stays as given
    QImage img = painted(s);
    // A vertical ramp: red at the bottom (start), blue at the top.
    const QRgb top = img.pixel(20, 6), bottom = img.pixel(20, 33);
    EXPECT_GT(qBlue(top), qRed(top));
    EXPECT_GT(qRed(bottom), qBlue(bottom));
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0); // rounded corner

    // Pressed: 20 % black over the tile, gone once released.
    s.setDown(true);
    s.repaint();
    EXPECT_EQ(s.lshading->backgroundColor(), QColor::fromRgbF(0, 0, 0, 0.2f));
    const QRgb pressed = painted(s).pixel(20, 33);
    EXPECT_LT(qRed(pressed), qRed(bottom) - 30);
    s.setDown(false);
    s.repaint();
    EXPECT_EQ(s.lshading->backgroundColor().alpha(), 0);

    // On: a 2-point accent border and the two inner rings; off: a faint border only.
    s.setChecked(true);
    s.repaint();
    EXPECT_EQ(s.layer->borderWidth(), 2.0);
    EXPECT_EQ(s.layer->borderColor(), s.palette().color(QPalette::Highlight));
    EXPECT_FALSE(s.linner->isHidden());
    EXPECT_FALSE(s.linner2->isHidden());
    EXPECT_EQ(s.linner->frame(), QRectF(2, 2, 36, 36));
    s.setChecked(false);
    s.repaint();
    EXPECT_EQ(s.layer->borderWidth(), 1.0);
    EXPECT_TRUE(s.linner->isHidden());
    EXPECT_TRUE(s.linner2->isHidden());

    // No colours: the solid background shows inside the corners.
    s.gradColors.clear();
    s.backgroundColor = QColor(0, 200, 0);
    s.repaint();
    EXPECT_TRUE(s.gradient->isHidden());
    img = painted(s);
    EXPECT_EQ(QColor(img.pixel(20, 20)).green(), 200);
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
}

TEST(CtrlRadioImage, AClickDoesNotSwitchItsOwnState) {
    CtrlRadioImage s;
    int clicks = 0;
    QObject::connect(&s, &QAbstractButton::clicked, [&] { ++clicks; });
    s.click();
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(s.isChecked());
    s.setChecked(true);
    s.click();
    EXPECT_TRUE(s.isChecked());
}
