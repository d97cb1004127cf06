/*
 * Runs a frameless floating window that shows one image. pin() works out the image's size in
 * points and the first frame; after that, zoom keys and edge drags change the size through
 * setFrame(), and the resulting resizeEvent() calls updateZoom(), which brings currentZoom and the
 * displayed figure up to date. The members width and height hold the size at 100 % and hide
 * QWidget's functions of the same names, so the window's present size is read as QWidget::width()
 * and QWidget::height(). pin() has to run first, since zooming and snapping are measured against
 * that size. closePin() ends the pin once and removes it from AppLogic's registry.
 */
#include "ui/PinWindowController.h"

#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "canvas/QtKeys.h"
#include "core/Telemetry.h"
#include "platform/WindowList.h"
#include "ui/KeyableWindow.h"
#include "ui/PinViewController.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glimra {

namespace {

// Without a screen: the width for the zoom limits, and the sizes from which a pin opens at half.
constexpr double fallbackScreenWidth = 1920;
constexpr double fallbackHalfWidth = 960;
constexpr double fallbackHalfHeight = 576;
constexpr double halfScaleShare = 0.75;

// Halves away from zero, as the zoom steps are counted.
int roundToMultiple(double value, int step) {
    // With a step of 25, 157.5 is 6.3 steps and gives 150, while 189 is 7.56 steps and gives 200.
    return int(std::round(value / step)) * step;
}

} // namespace

std::function<double()>& PinWindowController::clock() {
    // Returned by reference so that the function itself can be replaced; callers write clock()()
    // to fetch it and then call it.
    static std::function<double()> now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    return now;
}

PinWindowController::PinWindowController(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("pin"));
    setWindowTitle(QStringLiteral("Glimra Pin"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing must not delete the object: closePin() still works on its members and hands its
    // address to the registry.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and the resize cursors would not
    // appear on hovering.
    setMouseTracking(true);
    resize(200, 150);
    controller = new PinViewController(*this);
}

PinWindowController::~PinWindowController() {
    image.reset();
    // The controller is a child and is deleted only after this body has run, so it can still be
    // told to let go of its image.
    if (controller) controller->releaseImage();
    std::fprintf(stderr, "DEINIT!\n");
}

void PinWindowController::pin(const QImage& picture, double midX, double midY) {
    image = picture;
    // A ratio of zero or less cannot be divided by, so 1 takes its place. A picture 800 pixels
    // wide at a ratio of 2 is 400 points wide.
    dpr = Framer::shared().dpr.get() > 0 ? Framer::shared().dpr.get() : 1.0;
    width = picture.width() / dpr;
    height = picture.height() / dpr;
    pinTime = clock()();

    QScreen* screen = QGuiApplication::screenAt(QPoint(int(midX), int(midY)));
    // A centre that lies on no screen falls back to the screen the window is on.
    if (!screen) screen = this->screen();
    const double halfWidth = screen ? halfScaleShare * screen->geometry().width() : fallbackHalfWidth;
    const double halfHeight = screen ? halfScaleShare * screen->geometry().height() : fallbackHalfHeight;
    // Reaching the limit on one side is enough. On a 1920 by 1080 screen the limits are 1440 and
    // 810, so an image of 1600 by 500 points opens at 800 by 250.
    const double scale = (width >= halfWidth || height >= halfHeight) ? 0.5 : 1.0;
    const double w = std::max(scale * width, minSide);
    const double h = std::max(scale * height, minSide);

    controller->setPinImage(picture);
    setFrame(QRectF(midX - w / 2, midY - h / 2, w, h));
    // On every desktop, like a note stuck to the screen.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        WindowList::shared().showOnAllDesktops(quint32(winId()));
    // Shown only once the frame is set, so the pin appears in its place. The zoom is then updated
    // explicitly, which covers a frame whose size did not change.
    show();
    KeyableWindow::takeKeyboard(*this);
    updateZoom();
}

void PinWindowController::setFrame(const QRectF& frame) {
    exactFrame = frame;
    // An image 333 points wide at 50 % needs 166.5 and gets 167; the exact value stays in
    // exactFrame for the next centring.
    roundedFrame = QRect(int(std::lround(frame.x())), int(std::lround(frame.y())),
                         int(std::lround(frame.width())), int(std::lround(frame.height())));
    setGeometry(roundedFrame);
}

QRectF PinWindowController::frame() const {
    // After a move by key or mouse, or a change from outside, the geometry no longer matches and
    // the real one counts.
    return geometry() == roundedFrame ? exactFrame : QRectF(geometry());
}

void PinWindowController::updateZoom() {
    // Resize events can come before pin() has set a size, when there is nothing to divide by.
    if (width < 0.5 || !controller) return;
    const double z = std::max(QWidget::width() * 100.0 / width, QWidget::height() * 100.0 / height);
    // The stored zoom is cut down to a whole number while the displayed one is rounded: 99.7 is
    // kept as 99 and shown as 100.
    currentZoom = int(z);
    controller->showZoom(int(std::lround(z)));
}

void PinWindowController::zoom(bool in) {
    const double shown = width * currentZoom / 100.0;
    QScreen* screen = this->screen();
    const double screenWidth = screen ? screen->geometry().width() : fallbackScreenWidth;
    // Both limits look at the width before the step, so the last step taken may go past them.
    if (!in && shown <= 100) return;
    if (in && shown >= 2 * screenWidth) return;
    // The factor is close to the cube root of 2, so three steps double the size. From 100 the
    // rounded steps are 125, 150 and 200; going out they are 80, 65 and 50.
    const double v = currentZoom * (in ? zoomFactor : 1.0 / zoomFactor);
    zoomTo(v > 90 ? roundToMultiple(v, 25) : roundToMultiple(v, 5));
    Telemetry::shared().eventRep(in ? QStringLiteral("pin:zoomIn") : QStringLiteral("pin:zoomOut"),
                                 {{QStringLiteral("scale"), currentZoom}});
}

void PinWindowController::zoomTo(double percent) {
    const QRectF old = frame();
    const double w = width * percent / 100, h = height * percent / 100;
    const QPointF centre = old.topLeft() + QPointF(old.width() / 2, old.height() / 2);
    setFrame(QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h));
}

QSizeF PinWindowController::windowWillResize(const QSizeF& proposed) {
    if (width == 0) return proposed;
    // Snapping is judged by width alone. For an image 400 points wide, a proposed 210 gives 0.525
    // and snaps to 200; the bounds themselves do not snap.
    const double r = proposed.width() / width;
    double t = r;
    if (r > 0.44 && r < 0.55)
        t = 0.5;
    else if (r > 0.95 && r < 1.05)
        t = 1;
    else if (r > 1.92 && r < 2.08)
        t = 2;
    QSizeF size = t != r ? QSizeF(width * t, height * t) : proposed;
    // Each side is raised on its own, so a very flat image gives up its proportions at the
    // minimum.
    size = QSizeF(std::max(size.width(), minSide), std::max(size.height(), minSide));
    const double d = Framer::shared().dpr.get();
    Telemetry::shared().eventRep(
        QStringLiteral("pin:resize"),
        {{QStringLiteral("width"), int(size.width() * d)},
         {QStringLiteral("height"), int(size.height() * d)},
         {QStringLiteral("scale"), int(std::max(std::lround(size.width() * 100 / width),
                                                std::lround(size.height() * 100 / height)))}});
    return size;
}

void PinWindowController::closePin() {
    if (closed) return;
    // Set before anything else, so that a further call, such as one from closeEvent(), neither
    // reports nor unregisters the pin again.
    closed = true;
    hide();
    Telemetry::shared().event(QStringLiteral("pin:close"),
                              {{QStringLiteral("duration"), qlonglong(std::llround(clock()() - pinTime))}});
    AppLogic::shared().removePin(pinId());
}

void PinWindowController::keyPressEvent(QKeyEvent* event) {
    const int code = keyCodeFromQt(event->key(), event->modifiers());
    const bool command = event->modifiers().testFlag(Qt::ControlModifier);
    const int step = event->modifiers().testFlag(Qt::ShiftModifier) ? 10 : 1;
    auto transparencyKey = [this](int value) {
        Telemetry::shared().setPreset(QStringLiteral("pin:transparency"),
                                      {{QStringLiteral("method"), QStringLiteral("pin:shortcut")}});
        controller->setTransparency(value);
    };
    switch (code) {
    case 12: // Q
    case 13: // W
        // Without Control these keys do nothing, yet they still count as handled.
        if (command) closePin();
        break;
    case 23: // 5
    case 87: // keypad 5
        transparencyKey(50);
        break;
    case 29: // 0
    case 82: // keypad 0
        transparencyKey(100);
        break;
    case 24: // = and +
    case 69: // keypad +
        zoom(true);
        break;
    case 27: // -
    case 78: // keypad -
        zoom(false);
        break;
    // Screen coordinates grow downwards here: "down" adds to y.
    case 123:
        move(x() - step, y());
        break;
    case 124:
        move(x() + step, y());
        break;
    case 125:
        move(x(), y() + step);
        break;
    case 126:
        move(x(), y() - step);
        break;
    default:
        event->ignore();
        return;
    }
    event->accept();
}

void PinWindowController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateZoom();
}

void PinWindowController::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Losing activation hides the toolbar at once, so the pending delayed hide is stopped first.
    // The controller is tested because change events can arrive while the constructor is still
    // running.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && controller &&
        controller->viewToolbar) {
        if (controller->tmrHideToolbar) controller->tmrHideToolbar->stop();
        controller->viewToolbar->hide();
    }
}

void PinWindowController::closeEvent(QCloseEvent* event) {
    // The window manager's close request ends the pin like any other close. The close is
    // accepted: quitting asks every window, and one that refuses keeps the whole program running.
    closePin();
    event->accept();
}

Qt::Edges PinWindowController::edgesAt(const QPoint& local) const {
    Qt::Edges edges;
    // With a margin of 6 and a width of 200, x from 0 to 5 is the left edge and 194 to 199 the
    // right. Near a corner two flags are set.
    if (local.x() < resizeMargin) edges |= Qt::LeftEdge;
    if (local.x() >= QWidget::width() - resizeMargin) edges |= Qt::RightEdge;
    if (local.y() < resizeMargin) edges |= Qt::TopEdge;
    if (local.y() >= QWidget::height() - resizeMargin) edges |= Qt::BottomEdge;
    return edges;
}

void PinWindowController::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // An empty set of edges is still a value and means moving; only a reset optional means that no
    // drag is under way.
    dragEdges = edgesAt(event->position().toPoint());
    // Global coordinates, because local ones shift as the window moves under the pointer.
    dragStart = event->globalPosition().toPoint();
    dragFrame = geometry();
    event->accept();
}

void PinWindowController::mouseMoveEvent(QMouseEvent* event) {
    if (!dragEdges) {
        const Qt::Edges edges = edgesAt(event->position().toPoint());
        const bool diagonalDown =
            edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        const bool diagonalUp =
            edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge);
        if (diagonalDown)
            setCursor(Qt::SizeFDiagCursor);
        else if (diagonalUp)
            setCursor(Qt::SizeBDiagCursor);
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            setCursor(Qt::SizeHorCursor);
        else if (edges & (Qt::TopEdge | Qt::BottomEdge))
            setCursor(Qt::SizeVerCursor);
        else
            unsetCursor();
        event->ignore();
        return;
    }
    const QPoint delta = event->globalPosition().toPoint() - dragStart;
    const Qt::Edges edges = *dragEdges;
    if (edges == Qt::Edges()) {
        move(dragFrame.topLeft() + delta);
        event->accept();
        return;
    }
    // The proportions stay those of the image: a side edge leads, else the top or bottom one.
    double w = dragFrame.width(), h = dragFrame.height();
    // Each move is computed from the frame at the press, not from the last step, so rounding and
    // snapping do not add up.
    if (edges & Qt::RightEdge) w += delta.x();
    if (edges & Qt::LeftEdge) w -= delta.x();
    if (edges & Qt::BottomEdge) h += delta.y();
    if (edges & Qt::TopEdge) h -= delta.y();
    // At a corner the width leads and the height follows it. A 400 by 300 pin pulled 100 to the
    // left by its left edge is proposed as 500 by 375.
    QSizeF proposed;
    if (edges & (Qt::LeftEdge | Qt::RightEdge))
        proposed = QSizeF(w, height > 0 ? w * height / width : h);
    else
        proposed = QSizeF(width > 0 ? h * width / height : w, h);
    const QSizeF size = windowWillResize(proposed);
    QRectF frame(dragFrame);
    frame.setSize(size);
    // The edge opposite the dragged one must stay put, even after snapping. The sum is written out
    // because QRect::right() is one less than x plus width.
    if (edges & Qt::LeftEdge) frame.moveRight(dragFrame.x() + dragFrame.width());
    if (edges & Qt::TopEdge) frame.moveBottom(dragFrame.y() + dragFrame.height());
    setFrame(frame);
    event->accept();
}

void PinWindowController::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragEdges.reset();
    event->accept();
}

} // namespace glimra
