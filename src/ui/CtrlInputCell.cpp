#include "ui/CtrlInputCell.h"

#include <QPainter>
#include <QPainterPath>

namespace glimra {

CtrlInputCell::CtrlInputCell(QWidget* parent) : QLineEdit(parent) {
    setUp();
}

CtrlInputCell::CtrlInputCell(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    setUp();
}

void CtrlInputCell::setUp() {
    // The box is ours; the field draws only its text and cursor on a clear ground.
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
    // Centred, then one point up: the same place at rest and while edited.
    setTextMargins(0, 0, 0, 2);
}

bool CtrlInputCell::isEditing() const {
    return hasFocus();
}

QColor CtrlInputCell::blended(const QColor& a, double fraction, const QColor& b) {
    if (!a.isValid() || !b.isValid()) return {};
    const QColor x = a.toRgb(), y = b.toRgb();
    const auto mix = [fraction](double from, double to) { return from + (to - from) * fraction; };
    return QColor::fromRgbF(float(mix(x.redF(), y.redF())), float(mix(x.greenF(), y.greenF())),
                            float(mix(x.blueF(), y.blueF())), float(mix(x.alphaF(), y.alphaF())));
}

CtrlInputCell::Box CtrlInputCell::box() const {
    const bool editing = isEditing();
    const double w = editing ? 2.0 : 0.5, inset = editing ? 0.0 : 1.0;
    const QPalette& p = palette();
    // The field's own ground is cleared for the text, so the control colour is the window's.
    const QColor control = p.color(QPalette::Button);
    Box b;
    b.lineWidth = w;
    b.rect = QRectF(rect()).adjusted(w / 2 + inset, w / 2 + inset, -(w / 2 + inset), -(w / 2 + inset));
    if (editing) {
        b.fill = control;
        b.stroke = blended(p.color(QPalette::Highlight), 0.3, control);
        if (!b.stroke.isValid()) b.stroke = p.color(QPalette::Highlight);
        return b;
    }
    const QColor text = p.color(QPalette::Text);
    if (text.isValid()) {
        b.fill = text.toRgb();
        b.fill.setAlphaF(0.07f);
        b.stroke = text.toRgb();
        b.stroke.setAlphaF(0.13f);
        return b;
    }
    // No text colour to take the tint from: the grid's grey, a little toward the control's.
    const QColor grid = p.color(QPalette::Mid);
    b.fill = blended(grid, 0.15, control);
    b.stroke = blended(grid, 0.10, control);
    if (!b.fill.isValid()) b.fill = grid;
    if (!b.stroke.isValid()) b.stroke = grid;
    return b;
}

void CtrlInputCell::paintEvent(QPaintEvent* event) {
    {
        const Box b = box();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(b.rect, cornerRadius, cornerRadius);
        painter.fillPath(path, b.fill);
        painter.setPen(QPen(b.stroke, b.lineWidth));
        painter.drawPath(path);
    }
    QLineEdit::paintEvent(event);
}

void CtrlInputCell::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    update();
}

void CtrlInputCell::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    update();
}

} // namespace glimra
