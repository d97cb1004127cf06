/*
 * Paints a rounded tile in tileColor, then either a hairline outline or, when ringShown, a
 * selection ring stroked over the tile from the outside in.
 */
#include "ui/CtrlColorButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace glimra {

CtrlColorButton::CtrlColorButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
}

QColor CtrlColorButton::tileColor() const {
    if (!isDown()) return backgroundColor;
    // Only the colour channels shrink: a channel of 0.5 becomes 0.4, and the alpha stays.
    const QColor c = backgroundColor.toRgb();
    // Pressed: a fifth of the way towards black.
    return QColor::fromRgbF(c.redF() * 0.8f, c.greenF() * 0.8f, c.blueF() * 0.8f, c.alphaF());
}

void CtrlColorButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath tile;
    tile.addRoundedRect(r, 6.0, 6.0);
    p.fillPath(tile, tileColor());
    if (ringShown()) {
        QColor text = palette().color(QPalette::WindowText);
        text.setAlphaF(0.6f);
        p.setPen(QPen(text, 1.5));
        p.drawPath(tile);
        // Outer ring in the window colour, so the tile shows a gap and then its colour.
        QColor window = palette().color(QPalette::Window);
        // The gap has to cover the tile beneath it, so a translucent window colour is made opaque.
        window.setAlphaF(1.0f);
        p.setPen(QPen(window, 1.5));
        // The path runs 1.5 + 0.75 = 2.25 inside the edge; with a 1.5 pen the gap covers 1.5 to 3,
        // where the hairline follows.
        p.drawRoundedRect(QRectF(1.5, 1.5, width() - 3, height() - 3).adjusted(0.75, 0.75, -0.75, -0.75), 4.5,
                          4.5);
        p.setPen(QPen(QColor(0, 0, 0, 38), 0.5));
        p.drawRoundedRect(QRectF(3, 3, width() - 6, height() - 6), 3.0, 3.0);
    } else {
        p.setPen(QPen(QColor(0, 0, 0, 77), 0.5));
        p.drawPath(tile);
    }
}

} // namespace glimra
