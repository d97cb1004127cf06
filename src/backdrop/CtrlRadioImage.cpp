#include "backdrop/CtrlRadioImage.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>

namespace glimra {

namespace {
constexpr double cornerRadius = 6.0;
}

CtrlRadioImage::CtrlRadioImage(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setAutoExclusive(false); // the owner switches the row
    setCursor(Qt::PointingHandCursor);
}

QList<double> CtrlRadioImage::gradientLocations(const QList<QColor>& colors, const QList<double>& stops) {
    QList<double> out = stops;
    if (out.size() < colors.size()) out.prepend(0.0);
    if (out.size() < colors.size()) out.append(1.0);
    return out;
}

void CtrlRadioImage::repaint() {
    update();
}

void CtrlRadioImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(tile, cornerRadius, cornerRadius);
    p.fillPath(shape, backgroundColor);

    if (!gradColors.isEmpty()) {
        QLinearGradient gradient(tile.center().x(), tile.top(), tile.center().x(), tile.bottom());
        const QList<double> locations = gradientLocations(gradColors, gradStops);
        for (qsizetype i = 0; i < gradColors.size() && i < locations.size(); ++i)
            gradient.setColorAt(std::clamp(locations[i], 0.0, 1.0), gradColors[i]);
        p.fillPath(shape, gradient);
    }
    if (!icon().isNull()) {
        const QSize size = iconSize().boundedTo(this->size() - QSize(8, 8));
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        icon().paint(&p, target);
    }
    if (isDown()) p.fillPath(shape, QColor(0, 0, 0, 51));

    const QPalette pal = palette();
    if (isChecked()) {
        p.setPen(QPen(pal.color(QPalette::Highlight), 2.0));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
        QColor ring = pal.color(QPalette::Window);
        ring.setAlphaF(0.9);
        p.setPen(QPen(ring, 1.0));
        p.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 4.0, 4.0);
        QColor inner = pal.color(QPalette::WindowText);
        inner.setAlphaF(0.25);
        p.setPen(QPen(inner, 0.5));
        p.drawRoundedRect(QRectF(rect()).adjusted(3.25, 3.25, -3.25, -3.25), 3.0, 3.0);
    } else {
        QColor faint = pal.color(QPalette::WindowText);
        faint.setAlphaF(0.1);
        p.setPen(QPen(faint, 1.0));
        p.drawPath(shape);
    }
}

} // namespace glimra
