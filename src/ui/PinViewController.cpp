/*
 * Builds and runs the inside of a pinned-image window: a view that paints the picture and, over
 * it, a small toolbar and a context menu. viewDidLoad() creates the widgets once and wires them;
 * wheel, resize and hover arrive through mainView and end in a zoom request to the window, a new
 * toolbar layout or the toolbar's hide timer. The picture is handed in by setPinImage(), which
 * gives it to the view, the drag button and the controller's own field, and releaseImage() clears
 * those again. Zoom and closing belong to the window; showZoom() only reflects a percentage in the
 * label and the filter.
 */
#include "ui/PinViewController.h"

#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "capture/Capturer.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "output/ClipboardWriter.h"
#include "output/FileNameTemplate.h"
#include "output/OutputRoad.h"
#include "ui/CtrlButton.h"
#include "ui/CtrlDragOut.h"
#include "ui/CtrlMouseListener.h"
#include "ui/PinWindowController.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDevice>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {

// Gap in logical pixels between the toolbar and the edges of the pin; layoutViews() takes it off
// both sides of the width.
constexpr int toolbarInset = 6;

// Called just before the action itself, with the name of the event that the action goes on to
// send: clickEdit() presets "pin:edit", then edit() sends "pin:edit". Rename one and the other has
// to follow.
void presetMethod(const char* type, const char* method) {
    Telemetry::shared().setPreset(QLatin1String(type), {{QStringLiteral("method"), QLatin1String(method)}});
}

// The scale of the screen of the last capture, else of the main screen, else of the first window.
double displayScale() {
    if (QScreen* s = Capturer::captureScreen ? Capturer::captureScreen.data() : Capturer::mainScreen())
        return s->devicePixelRatio();
    const QWidgetList windows = QApplication::topLevelWidgets();
    // With no screen and no window at all, 1.0 keeps the scale usable.
    return windows.isEmpty() ? 1.0 : windows.first()->devicePixelRatioF();
}

} // namespace

// Under this policy a right click emits customContextMenuRequested, which viewDidLoad() connects
// to the menu; with the default policy the menu would not open.
PinImageView::PinImageView(QWidget* parent) : QWidget(parent) {
    setContextMenuPolicy(Qt::CustomContextMenu);
}

void PinImageView::paintEvent(QPaintEvent*) {
    // Covers the time before setPinImage() and after releaseImage(), and keeps a zero-sized image
    // out of the divisions below.
    if (!contents || contents->isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.setClipPath(clip);
    p.setOpacity(opacity);

    // Fill the view, keeping the image's proportions; what overflows is cut off.
    const QSizeF image = contents->size();
    // The larger ratio wins, so neither side is left bare. A 100x100 image in a 200x100 view gives
    // max(2, 1) = 2 and is drawn at 200x200 from y = -50, losing 50 at the top and 50 at the
    // bottom.
    const double s = std::max(QWidget::width() / image.width(), QWidget::height() / image.height());
    const QSizeF drawn = image * s;
    const QRectF target(
        QPointF((QWidget::width() - drawn.width()) / 2, (QWidget::height() - drawn.height()) / 2), drawn);
    if (nearestFilter) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(target, *contents);
        return;
    }
    // Smoothing: an area-averaged copy at the device size, so a large image shrinks without
    // aliasing and a small one grows without blocks.
    const QSize device = (drawn * devicePixelRatioF()).toSize();
    // Scaling is costly, so the copy is remade only when the device size or the image's cache key
    // changes; a repaint for new opacity reuses it. A 300x200 target at a ratio of 2 needs a
    // 600x400 copy.
    if (smoothedFor != device || smoothedKey != contents->cacheKey()) {
        smoothed = contents->scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        smoothedFor = device;
        smoothedKey = contents->cacheKey();
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(target, smoothed);
}

PinViewController::PinViewController(PinWindowController& window)
    : QObject(&window), tmrHideToolbar(std::make_unique<QTimer>()), window(window) {
    viewDidLoad();
}

PinViewController::~PinViewController() = default;

// Runs once, from the constructor. The widgets hang off the window through their parents, while
// the menu has no parent and is held by its own pointer.
void PinViewController::viewDidLoad() {
    mainView = new CtrlMouseListener(&window);
    mainView->setObjectName(QStringLiteral("mainView"));
    auto* fill = new QHBoxLayout(&window);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(mainView);

    viewImage = new PinImageView(mainView);
    viewImage->setObjectName(QStringLiteral("viewImage"));
    auto* imageFill = new QHBoxLayout(mainView);
    imageFill->setContentsMargins(0, 0, 0, 0);
    imageFill->addWidget(viewImage);

    // Deliberately in no layout of mainView: it floats over the image, and layoutViews() sets its
    // geometry by hand.
    viewToolbar = new QWidget(mainView);
    viewToolbar->setObjectName(QStringLiteral("viewToolbar"));
    viewToolbar->setAttribute(Qt::WA_StyledBackground);
    viewToolbar->setStyleSheet(
        QStringLiteral("#viewToolbar { background: rgba(30, 30, 32, 200); border-radius: 5px; }"));
    stackButtons = new QHBoxLayout(viewToolbar);
    stackButtons->setContentsMargins(4, 3, 6, 3);
    stackButtons->setSpacing(2);

    // Appends to the row, so the order of calls is the order of the buttons from left to right.
    auto makeButton = [this](const char* name, const char* image, const QString& tip) {
        auto* button = new CtrlButton(viewToolbar);
        button->setObjectName(QLatin1String(name));
        button->setIcon(QIcon(QStringLiteral(":/images/%1.svg").arg(QLatin1String(image))));
        button->setIconSize(QSize(16, 16));
        button->setFixedSize(24, 22);
        button->setToolTip(tip);
        stackButtons->addWidget(button);
        return button;
    };
    btnClose = makeButton("btnClose", "16-pin-close", tr("Close"));
    btnClose->borderWidth = 0.5;
    btnClose->borderColor = QColor(0, 0, 0, qRound(0.4 * 255));
    btnClose->backgroundColor = QColor::fromRgbF(1.0f, 0.37f, 0.34f);
    btnClose->backgroundColorHover = QColor::fromRgbF(1.0f, 0.37f, 0.34f);
    btnClose->backgroundColorPressed = QColor::fromRgbF(0.75f, 0.28f, 0.25f);
    btnClose->cornerRadius = 11;
    // Replaces the 24x22 size from makeButton(): with a square of 22, the corner radius of 11
    // makes a circle.
    btnClose->setFixedSize(22, 22);
    btnClose->updateAppearance();
    btnDragger = new CtrlDragOut(viewToolbar);
    btnDragger->setObjectName(QStringLiteral("btnDragger"));
    btnDragger->setIcon(QIcon(QStringLiteral(":/images/16-pin-drag.svg")));
    btnDragger->setIconSize(QSize(16, 16));
    btnDragger->setFixedSize(24, 22);
    btnDragger->setToolTip(tr("Drag the image out as a file"));
    btnDragger->method = QStringLiteral("pin");
    stackButtons->addWidget(btnDragger);
    btnEdit = makeButton("btnEdit", "16-pin-edit", tr("Open in the editor"));
    btnCopy = makeButton("btnCopy", "16-pin-copy", tr("Copy"));
    for (CtrlButton* b : {btnEdit.data(), btnCopy.data()}) {
        b->backgroundColor = Qt::transparent;
        b->backgroundColorHover = QColor(255, 255, 255, 40);
        b->backgroundColorPressed = QColor(255, 255, 255, 70);
        b->updateAppearance();
    }
    connect(btnClose, &QPushButton::clicked, this, &PinViewController::close);
    connect(btnEdit, &QPushButton::clicked, this, &PinViewController::clickEdit);
    connect(btnCopy, &QPushButton::clicked, this, &PinViewController::clickCopy);

    viewZoom = new QWidget(viewToolbar);
    viewZoom->setObjectName(QStringLiteral("viewZoom"));
    auto* zoomRow = new QHBoxLayout(viewZoom);
    zoomRow->setContentsMargins(6, 0, 2, 0);
    textZoom = new QLabel(QStringLiteral("100%"), viewZoom);
    textZoom->setObjectName(QStringLiteral("textZoom"));
    textZoom->setStyleSheet(QStringLiteral("color: white;"));
    zoomRow->addWidget(textZoom);
    stackButtons->addWidget(viewZoom);

    menuContextual = std::make_unique<QMenu>();
    auto addItem = [this](const QString& title, void (PinViewController::*slot)()) {
        QAction* action = menuContextual->addAction(title);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    addItem(tr("Edit"), &PinViewController::menuEdit);
    addItem(tr("Copy"), &PinViewController::menuCopy);
    menuContextual->addSeparator();
    addItem(tr("Zoom to 50%"), &PinViewController::menu50);
    addItem(tr("Zoom to 100%"), &PinViewController::menu100);
    addItem(tr("Zoom to 200%"), &PinViewController::menu200);
    menuContextual->addSeparator();
    // Kept in a field because setTransparency() sets its check mark.
    miTransparency = addItem(tr("Half Transparent"), &PinViewController::menuTransparency);
    miTransparency->setCheckable(true);
    menuContextual->addSeparator();
    addItem(tr("Close"), &PinViewController::close);
    connect(viewImage, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menuContextual->popup(viewImage->mapToGlobal(at)); });

    tmrHideToolbar->setSingleShot(true);
    connect(tmrHideToolbar.get(), &QTimer::timeout, this, [this] {
        if (viewToolbar) viewToolbar->hide();
    });
    viewToolbar->hide();
    // Installed once the toolbar and its label exist, since a resize seen by the filter goes
    // straight to layoutViews().
    mainView->installEventFilter(this);
    mainView->mouseInside = [this](bool inside) { mouseInsideChanged(inside); };
}

bool PinViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mainView) {
        if (event->type() == QEvent::Resize) layoutViews();
        if (event->type() == QEvent::Wheel) {
            scrollWheel(*static_cast<QWheelEvent*>(event));
            // The wheel event is consumed even when scrollWheel() returns false, so small or
            // momentum steps go no further.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Places the toolbar in the top left corner. Run on resize, before the toolbar is shown and after
// the zoom text changes, as each can alter what fits.
void PinViewController::layoutViews() {
    if (!viewToolbar) return;
    // A pin 100 wide leaves 88. Below 12 this turns negative, hence the clamp to 0 when the
    // geometry is set.
    const int room = mainView->width() - 2 * toolbarInset;
    // The percent label is the first thing to go when the pin is narrow.
    viewZoom->setVisible(true);
    // The label was shown again just above so that the size hint counts it; a label hidden earlier
    // would otherwise never come back when the pin widens. The hint is then read afresh, without
    // the label if it was dropped.
    if (viewToolbar->sizeHint().width() > room) viewZoom->setVisible(false);
    const QSize size = viewToolbar->sizeHint();
    viewToolbar->setGeometry(toolbarInset, toolbarInset, std::min(size.width(), std::max(room, 0)),
                             size.height());
    viewToolbar->raise();
}

// The three holders get the same picture and must change together, or the view, a copy and a
// drag-out would disagree. The drag-out name is fixed here, from the time of this call.
void PinViewController::setPinImage(const QImage& picture) {
    image = picture;
    viewImage->contents = picture;
    viewImage->update();
    btnDragger->holdImage = picture;
    btnDragger->holdName = FileNameTemplate::fileName(QDateTime::currentDateTime());
}

// Afterwards the view paints nothing, and edit() and copy() return without an image to work on.
// The child widgets are checked first, so the call tolerates their absence.
void PinViewController::releaseImage() {
    image.reset();
    if (viewImage) {
        viewImage->contents.reset();
        viewImage->update();
    }
    if (btnDragger) btnDragger->holdImage.reset();
}

void PinViewController::scheduleHideToolbar() {
    // Starting a running timer restarts it, so repeated calls push the hiding back instead of
    // queuing several.
    tmrHideToolbar->start(hideToolbarMs);
}

void PinViewController::showZoom(int percent) {
    textZoom->setText(QString::number(percent) + QLatin1Char('%'));
    scheduleHideToolbar();
    // From 200% up the pixels are drawn with hard edges; below that paintEvent() uses its smoothed
    // copy.
    viewImage->nearestFilter = percent >= 200;
    viewImage->update();
    // "50%" and "100%" differ in width, so the toolbar has to be measured again.
    layoutViews();
}

void PinViewController::mouseInsideChanged(bool inside) {
    // A hide still pending from an earlier leave would otherwise take the toolbar away under a
    // pointer that has come back.
    tmrHideToolbar->stop();
    if (inside) {
        layoutViews();
        viewToolbar->show();
    } else {
        scheduleHideToolbar();
    }
}

// The percentage is opacity despite the name: 100 is solid, 50 is drawn at 0.5. Anything below 100
// checks the menu item; setChecked() does not emit triggered, so this does not call
// menuTransparency() again.
void PinViewController::setTransparency(int percent) {
    transparency = percent;
    viewImage->opacity = percent / 100.0;
    viewImage->update();
    miTransparency->setChecked(percent < 100);
    Telemetry::shared().event(QStringLiteral("pin:transparency"),
                              {{QStringLiteral("transparency"), percent}});
}

// Turns wheel input into at most one zoom step per event, and returns true only if it asked the
// window to zoom. A mouse wheel zooms on each event; a trackpad has to gather more than scrollStep
// first.
bool PinViewController::scrollWheel(const QWheelEvent& event) {
    // Momentum events follow after the fingers have lifted; counting them would keep the zoom
    // running.
    if (event.phase() == Qt::ScrollMomentum) return false;
    const bool trackpad =
        !event.pixelDelta().isNull() ||
        (event.pointingDevice() && event.pointingDevice()->type() == QInputDevice::DeviceType::TouchPad);
    // A trackpad reports small steps: points when it gives them, else degrees of the wheel.
    const double delta = !event.pixelDelta().isNull() ? event.pixelDelta().y() : event.angleDelta().y() / 8.0;
    // Sideways scrolling has no vertical part, and a zero would otherwise fall through to zooming
    // out.
    if (delta == 0) return false;
    if (trackpad) {
        totalScrollDelta += delta;
        if (std::abs(totalScrollDelta) <= scrollStep) return false;
        // Takes off one step toward zero and keeps the rest: a total of scrollStep + 2 leaves 2,
        // and -scrollStep - 2 leaves -2, so slow scrolling loses nothing.
        totalScrollDelta += totalScrollDelta > 0 ? -scrollStep : scrollStep;
    }
    // Upward movement (positive delta) zooms in, unless the setting swaps the directions.
    const bool in = Settings::shared().altZoomDirection() ? delta < 0 : delta > 0;
    presetMethod(in ? "pin:zoomIn" : "pin:zoomOut", "scroll");
    window.zoom(in);
    return true;
}

void PinViewController::edit() {
    if (!image) return;
    const double scale = displayScale();
    Framer::shared().setDpr(scale);
    // The scale is set on a local copy; QImage detaches when it changes, so the pinned picture
    // keeps its own ratio.
    QImage picture = *image;
    picture.setDevicePixelRatio(scale);
    AppLogic& hub = AppLogic::shared();
    // The mode, the event and showing the editor all depend on a successful load.
    if (hub.loadImage(picture, false)) {
        hub.metadata.insert(QStringLiteral("mode"), QStringLiteral("pin"));
        Telemetry::shared().event(QStringLiteral("pin:edit"));
        hub.showMainWindow();
    }
    // Kept last, since this controller is a child of the window and is destroyed along with it.
    window.closePin();
}

// Shared by the button and the menu, which differ only in the method they report. The picture goes
// out at the window's own dpr, not at displayScale() as in edit().
void PinViewController::copy(const QString& method) {
    Telemetry::shared().setPreset(QStringLiteral("copyImage"), {{QStringLiteral("method"), method}});
    if (!image) return;
    ClipboardWriter::copyToClipboard(*image, window.dpr);
    const OutputRoad* road = AppLogic::shared().outputRoad();
    // Without an output road the event is still sent, with an empty record.
    Telemetry::shared().event(QStringLiteral("copyImage"), road ? road->exportEventData() : EventRecord());
}

void PinViewController::clickEdit() {
    presetMethod("pin:edit", "pin:button");
    edit();
}

void PinViewController::clickCopy() {
    copy(QStringLiteral("pin:button"));
}

void PinViewController::menuEdit() {
    presetMethod("pin:edit", "pin:contextmenu");
    edit();
}

void PinViewController::menuCopy() {
    copy(QStringLiteral("pin:contextmenu"));
}

// The percentage becomes part of the event name, so 50 sends "pin:zoomTo50". The method travels
// with the event here instead of being preset.
void PinViewController::fixedZoom(int percent) {
    Telemetry::shared().event(QStringLiteral("pin:zoomTo") + QString::number(percent),
                              {{QStringLiteral("method"), QStringLiteral("pin:context")}});
    window.zoomTo(percent);
}

void PinViewController::menu100() {
    fixedZoom(100);
}

void PinViewController::menu50() {
    fixedZoom(50);
}

void PinViewController::menu200() {
    fixedZoom(200);
}

void PinViewController::menuTransparency() {
    presetMethod("pin:transparency", "pin:context");
    // Any value other than 100 returns to solid, so the item switches between just 100 and 50.
    setTransparency(transparency == 100 ? 50 : 100);
}

void PinViewController::close() {
    window.closePin();
}

} // namespace glimra
