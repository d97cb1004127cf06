#include "canvas/ShotView.h"

#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/MouseEvt.h"
#include "canvas/QtKeys.h"
#include "core/Telemetry.h"
#include "platform/PrecisePointer.h"
#include "platform/RoadTrace.h"
#include "platform/layers/LayerAnimation.h"
#include "platform/layers/LayerRenderer.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGestureEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace glimra {

ShotView::ShotView(QWidget* parent) : QWidget(parent), rootLayer(Layer::make()) {
    setMouseTracking(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    // Touch screens pinch through the gesture framework, which needs the touch events; touches
    // that are no pinch still reach the canvas as the mouse events Qt makes of them.
    setAttribute(Qt::WA_AcceptTouchEvents, true);
    grabGesture(Qt::PinchGesture);
    rootLayer->setAnchorPoint(QPointF(0, 0));
    rootLayer->setFrame(QRectF(0, 0, width(), height()));
    // Every pixel comes from the frame: nothing of the parent needs painting underneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    rootLayer->onNeedsDisplay = [this] { scheduleFrame(); };
    animationTimer = new QTimer(this);
    animationTimer->setSingleShot(true);
    animationTimer->setTimerType(Qt::PreciseTimer);
    connect(animationTimer, &QTimer::timeout, this, &ShotView::scheduleFrame);
}

ShotView::~ShotView() {
    rootLayer->onNeedsDisplay = nullptr;
}

int ShotView::buttonNumber(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return 0;
    case Qt::RightButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    case Qt::BackButton:
        return 3;
    case Qt::ForwardButton:
        return 4;
    default:
        break;
    }
    // Extra buttons keep their order after the named ones.
    int n = 0;
    for (unsigned b = unsigned(button); b > 1; b >>= 1)
        ++n;
    return std::max(5, n);
}

bool ShotView::acceptsDroppedFile(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    return ext == QLatin1String("png") || ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") ||
           ext == QLatin1String("gif");
}

QString ShotView::firstDroppedFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return QString();
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return QString();
}

QPointF ShotView::toViewPoints(const QPointF& widgetPos) const {
    return QPointF(widgetPos.x(), height() - widgetPos.y());
}

MouseEvt ShotView::mouseEvt(const QInputEvent& event, int clicks) const {
    MouseEvt e;
    e.clickCount = clicks;
    e.modifierFlags = modifiersFromQt(event.modifiers());
    return e;
}

void ShotView::showImage(const QImage& image, double dpr) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        Telemetry::shared().oops(QStringLiteral("showImage(image:dpr:)"),
                                 QStringLiteral("Invalid screenshot was taken"));
        return;
    }
    Framer& f = Framer::shared();
    f.setDpr(dpr);
    f.area = Rect(0, 0, width() * f.dpr.get(), height() * f.dpr.get());
    f.openImage(image.width(), image.height());
    EditorLayers& layers = EditorLayers::shared();
    if (!layers.imageLayer) layers.root = rootLayer;
    if (layers.root != rootLayer) {
        // A new editor view takes the shared layer tree over from the one before it.
        const std::vector<LayerPtr> tree = layers.root->sublayers();
        for (const LayerPtr& l : tree)
            rootLayer->addSublayer(l);
        layers.root = rootLayer;
    }
    layers.setImage(image);
    update();
}

namespace {
// A frame's pixels as the widget's, rounded outwards.
QRegion toWidget(const QRegion& pixels, double ratio) {
    QRegion out;
    for (const QRect& r : pixels) {
        const int x0 = int(std::floor(r.left() / ratio)), y0 = int(std::floor(r.top() / ratio));
        const int x1 = int(std::ceil((r.right() + 1) / ratio)), y1 = int(std::ceil((r.bottom() + 1) / ratio));
        out += QRect(x0, y0, x1 - x0, y1 - y0);
    }
    return out;
}

const QEvent::Type frameEvent = QEvent::Type(QEvent::registerEventType());
} // namespace

void ShotView::scheduleFrame() {
    if (frameScheduled) return;
    frameScheduled = true;
    // After the events waiting now, as a repaint comes: a burst of changes makes one frame.
    QCoreApplication::postEvent(this, new QEvent(frameEvent), Qt::LowEventPriority);
}

QColor ShotView::ground() const {
    // The canvas's own ground: a light grey in light mode, the window colour in dark mode.
    return EditorLayers::systemIsDark() ? palette().color(QPalette::Window)
                                        : QColor::fromRgbF(0.97f, 0.97f, 0.97f);
}

bool ShotView::frameOutdated() const {
    const double ratio = devicePixelRatioF();
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    return frameScheduled || frameStale || frameAnimated || Layer::anyAnimating() || frame.size() != pixels ||
           ratio != frameRatio || ground() != frameGround;
}

QRegion ShotView::renderFrame() {
    frameScheduled = false;
    const QColor ground = this->ground();
    const double now = Transaction::now();
    const double ratio = devicePixelRatioF();
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    // The frame is kept between paints: only what changed in the tree is drawn again. What
    // shows while something animates is not in the model, so those frames are drawn whole,
    // and so is the one after.
    const bool animating = Layer::anyAnimating();
    const bool whole = frame.size() != pixels || ground != frameGround || ratio != frameRatio || animating ||
                       frameAnimated || frameStale;
    if (frame.size() != pixels) frame = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(1);
    const QTransform toFrame =
        QTransform(1, 0, 0, -1, 0, pixels.height() / ratio) * QTransform::fromScale(ratio, ratio);
    const QRegion changed = damage.update(*rootLayer, toFrame, now, frame.rect(), whole);
    freshSincePaint += changed;
    frameGround = ground;
    frameRatio = ratio;
    frameAnimated = animating;
    frameStale = false;
    if (!changed.isEmpty()) {
        {
            QPainter fp(&frame);
            fp.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect& r : changed)
                fp.fillRect(r, ground);
        }
        LayerRenderer::renderInto(frame, *rootLayer, ratio, now, false, changed);
    }
    frame.setDevicePixelRatio(ratio);
    if (rootLayer->isAnimating(now)) animationTimer->start(16);
    return whole ? QRegion(rect()) : toWidget(changed, ratio);
}

bool ShotView::event(QEvent* event) {
    if (event->type() == frameEvent) {
        // Only the pixels that changed are repainted and sent to the screen, so the panels
        // over the canvas are redrawn only where something under them changed.
        if (frameScheduled) update(renderFrame());
        return true;
    }
    return canvasEvent(event);
}

void ShotView::paintEvent(QPaintEvent* event) {
    const auto painted = qScopeGuard([] {
        RoadTrace::mark("painted");
        // Once the window's repaint, this paint with it, has gone to the screen.
        if (RoadTrace::enabled()) QTimer::singleShot(0, [] { RoadTrace::mark("flushed"); });
    });
    // A paint the window system asks for, or one before the frame caught up with the tree.
    if (frameOutdated()) {
        const QRegion changed = renderFrame() - event->region();
        if (!changed.isEmpty()) update(changed);
    }
    lastDamage = std::exchange(freshSincePaint, QRegion());
    QPainter p(this);
    p.drawImage(QPointF(0, 0), frame);
}

void ShotView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rootLayer->setFrame(QRectF(0, 0, width(), height()));
    viewResized();
}

void ShotView::viewResized() {
    EditorLayers& layers = EditorLayers::shared();
    if (layers.root != rootLayer) return;
    Framer::shared().setViewSize(width(), height());
    layers.updateCheckerFrame();
    layers.pendingRedraw = 1;
    layers.flushPendingRedraw();
}

void ShotView::mousePressEvent(QMouseEvent* event) {
    const int button = buttonNumber(event->button());
    heldButtons.erase(std::remove(heldButtons.begin(), heldButtons.end(), button), heldButtons.end());
    heldButtons.push_back(button);
    clickCount = 1;
    const QPointF p = toViewPoints(PrecisePointer::shared().local(*event));
    Handlers::shared().mouseDown(mouseEvt(*event, clickCount), button, p.x(), p.y());
    event->accept();
}

void ShotView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click: the tools see it as a press with a click count of 2.
    const int button = buttonNumber(event->button());
    heldButtons.erase(std::remove(heldButtons.begin(), heldButtons.end(), button), heldButtons.end());
    heldButtons.push_back(button);
    clickCount = 2;
    const QPointF p = toViewPoints(PrecisePointer::shared().local(*event));
    Handlers::shared().mouseDown(mouseEvt(*event, clickCount), button, p.x(), p.y());
    event->accept();
}

void ShotView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = toViewPoints(PrecisePointer::shared().local(*event));
    if (!heldButtons.empty())
        Handlers::shared().mouseDrag(mouseEvt(*event, clickCount), heldButtons.back(), p.x(), p.y());
    else
        Handlers::shared().mouseMoved(mouseEvt(*event, 0), p.x(), p.y());
    event->accept();
}

void ShotView::mouseReleaseEvent(QMouseEvent* event) {
    const int button = buttonNumber(event->button());
    heldButtons.erase(std::remove(heldButtons.begin(), heldButtons.end(), button), heldButtons.end());
    const QPointF p = toViewPoints(PrecisePointer::shared().local(*event));
    Handlers::shared().mouseUp(mouseEvt(*event, clickCount), button, p.x(), p.y());
    event->accept();
}

void ShotView::wheelEvent(QWheelEvent* event) {
    MouseEvt e = mouseEvt(*event, 0);
    e.hasPreciseScrollingDeltas = !event->pixelDelta().isNull();
    if (e.hasPreciseScrollingDeltas) {
        e.scrollingDeltaX = event->pixelDelta().x();
        e.scrollingDeltaY = event->pixelDelta().y();
    } else {
        e.scrollingDeltaX = event->angleDelta().x() / 120.0;
        e.scrollingDeltaY = event->angleDelta().y() / 120.0;
    }
    e.momentum = event->phase() == Qt::ScrollMomentum;
    switch (event->phase()) {
    case Qt::ScrollBegin:
        e.phase = 1;
        break;
    case Qt::ScrollUpdate:
    case Qt::ScrollMomentum:
        e.phase = 2;
        break;
    case Qt::ScrollEnd:
        e.phase = 3;
        break;
    default:
        e.phase = 0;
        break;
    }
    const QPointF p = toViewPoints(event->position());
    Handlers::shared().scrollWheel(e, p.x(), p.y());
    event->accept();
}

bool ShotView::canvasEvent(QEvent* event) {
    // Pinches arrive in three phases: begin, changes, end; the end lets pan and zoom settle.
    if (event->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        int phase = 0;
        if (g->gestureType() == Qt::BeginNativeGesture) phase = 1;
        if (g->gestureType() == Qt::ZoomNativeGesture) phase = 2;
        if (g->gestureType() == Qt::EndNativeGesture) phase = 3;
        if (phase > 0) {
            MouseEvt e = mouseEvt(*g, 0);
            e.phase = phase;
            e.magnification = phase == 2 ? g->value() : 0;
            const QPointF p = toViewPoints(g->position());
            Handlers::shared().magnify(e, p.x(), p.y());
            return true;
        }
    }
    if (event->type() == QEvent::Gesture) {
        auto* ge = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(ge->gesture(Qt::PinchGesture))) {
            MouseEvt e;
            e.clickCount = 0;
            e.modifierFlags = modifiersFromQt(QGuiApplication::keyboardModifiers());
            switch (pinch->state()) {
            case Qt::GestureStarted:
                e.phase = 1;
                break;
            case Qt::GestureUpdated:
                e.phase = 2;
                break;
            default:
                e.phase = 3;
                break;
            }
            // The scale factor is relative to the previous event: 1.1 is 10 % larger.
            if (e.phase == 2 && pinch->changeFlags().testFlag(QPinchGesture::ScaleFactorChanged))
                e.magnification = pinch->scaleFactor() - 1;
            const QPointF p = toViewPoints(mapFromGlobal(pinch->centerPoint()));
            Handlers::shared().magnify(e, p.x(), p.y());
            ge->accept(pinch);
            return true;
        }
    }
    return QWidget::event(event);
}

void ShotView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (Handlers::shared().hub.setCursor) Handlers::shared().hub.setCursor(QStringLiteral("default"));
}

void ShotView::keyPressEvent(QKeyEvent* event) {
    if (const auto e = keyEvtFromQt(*event)) Handlers::shared().keyDown(*e);
    event->accept();
}

void ShotView::keyReleaseEvent(QKeyEvent* event) {
    if (const auto e = keyEvtFromQt(*event)) Handlers::shared().keyUp(*e);
    event->accept();
}

void ShotView::dragEnterEvent(QDragEnterEvent* event) {
    // A drag that started in this program (the image dragged out) is never dropped back in.
    if (event->source()) {
        event->ignore();
        return;
    }
    const QString path = firstDroppedFile(event->mimeData());
    if (!path.isEmpty() && acceptsDroppedFile(path)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ShotView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ShotView::dropEvent(QDropEvent* event) {
    // The type test applies only while hovering: a drop is handed on whatever the file is.
    const QString path = firstDroppedFile(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    Telemetry::shared().setPreset(QStringLiteral("openImage"),
                                  {{QStringLiteral("method"), QStringLiteral("DragNDrop")}});
    QWidget* win = window();
    const QPointF inWindow = mapTo(win, event->position().toPoint());
    const double x = inWindow.x(), y = win->height() - inWindow.y();
    bool taken = false;
    if (droppedImageAt) {
        taken = droppedImageAt(path, x, y);
    } else {
        // Without the application hub the view opens the file itself.
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QImage img = reader.read();
        if (img.isNull()) {
            Telemetry::shared().oops(QStringLiteral("droppedImageAt(file:x:y:)"),
                                     QStringLiteral("Failed to open image file"));
        } else {
            showImage(img, Framer::shared().dpr.get());
            taken = true;
        }
    }
    if (taken) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ShotView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Text draws with the application's font, which no layer's version follows.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange ||
        event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        frameStale = true;
        update();
    }
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange) {
        frameStale = true;
        appearanceChanged();
    }
}

void ShotView::appearanceChanged() {
    EditorLayers::shared().setCheckerboard(EditorLayers::systemIsDark());
    update();
}

} // namespace glimra
