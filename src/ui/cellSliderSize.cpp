/*
 * Draws an eight-step horizontal slider in two layers: a translucent wedge painted here, then the
 * handle, which the widget style paints over it. The ink is picked from the palette at each paint,
 * so no colour is stored.
 */
#include "ui/cellSliderSize.h"

#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionSlider>

namespace glimra {

cellSliderSize::cellSliderSize(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setObjectName(QStringLiteral("sliderSize"));
    setRange(0, 7);
    setSingleStep(1);
    setPageStep(1);
    setTickPosition(QSlider::NoTicks);
    setFocusPolicy(Qt::NoFocus);
}

QPainterPath cellSliderSize::wedge(const QRectF& bar) {
    const double m = bar.center().y();
    QPainterPath path;
    // In a 100 by 20 bar the left edge spans y 9 to 11 and the right edge 4.5 to 15.5, both inset
    // by 4.5.
    path.moveTo(bar.left() + 4.5, m - 1);
    path.lineTo(bar.left() + 4.5, m + 1);
    path.lineTo(bar.right() - 4.5, m + 5.5);
    path.lineTo(bar.right() - 4.5, m - 5.5);
    path.closeSubpath();
    return path;
}

bool cellSliderSize::isDark() const {
    return palette().color(QPalette::Window).lightness() < 128;
}

void cellSliderSize::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = isDark() ? Qt::white : Qt::black;
    QColor fill = ink, stroke = ink;
    fill.setAlphaF(0.04f);
    stroke.setAlphaF(0.25f);
    const QPainterPath path = wedge(QRectF(rect()));
    p.fillPath(path, fill);
    p.setPen(QPen(stroke, 1));
    p.drawPath(path);
    // Only the knob comes from the style: no track and no tick marks.
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // Must follow initStyleOption, which sets subControls itself.
    opt.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
}

} // namespace glimra
