#include "canvas/CtrlHelper.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPropertyAnimation>
#include <QTimer>

namespace glimra {

CtrlHelper::CtrlHelper(QWidget* parent)
    : QWidget(parent), effect(new QGraphicsOpacityEffect(this)),
      fade(new QPropertyAnimation(effect, "opacity", this)), delay(new QTimer(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    effect->setOpacity(0);
    setGraphicsEffect(effect);
    delay->setSingleShot(true);
    connect(delay, &QTimer::timeout, this, [this] { fadeTo(targetOpacity()); });
    connect(fade, &QPropertyAnimation::finished, this, &CtrlHelper::fadeFinished);
    qApp->installEventFilter(this);
    QWidget::hide();
}

CtrlHelper::~CtrlHelper() {
    qApp->removeEventFilter(this);
}

double CtrlHelper::currentOpacity() const {
    return effect->opacity();
}

void CtrlHelper::show() {
    if (panelState == State::showing || panelState == State::visible) return;
    if (panelState == State::hiding) {
        // Interrupted on its way out: back to full view at once.
        fade->stop();
        panelState = State::visible;
        effect->setOpacity(targetOpacity());
        return;
    }
    panelState = State::showing;
    effect->setOpacity(0);
    QWidget::show();
    raise();
    if (showDelayMs > 0)
        delay->start(showDelayMs);
    else
        fadeTo(targetOpacity());
}

void CtrlHelper::hide() {
    if (panelState == State::hidden || panelState == State::hiding) return;
    delay->stop();
    panelState = State::hiding;
    fadeTo(0);
}

void CtrlHelper::hideNow() {
    delay->stop();
    fade->stop();
    panelState = State::hidden;
    effect->setOpacity(0);
    QWidget::hide();
}

void CtrlHelper::mute() {
    muted = true;
    if (panelState == State::visible || panelState == State::showing) {
        fade->stop();
        effect->setOpacity(targetOpacity());
        if (panelState == State::showing) panelState = State::visible;
    }
}

void CtrlHelper::unmute() {
    if (muteTimer) {
        muteTimer->stop();
        muteTimer->deleteLater();
    }
    muteTimer = nullptr;
    muted = false;
    if (panelState == State::visible || panelState == State::showing) {
        fade->stop();
        effect->setOpacity(targetOpacity());
        if (panelState == State::showing) panelState = State::visible;
    }
}

void CtrlHelper::fadeFinished() {
    if (panelState == State::hiding) {
        panelState = State::hidden;
        QWidget::hide();
    } else if (panelState == State::showing) {
        panelState = State::visible;
    }
}

void CtrlHelper::fadeTo(double value) {
    fade->stop();
    if (fadeMs <= 0) {
        effect->setOpacity(value);
        fadeFinished();
        return;
    }
    fade->setDuration(fadeMs);
    fade->setStartValue(effect->opacity());
    fade->setEndValue(value);
    fade->start();
}

void CtrlHelper::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.96);
    p.fillPath(path, fill);
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.drawPath(path);
}

bool CtrlHelper::eventFilter(QObject* watched, QEvent* event) {
    if (transient && event->type() == QEvent::MouseButtonPress && isShown()) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->isWindow() == false && w != this && !isAncestorOf(w) && w->window() == window()) hide();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace glimra
