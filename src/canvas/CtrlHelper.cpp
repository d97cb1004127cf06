/*
 * Runs a floating panel that springs and fades in and out over its parent widget and blurs what
 * lies behind it. The string `state` moves through "hidden", "showing", "visible" and "hiding";
 * delayed callbacks test it before acting, so a change of state disarms the ones still pending.
 * Opacity and the spring transform live in the graphics effect, which draws the finished panel
 * with its shadow, while two stacked cards paint the blurred backdrop and the tint.
 * `targetOpacity` is the resting opacity that fades start from or lead to. The backdrop has to be
 * grabbed before the panel becomes visible.
 */
#include "canvas/CtrlHelper.h"

#include "platform/layers/LayerRenderer.h"

#include <QApplication>
#include <QEasingCurve>
#include <QEnterEvent>
#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {

// Negative times count as zero and the rest is rounded to the nearest millisecond, so 0.266 s
// gives 266.
int millis(double seconds) {
    return int(std::lround(std::max(0.0, seconds) * 1000));
}

QPainterPath roundedBox(const QRectF& r, double radius) {
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

// Hides a transient panel on a left click anywhere outside it; the click goes on to its target.
class OutsideClicks : public QObject {
public:
    explicit OutsideClicks(CtrlHelper& owner) : panel(owner) {}

protected:
    // Installed on the application, so it sees events for all widgets, and one press can pass
    // through several times as Qt hands it from window to widget and up to parents. Repeats do no
    // harm, since hide() returns early once it has begun. Returning false on every path lets the
    // click continue.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress) return false;
        const auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton || !panel.transient) return false;
        if (panel.isHidden() || !panel.isVisible()) return false;
        // Compared in global coordinates, because the press may have been aimed at a widget in
        // another window with its own local origin.
        const QRect frame(panel.mapToGlobal(QPoint(0, 0)), panel.size());
        if (frame.contains(me->globalPosition().toPoint())) return false;
        panel.hide();
        return false;
    }

private:
    CtrlHelper& panel;
};

} // namespace

// The panel's opacity, its spring transform and its soft shadow, applied to the panel and all
// it holds.
class CtrlHelper::Effect : public QGraphicsEffect {
public:
    explicit Effect(QObject* parent) : QGraphicsEffect(parent) {}

    double opacity = 1;
    // Vertical squash about the centre and upward shift, in widget pixels.
    double scaleY = 1;
    // Positive values move the panel up; the spring's overshoot makes it briefly negative.
    double shiftUp = 0;
    double radius = 8.5; // the panel's own corner radius

    // Black at alpha 0.04, blur radius 5, one point below the panel.
    static constexpr double shadowAlpha = 0.04;
    static constexpr double shadowRadius = 5;
    static constexpr double shadowDrop = 1;

    // Must follow a change to the fields above: the bounding rectangle depends on `shiftUp`, and
    // Qt keeps using the old one until told otherwise.
    void changed() {
        updateBoundingRect();
        update();
    }

protected:
    // Margin that holds the blurred edge: 3 * 5 / 2 + 1 = 8.5, rounded up to 9 pixels on each
    // side.
    static int shadowGrow() { return int(std::ceil(3 * shadowRadius / 2 + 1)); }

    QRectF boundingRectFor(const QRectF& rect) const override {
        // The spring starts above the panel's place: keep that part drawable, and the shadow.
        const int g = shadowGrow();
        return rect.adjusted(-g, -std::max(0.0, shiftUp) - g, g, g + shadowDrop);
    }
    void sourceChanged(ChangeFlags flags) override {
        if (flags & SourceBoundingRectChanged) shadow = QImage();
    }
    // The panel's rounded outline, blurred; redrawn only when the panel's size changes.
    const QImage& shadowFor(const QSizeF& size, double dpr) {
        // The image covers the panel plus the margin in device pixels: a 200×100 panel at ratio 2
        // needs (218×118) * 2 = 436×236. Size, ratio and corner radius together decide whether the
        // cached image still fits.
        const int g = shadowGrow();
        const QSize pixels((QSizeF(size.width() + 2 * g, size.height() + 2 * g) * dpr).toSize());
        if (shadow.size() == pixels && shadow.devicePixelRatio() == dpr && shadowCorner == radius)
            return shadow;
        shadowCorner = radius;
        shadow = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        shadow.fill(Qt::transparent);
        {
            // The inner block ends the painter before the blur works on the same image. The scale
            // is applied by hand because the image still has ratio 1 here; setting its ratio
            // earlier would scale the outline twice.
            QPainter sp(&shadow);
            sp.setRenderHint(QPainter::Antialiasing);
            sp.scale(dpr, dpr);
            sp.fillPath(roundedBox(QRectF(QPointF(g, g), size), radius), Qt::black);
        }
        LayerRenderer::blur(shadow, shadowRadius / 2 * dpr);
        shadow.setDevicePixelRatio(dpr);
        return shadow;
    }
    void draw(QPainter* painter) override {
        // A fully transparent panel paints nothing, shadow included, yet stays a visible widget to
        // Qt.
        if (opacity <= 0) return;
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        const QRectF r = sourceBoundingRect(Qt::LogicalCoordinates);
        painter->save();
        painter->setOpacity(painter->opacity() * opacity);
        if (scaleY != 1 || shiftUp != 0) {
            // Qt applies the last call first, so y becomes cy - shiftUp + scaleY * (y - cy). With
            // height 100, scaleY 0.8 and shiftUp 24, the top edge 0 lands at -14 and the bottom
            // edge 100 at 66.
            const double cy = r.center().y();
            QTransform t;
            t.translate(0, cy - shiftUp);
            t.scale(1, scaleY);
            t.translate(0, -cy);
            painter->setTransform(t, true);
        }
        if (!r.isEmpty()) {
            const double dpr = pixmap.devicePixelRatio() > 0 ? pixmap.devicePixelRatio() : 1.0;
            const QImage& s = shadowFor(r.size(), dpr);
            const double g = shadowGrow();
            painter->save();
            // Multiplies with the panel's opacity set above, so the shadow fades along with the
            // panel. It is drawn before the pixmap to lie beneath it.
            painter->setOpacity(painter->opacity() * shadowAlpha);
            painter->drawImage(r.topLeft() + QPointF(-g, -g + shadowDrop), s);
            painter->restore();
        }
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    QImage shadow;
    double shadowCorner = 0;
};

CtrlHelper::CtrlHelper(QWidget* parent) : QWidget(parent) {
    // Marks the panel as explicitly hidden, so showing the parent does not bring it up; show() has
    // to be called.
    setVisible(false);
    setCursor(Qt::ArrowCursor);
    effect = new Effect(this);
    // The widget takes ownership of the effect, so there is no delete for it here.
    setGraphicsEffect(effect);
    setupViews();
    // The filter also reads `transient` at each click, so clearing the flag later stops the hiding
    // even with the filter still installed.
    if (transient) addMonitor();
}

CtrlHelper::~CtrlHelper() {
    // The filter holds a reference to this panel and must be gone before the panel's members are.
    removeMonitor();
}

// One instance shared by all panels, created on first use.
CtrlHelper::Hub& CtrlHelper::hub() {
    static Hub instance;
    return instance;
}

bool CtrlHelper::isDark() const {
    return palette().color(QPalette::Window).lightness() < 128;
}

void CtrlHelper::Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    const QPainterPath shape = roundedBox(box, radius);
    if (!backdrop.isNull()) {
        p.save();
        p.setClipPath(shape);
        p.drawImage(box, backdrop);
        // The material: a faint wash in the appearance's own shade over the blur.
        p.fillPath(shape, darkMaterial ? QColor(30, 30, 32, 60) : QColor(246, 246, 246, 60));
        p.restore();
    }
    if (fill.alpha() > 0) p.fillPath(shape, fill);
    if (borderWidth > 0 && border.alpha() > 0) {
        // The stroke is centred on its path, so the path moves in by half the width to keep the
        // line within the card: a width of 0.5 insets by 0.25 and takes the same off the radius.
        const double h = borderWidth / 2;
        p.setPen(QPen(border, borderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedBox(box.adjusted(h, h, -h, -h), std::max(0.0, radius - h)));
    }
}

void CtrlHelper::setupViews() {
    vCurtain = new Card(this);
    vCurtain->borderWidth = 0.5;
    vCurtain->radius = cornerRadius;
    // Each lower() goes to the very bottom, so the order of the two calls decides the stacking,
    // and both cards stay below the panel's other children.
    vCurtain->lower();
    vEffect = new Card(this);
    vEffect->radius = cornerRadius;
    vEffect->lower(); // behind the curtain
    layoutCards();
    updateAppearance();
}

void CtrlHelper::layoutCards() {
    // Pinned one point inside the panel on every side.
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    for (Card* c : {vEffect, vCurtain}) {
        if (!c) continue;
        c->setGeometry(inner);
        c->radius = cornerRadius;
    }
    if (effect) effect->radius = cornerRadius + 0.5;
}

void CtrlHelper::updateAppearance() {
    const bool dark = isDark();
    // This `opacity` only sets how strongly the curtain tints the backdrop; the fading of the
    // whole panel is kept in the effect.
    const float a = float(std::clamp(opacity, 0.0, 1.0));
    if (vEffect) {
        vEffect->darkMaterial = dark;
        vEffect->update();
    }
    if (vCurtain) {
        vCurtain->borderWidth = 0.5;
        vCurtain->fill = dark ? QColor::fromRgbF(0.17f, 0.18f, 0.19f, a) : QColor::fromRgbF(1, 1, 1, a);
        vCurtain->border = dark ? QColor::fromRgbF(1, 1, 1, 0.25f) : QColor(Qt::white);
        vCurtain->update();
    }
    borderColor = dark ? QColor::fromRgbF(1, 1, 1, 0.01f) : QColor::fromRgbF(0, 0, 0, 0.08f);
    update();
}

void CtrlHelper::addMonitor() {
    // A second call keeps the existing filter, so a click is not handled by two of them.
    if (monitor) return;
    monitor = std::make_unique<OutsideClicks>(*this);
    qApp->installEventFilter(monitor.get());
}

void CtrlHelper::removeMonitor() {
    if (!monitor) return;
    // The application object may already be gone when a panel is destroyed during shutdown.
    if (qApp) qApp->removeEventFilter(monitor.get());
    monitor.reset();
}

double CtrlHelper::layerOpacity() const {
    return effect->opacity;
}

void CtrlHelper::setLayerOpacity(double value) {
    effect->opacity = std::clamp(value, 0.0, 1.0);
    effect->changed();
}

// In other states only the target changes; a hidden panel then fades in to 0.35 at its next show.
void CtrlHelper::mute(QTimer*) {
    targetOpacity = 0.35;
    if (state == QLatin1String("visible")) setLayerOpacity(0.35);
}

void CtrlHelper::unmute() {
    // Drops the pending timer first, so that it cannot fire after the opacity is restored.
    if (muteTimer) {
        muteTimer->stop();
        muteTimer->deleteLater();
        muteTimer = nullptr;
    }
    targetOpacity = 1.0;
    if (state == QLatin1String("visible")) setLayerOpacity(1.0);
}

// Stops both animations and puts the card back in its place, but leaves the opacity wherever the
// fade had got to; callers set it themselves afterwards.
void CtrlHelper::removeAllAnimations() {
    for (QVariantAnimation** a : {&spring, &fade}) {
        if (!*a) continue;
        (*a)->stop();
        (*a)->deleteLater();
        *a = nullptr;
    }
    effect->scaleY = 1;
    effect->shiftUp = 0;
    effect->changed();
}

void CtrlHelper::startFade(double from, double to, double seconds) {
    if (fade) {
        fade->stop();
        fade->deleteLater();
    }
    fade = new QVariantAnimation(this);
    fade->setStartValue(from);
    fade->setEndValue(to);
    fade->setDuration(millis(seconds));
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    fade->setEasingCurve(easeOut);
    // Lets the finished handler recognise its own animation, so a replaced fade cannot clear the
    // pointer to its successor.
    QVariantAnimation* mine = fade;
    connect(fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setLayerOpacity(v.toDouble()); });
    connect(fade, &QVariantAnimation::finished, this, [this, mine] {
        if (fade == mine) {
            fade->deleteLater();
            fade = nullptr;
        }
    });
    fade->start();
}

void CtrlHelper::show() {
    // The widget can be hidden without going through hide(), leaving `state` stale; without this
    // reset the show would be ignored as already done.
    if (isHidden() && state == QLatin1String("visible")) state = QStringLiteral("hidden");
    if (state == QLatin1String("showing") || state == QLatin1String("visible")) return;
    if (state == QLatin1String("hiding")) {
        // Without a show delay the hide runs to its end.
        if (showDelay < 0.01) return;
        // A show during the hide cancels it and returns to full strength without a new spring. The
        // hide's delayed callbacks find the state changed and do nothing.
        removeAllAnimations();
        state = QStringLiteral("visible");
        setVisible(true);
        setLayerOpacity(targetOpacity);
        return;
    }
    state = QStringLiteral("showing");
    if (showDelay < 0.01) {
        animateShow();
        return;
    }
    if (tmrShow && tmrShow->isActive()) return;
    tmrShow = std::make_unique<QTimer>();
    tmrShow->setSingleShot(true);
    connect(tmrShow.get(), &QTimer::timeout, this, [this] {
        if (state == QLatin1String("showing")) animateShow();
    });
    // The delay applies only to a hidden panel; otherwise the timer fires on the next turn of the
    // event loop.
    tmrShow->start(isHidden() ? millis(showDelay) : 0);
}

void CtrlHelper::animateShow() {
    if (tmrShow) {
        tmrShow->stop();
        tmrShow.reset();
    }
    if (state != QLatin1String("showing")) return;
    // Has to come before setVisible(true), as the capture is skipped for a panel that is no longer
    // hidden.
    captureBackdrop();
    if (animation <= 0.01) {
        state = QStringLiteral("visible");
        removeAllAnimations();
        setLayerOpacity(targetOpacity);
        setVisible(true);
        return;
    }
    // Set before the widget appears, so the panel does not flash at full opacity ahead of the
    // fade.
    setLayerOpacity(0);
    // A fallback for when no fade is running at half time; normally the fade is still under way
    // and this does nothing.
    QTimer::singleShot(millis(animation / 2), this, [this] {
        if (state == QLatin1String("showing") && !fade) setLayerOpacity(targetOpacity);
    });
    // The state turns "visible" when the spring ends, before the fade does: with `animation` 0.2
    // that is at 200 ms, while the fade runs to 300 ms.
    QTimer::singleShot(millis(animation), this, [this] {
        if (state == QLatin1String("showing")) state = QStringLiteral("visible");
    });
    setVisible(true);

    // An overshooting spring from a squashed, raised card to its place.
    if (spring) {
        spring->stop();
        spring->deleteLater();
    }
    spring = new QVariantAnimation(this);
    spring->setStartValue(0.0);
    spring->setEndValue(1.0);
    spring->setDuration(millis(animation));
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The control value 1.6 carries the curve past its end, up to 1.1 at the midpoint of the
    // segment, before it settles at 1.
    curve.addCubicBezierSegment(QPointF(0.465, 1.6), QPointF(0.69, 1.0), QPointF(1, 1));
    spring->setEasingCurve(curve);
    const double H = height();
    connect(spring, &QVariantAnimation::valueChanged, this, [this, H](const QVariant& v) {
        const double p = v.toDouble();
        // With `jump` 0.2 and height 100 the card starts at scale 0.8, raised by 24. At p = 1.1 it
        // is stretched to 1.02 and sits 2.4 below its place, and at p = 1 it is at rest.
        effect->scaleY = (1 - jump) + jump * p;
        effect->shiftUp = jump * H * (1 + jump) * (1 - p);
        effect->changed();
    });
    QVariantAnimation* mine = spring;
    connect(spring, &QVariantAnimation::finished, this, [this, mine] {
        if (spring != mine) return;
        spring->deleteLater();
        spring = nullptr;
        effect->scaleY = 1;
        effect->shiftUp = 0;
        effect->changed();
    });
    // The starting pose is set by hand, so the card is already squashed and raised before the
    // first animation step.
    effect->scaleY = 1 - jump;
    effect->shiftUp = jump * H * (1 + jump);
    spring->start();
    startFade(0, targetOpacity, 1.5 * animation);
}

void CtrlHelper::hide() {
    // Cancelling the delayed show comes first, so a panel still waiting to appear never does; the
    // hidden branch below then only corrects the state.
    if (tmrShow) {
        tmrShow->stop();
        tmrShow.reset();
    }
    if (isHidden()) {
        state = QStringLiteral("hidden");
        return;
    }
    if (state == QLatin1String("hiding")) return;
    const double d = 1.33 * animation;
    if (d <= 0.01) {
        setVisible(false);
        removeAllAnimations();
        setLayerOpacity(targetOpacity);
        state = QStringLiteral("hidden");
        return;
    }
    // A panel still springing in is removed at once, without a fade.
    if (state == QLatin1String("showing")) {
        removeAllAnimations();
        state = QStringLiteral("hidden");
        setVisible(false);
        setLayerOpacity(targetOpacity);
        return;
    }
    state = QStringLiteral("hiding");
    QTimer::singleShot(millis(d / 2), this, [this] {
        if (state == QLatin1String("hiding") && !fade) setLayerOpacity(0);
    });
    // The panel stays for half the show delay after the fade, already transparent, and a show() in
    // that time can still cancel the hide. With `animation` 0.2 and `showDelay` 0.1 that is 266 +
    // 50 = 316 ms.
    QTimer::singleShot(millis(d + showDelay / 2), this, [this] {
        if (state != QLatin1String("hiding")) return;
        setVisible(false);
        removeAllAnimations();
        // Ready for the next show.
        setLayerOpacity(targetOpacity);
        state = QStringLiteral("hidden");
    });
    startFade(targetOpacity, 0, d);
}

// Works from any state and skips the fade; the final "hidden" disarms callbacks left over from a
// show or hide.
void CtrlHelper::hideNow() {
    if (tmrShow) {
        tmrShow->stop();
        tmrShow.reset();
    }
    setVisible(false);
    removeAllAnimations();
    setLayerOpacity(targetOpacity);
    state = QStringLiteral("hidden");
}

void CtrlHelper::captureBackdrop() {
    // The blur shows what lies behind the panel when it appears (the panel itself is not
    // on screen yet, so it is not part of the picture).
    QWidget* behind = parentWidget();
    if (!vEffect || !behind || width() <= 0 || height() <= 0 || !isHidden()) return;
    // The same one-point inset as the cards, clipped to the parent because only its area can be
    // grabbed.
    const QRect area = geometry().adjusted(1, 1, -1, -1).intersected(behind->rect());
    if (area.isEmpty()) {
        // Clears the earlier picture, so the card does not show a place the panel has since left.
        vEffect->backdrop = QImage();
        return;
    }
    QImage shot = behind->grab(area).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The radius is 10 logical pixels, scaled to the grab's device pixels: 20 at ratio 2.
    LayerRenderer::blur(shot, 10 * shot.devicePixelRatio());
    vEffect->backdrop = shot;
    vEffect->update();
}

void CtrlHelper::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (borderColor.alpha() == 0) return;
    p.setPen(QPen(borderColor, 1));
    p.setBrush(Qt::NoBrush);
    const double r = cornerRadius + 0.5;
    // The half-pixel inset keeps the one-pixel outline inside the widget, around the cards that
    // start one pixel in.
    p.drawPath(roundedBox(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, r - 0.5)));
}

void CtrlHelper::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCards();
}

void CtrlHelper::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) updateAppearance();
}

void CtrlHelper::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Reads the palette and the tint opacity afresh, catching changes made while the panel was
    // hidden.
    updateAppearance();
}

void CtrlHelper::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // Switched off while the pointer is over the panel and on again in leaveEvent; the hook may be
    // unset.
    if (hub().setCursorUpdating) hub().setCursorUpdating(false);
}

void CtrlHelper::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (hub().setCursorUpdating) hub().setCursorUpdating(true);
}

void CtrlHelper::mousePressEvent(QMouseEvent* event) {
    // An accepted event is not passed on to the parent, so clicks on the panel's own surface do
    // not act on what lies beneath it.
    event->accept();
}

void CtrlHelper::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void CtrlHelper::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt delivers the second press of a double click as this event, so it needs stopping as well.
    event->accept();
}

} // namespace glimra
