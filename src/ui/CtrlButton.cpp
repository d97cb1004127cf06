/*
 * Draws a button from its mouse state: the enter, leave and press handlers set mouseState and call
 * updateAppearance, which copies the matching colours and icon into what paintEvent draws. A
 * background or border colour changed from outside therefore shows only after the next
 * updateAppearance.
 */
#include "ui/CtrlButton.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

namespace glimra {

CtrlButton::CtrlButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void CtrlButton::updateAppearance() {
    if (mouseState == QLatin1String("normal")) {
        layerBackground = backgroundColor;
        layerBorder = borderColor;
        // Before the first show imageMain is still empty, so setting it here would wipe the
        // button's own icon.
        if (imageTaken) setIcon(imageMain.value_or(QIcon()));
    } else if (mouseState == QLatin1String("hover")) {
        layerBackground = backgroundColorHover;
        if (imageHover) setIcon(*imageHover);
    } else if (mouseState == QLatin1String("pressed")) {
        layerBackground = backgroundColorPressed;
    }
    update();
}

QSize CtrlButton::sizeHint() const {
    return QPushButton::sizeHint() + QSize(15, 8);
}

void CtrlButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path: at width 2 the box moves in by 1, so the outer half of the
    // border is not clipped.
    const double inset = borderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);
    p.fillPath(shape, layerBackground);
    if (borderWidth > 0) p.strokePath(shape, QPen(layerBorder, borderWidth));

    QStyleOptionButton option;
    initStyleOption(&option);
    option.features |= QStyleOptionButton::Flat;
    // The style draws only the icon and text here; with these states removed it adds no pressed,
    // hover or focus effect to them.
    option.state &= ~(QStyle::State_Sunken | QStyle::State_MouseOver | QStyle::State_HasFocus);
    if (textColor) option.palette.setColor(QPalette::ButtonText, *textColor);
    style()->drawControl(QStyle::CE_PushButtonLabel, &option, &p, this);
}

void CtrlButton::enterEvent(QEnterEvent* event) {
    mouseState = QStringLiteral("hover");
    updateAppearance();
    QPushButton::enterEvent(event);
}

void CtrlButton::leaveEvent(QEvent* event) {
    mouseState = QStringLiteral("normal");
    updateAppearance();
    QPushButton::leaveEvent(event);
}

void CtrlButton::mousePressEvent(QMouseEvent* event) {
    mouseState = QStringLiteral("pressed");
    updateAppearance();
    QPushButton::mousePressEvent(event);
}

void CtrlButton::mouseReleaseEvent(QMouseEvent* event) {
    // The base class emits clicked inside this call, so slots still see mouseState as pressed.
    QPushButton::mouseReleaseEvent(event);
    // Back to normal after every click, even with the pointer still over the button; the
    // look follows at the next appearance update.
    mouseState = QStringLiteral("normal");
}

void CtrlButton::showEvent(QShowEvent* event) {
    if (!imageTaken) {
        imageTaken = true;
        if (!icon().isNull()) imageMain = icon();
    }
    QPushButton::showEvent(event);
}

} // namespace glimra
