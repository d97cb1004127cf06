#include "backdrop/CtrlRadioImage.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QPalette>
#include <QPixmap>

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

TEST(CtrlRadioImage, PaintsItsTileAndMarksPressAndSelection) {
    CtrlRadioImage s;
    s.resize(40, 40);
    s.gradColors = {QColor(255, 0, 0), QColor(0, 0, 255)};
    s.gradStops = {};
    s.repaint();
    EXPECT_EQ(s.gradient->locations(), (std::vector<double>{0, 1}));
    EXPECT_EQ(s.gradient->colors().front(), QColor(255, 0, 0));
    EXPECT_TRUE(s.gradStops.empty()); // the field itself stays as given
    QImage img = painted(s);
    // A vertical ramp: the first colour at the top, the last at the bottom.
    const QRgb top = img.pixel(20, 6), bottom = img.pixel(20, 33);
    EXPECT_GT(qRed(top), qBlue(top));
    EXPECT_GT(qBlue(bottom), qRed(bottom));
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0); // rounded corner

    // Pressed: 20 % black over the tile, gone once released.
    s.setDown(true);
    s.repaint();
    EXPECT_EQ(s.lshading->backgroundColor(), QColor::fromRgbF(0, 0, 0, 0.2f));
    const QRgb pressed = painted(s).pixel(20, 33);
    EXPECT_LT(qBlue(pressed), qBlue(bottom) - 30);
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

    // An icon is drawn centred over the tile, under the rings and the press shading.
    QPixmap dot(8, 8);
    dot.fill(QColor(0, 255, 0));
    s.setIcon(QIcon(dot));
    s.setIconSize(QSize(8, 8));
    s.repaint();
    img = painted(s);
    EXPECT_EQ(QColor(img.pixel(20, 20)), QColor(0, 255, 0));
    EXPECT_NE(QColor(img.pixel(20, 8)), QColor(0, 255, 0));
    s.setIcon(QIcon());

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
