/*
 * Fills the preview panel's view with the image, the action buttons, a close button and its own
 * tooltip, and turns clicks into calls on the AppLogic hub. viewDidLoad builds the widgets;
 * updateControls then reads the settings, palette and compositor state and ends in layoutViews,
 * which places the view's children by hand. An event filter on the view sends pointer moves to the
 * tooltip and resizes to layoutViews. Edit, OCR, Pin and Close finish in closeSelf; Copy, Save and
 * Upload do not call it.
 */
#include "ui/PreviewViewController.h"

#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "core/Ocr.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "platform/CompositorWatch.h"
#include "platform/DispatchQueue.h"
#include "ui/CtrlButton.h"
#include "ui/KeyableWindow.h"
#include "ui/PreviewWindowController.h"
#include "ui/findTooltip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>

namespace glimra {

namespace {

constexpr int buttonRowHeight = 30;
constexpr int buttonRowGap = 6;
constexpr int sideInset = 7;

// Each click handler except the close button's calls this first, so the preset is in place before
// the hub starts the action.
void presetButton(const char* type) {
    Telemetry::shared().setPreset(QLatin1String(type),
                                  {{QStringLiteral("method"), QStringLiteral("preview:Button")}});
}

// alpha runs from 0 to 1 and is scaled to Qt's 0 to 255: 0.25 gives 63.75, rounded to 64. Outside
// that range QColor becomes invalid.
QColor black(double alpha) {
    return QColor(0, 0, 0, qRound(alpha * 255));
}

QColor white(double alpha) {
    return QColor(255, 255, 255, qRound(alpha * 255));
}

} // namespace

PreviewImageView::PreviewImageView(QWidget* parent) : CtrlDragOutView(parent) {}

void PreviewImageView::paintEvent(QPaintEvent*) {
    // closeSelf resets the image, so a paint can still arrive with nothing to draw.
    if (!image || image->isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The image is fitted whole and centred: 400 by 200 in a 200 by 200 view becomes 200 by 100,
    // drawn 50 down from the top.
    const QSizeF fitted = QSizeF(image->size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    QPainterPath clip;
    clip.addRoundedRect(target, cornerRadius, cornerRadius);
    p.setClipPath(clip);
    // Scaling goes to device pixels, so a fitted 200 by 100 at a pixel ratio of 2 is resampled to
    // 400 by 200 and stays sharp. The proportions are already settled, hence IgnoreAspectRatio. If
    // rounding leaves no size, the unscaled image is drawn instead.
    const QSize device = (fitted * devicePixelRatioF()).toSize();
    p.drawImage(target, device.isEmpty()
                            ? *image
                            : image->scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Both references are kept, not owned, so the view and the owner must outlive any use of this
// controller.
PreviewViewController::PreviewViewController(QWidget& view, PreviewWindowController& owner)
    : view(view), owner(owner) {
    viewDidLoad();
}

PreviewViewController::~PreviewViewController() = default;

void PreviewViewController::viewDidLoad() {
    // Passing this as the context ends the connection with the controller, so the shared watch
    // cannot call into a deleted one.
    connect(&CompositorWatch::shared(), &CompositorWatch::changed, this, [this] { updateControls(); });
    // Back to front: the effect, the curtain, the border, then the controls.
    vEffect = new CtrlHelper::Card(&view);
    vEffect->radius = 12;
    vCurtain = new CtrlHelper::Card(&view);
    vCurtain->radius = 12;
    vCurtain->fill = white(0.35);
    vCurtain->border = white(1);
    vCurtain->borderWidth = 0.5;
    vBorder = new CtrlHelper::Card(&view);
    vBorder->radius = 12.5;
    vBorder->border = black(0.1);
    vBorder->borderWidth = 1;
    // The cards cover nearly the whole view. Letting the mouse through keeps them from taking the
    // moves that eventFilter watches for on the view.
    for (QWidget* w :
         {static_cast<QWidget*>(vEffect), static_cast<QWidget*>(vCurtain), static_cast<QWidget*>(vBorder)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);

    viewImgContainer = new QWidget(&view);
    viewImgContainer->setObjectName(QStringLiteral("viewImgContainer"));
    imgPreview = new PreviewImageView(viewImgContainer);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    auto* fill = new QHBoxLayout(viewImgContainer);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(imgPreview);

    viewBtnContainer = new QWidget(&view);
    viewBtnContainer->setObjectName(QStringLiteral("viewBtnContainer"));
    auto* row = new QHBoxLayout(viewBtnContainer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    // The tip's form matters: showTooltip cuts it at the bracket, so write the name first and the
    // key after it in brackets. The image is the bare file name, without folder or extension.
    auto makeButton = [](QWidget* parent, const char* name, const char* image, const QString& tip) {
        auto* button = new CtrlButton(parent);
        button->setObjectName(QLatin1String(name));
        button->setIcon(QIcon(QStringLiteral(":/images/%1.svg").arg(QLatin1String(image))));
        button->setIconSize(QSize(16, 16));
        button->setToolTip(tip);
        button->setMinimumSize(24, buttonRowHeight);
        return button;
    };
    btnCopy = makeButton(viewBtnContainer, "btnCopy", "16-preview-copy", tr("Copy (Ctrl+C)"));
    btnSave = makeButton(viewBtnContainer, "btnSave", "16-preview-save", tr("Save (Ctrl+S)"));
    btnEdit = makeButton(viewBtnContainer, "btnEdit", "16-preview-edit", tr("Edit (Return)"));
    btnOCR = makeButton(viewBtnContainer, "btnOCR", "16-preview-ocr", tr("Recognize Text (Ctrl+O)"));
    btnUpload = makeButton(viewBtnContainer, "btnUpload", "16-preview-upload", tr("Upload (Ctrl+E)"));
    btnPin = makeButton(viewBtnContainer, "btnPin", "16-preview-pin", tr("Pin (Ctrl+P)"));
    for (CtrlButton* b :
         {btnCopy.data(), btnSave.data(), btnEdit.data(), btnOCR.data(), btnUpload.data(), btnPin.data()})
        row->addWidget(b);
    connect(btnCopy, &QPushButton::clicked, this, &PreviewViewController::clickCopy);
    connect(btnSave, &QPushButton::clicked, this, &PreviewViewController::clickSave);
    connect(btnEdit, &QPushButton::clicked, this, &PreviewViewController::clickEdit);
    connect(btnUpload, &QPushButton::clicked, this, &PreviewViewController::clickUpload);
    connect(btnOCR, &QPushButton::clicked, this, &PreviewViewController::clickOCR);
    connect(btnPin, &QPushButton::clicked, this, &PreviewViewController::btnPinClicked);

    btnClose = makeButton(&view, "btnClose", "16-preview-close", tr("Close"));
    // Replaces the 24 by 30 minimum set by makeButton. A corner radius of 9 on an 18 pixel square
    // gives a full circle.
    btnClose->setMinimumSize(18, 18);
    btnClose->setFixedSize(18, 18);
    btnClose->cornerRadius = 9;
    connect(btnClose, &QPushButton::clicked, this, &PreviewViewController::btnCloseClicked);
    viewGrip = new QLabel(&view);
    viewGrip->setObjectName(QStringLiteral("viewGrip"));
    viewGrip->setPixmap(QIcon(QStringLiteral(":/images/16-preview-grip.svg")).pixmap(16, 16));
    viewGrip->setFixedSize(16, 16);

    ctrlHelperTooltip = new CtrlHelper(&view);
    ctrlHelperTooltip->setObjectName(QStringLiteral("ctrlHelperTooltip"));
    ctrlHelperTooltip->transient = false;
    auto* tip = new QHBoxLayout(ctrlHelperTooltip);
    tip->setContentsMargins(8, 3, 8, 3);
    tip->setSpacing(4);
    labelTooltip = new QLabel(ctrlHelperTooltip);
    labelTooltip->setObjectName(QStringLiteral("labelTooltip"));
    labelTooltipKey = new QLabel(ctrlHelperTooltip);
    labelTooltipKey->setObjectName(QStringLiteral("labelTooltipKey"));
    tip->addWidget(labelTooltip);
    tip->addWidget(labelTooltipKey);
    // The panel names the buttons itself; the system's tooltips stay away.
    // Pointer moves reach the panel from every view, so the tooltip follows the pointer.
    for (QWidget* w : view.findChildren<QWidget*>()) {
        // Without tracking, Qt reports moves only while a button is held. The loop must follow the
        // creation of the last child, because findChildren cannot see widgets made later.
        w->setMouseTracking(true);
        if (!w->toolTip().isEmpty()) w->installEventFilter(this);
    }
    view.setMouseTracking(true);
    view.installEventFilter(this);

    btnUpload->hide();
    ctrlHelperTooltip->hideNow();
    // Comes last because it touches the widgets made above and places them.
    updateControls();
}

// ToolTip events are swallowed for the view and each watched child. Other events are only
// observed: the base class returns false, so they still reach their target.
bool PreviewViewController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip) return true;
    if (watched == &view) {
        if (event->type() == QEvent::MouseMove)
            mouseMoved(static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::Leave)
            mouseExited();
        else if (event->type() == QEvent::Resize)
            layoutViews();
    }
    return QObject::eventFilter(watched, event);
}

// Needs paddingTop from updateControls and the current imageWidth and imageRow. With a view 200
// wide and an image 180 wide, the image starts at 10, while the button row starts at 7 and is 186
// wide.
void PreviewViewController::layoutViews() {
    const int w = view.width(), h = view.height();
    for (QWidget* card : {static_cast<QWidget*>(vEffect), static_cast<QWidget*>(vCurtain)})
        card->setGeometry(1, 1, w - 2, h - 2);
    vBorder->setGeometry(0, 0, w, h);
    // Takes the border's radius rather than the cards', since the border spans the full view and
    // the cards sit one pixel inside it.
    CompositorWatch::shared().shapeRounded(view, QRectF(0, 0, w, h), vBorder->radius);
    // A low image still gets a row of minRow, which keeps the buttons below at a steady place; the
    // image view centres the picture within it.
    const int rowHeight = std::max(imageRow, PreviewWindowController::minRow);
    viewImgContainer->setGeometry((w - imageWidth) / 2, paddingTop, imageWidth, rowHeight);
    viewBtnContainer->setGeometry(sideInset, paddingTop + rowHeight + buttonRowGap, w - 2 * sideInset,
                                  buttonRowHeight);
    viewGrip->move(sideInset + 1, (paddingTop - viewGrip->height()) / 2);
    btnClose->move(w - sideInset - btnClose->width(), (paddingTop - btnClose->height()) / 2);
    // The hint follows the current label texts, so they must be set before this runs. The tooltip
    // ends 4 pixels above the bottom of the image row.
    const QSize tip = ctrlHelperTooltip->sizeHint();
    ctrlHelperTooltip->setGeometry((w - tip.width()) / 2, paddingTop + rowHeight - tip.height() - 4,
                                   tip.width(), tip.height());
    ctrlHelperTooltip->raise();
}

void PreviewViewController::updateControls() {
    // With automatic closing there is no close button or grip, so the strip above the image takes
    // its own padding value.
    const bool autoClosing = Settings::shared().thumbnailClosing() == QLatin1String("auto");
    btnClose->setVisible(!autoClosing);
    viewGrip->setVisible(!autoClosing);
    paddingTop = autoClosing ? PreviewWindowController::paddingAuto : PreviewWindowController::paddingManual;

    // Lightness runs from 0 to 255; a window colour of 32, 32, 32 has lightness 32 and counts as
    // dark.
    dark = view.palette().color(QPalette::Window).lightness() < 128;
    const QColor hover = black(dark ? 0.3 : 0.1);
    for (CtrlButton* b :
         {btnEdit.data(), btnSave.data(), btnCopy.data(), btnOCR.data(), btnUpload.data(), btnPin.data()}) {
        b->backgroundColor = QColor(0, 0, 0, 0);
        b->backgroundColorHover = hover;
        b->backgroundColorPressed = hover;
        b->updateAppearance();
    }
    vBorder->border = black(dark ? 1.0 : 0.1);
    vEffect->darkMaterial = dark;
    // Opaque where nothing composites it over the desktop (it would show over black).
    const int alpha = CompositorWatch::shared().active() ? 235 : 255;
    vEffect->fill = dark ? QColor(40, 40, 42, alpha) : QColor(236, 236, 238, alpha);
    vCurtain->border = white(dark ? 0.25 : 1.0);
    vCurtain->fill = dark ? QColor::fromRgbF(0.17f, 0.18f, 0.19f, 0.5f) : white(0.35);
    for (QWidget* card :
         {static_cast<QWidget*>(vEffect), static_cast<QWidget*>(vCurtain), static_cast<QWidget*>(vBorder)})
        card->update();

    // Two characters or fewer, an empty token included, keep Upload hidden, and the row layout
    // then shares its width among the other buttons.
    btnUpload->setVisible(Settings::shared().token().size() >= 3);
    // Has to follow the change of paddingTop, or the children would keep their old positions.
    layoutViews();
}

QString PreviewViewController::tooltipAt(const QPoint& point) const {
    // The same search as every window with its own tooltip panel: it also takes the views'
    // tooltips away from the platform.
    std::optional<QString> found;
    // The search starts at the direct children because their geometry is in the view's
    // coordinates, like the point. An empty result means there is no tip to show.
    findTooltip(view.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly), point.x(), point.y(), 0,
                0, found);
    return found.value_or(QString());
}

void PreviewViewController::mouseMoved(const QPoint& point) {
    const QString text = tooltipAt(point);
    if (text.isEmpty())
        ctrlHelperTooltip->hide();
    else
        showTooltip(text);
}

void PreviewViewController::mouseExited() {
    ctrlHelperTooltip->hide();
}

// "Copy (Ctrl+C)" splits into "Copy " and "Ctrl+C)"; the first is trimmed and the second gets its
// bracket back. "Close" has no bracket, so the key label is hidden and takes no room. Only the
// first two pieces are shown.
void PreviewViewController::showTooltip(const QString& text) {
    QStringList pieces;
    if (text.contains(QLatin1Char('(')))
        pieces = text.split(QLatin1Char('('), Qt::SkipEmptyParts);
    else
        pieces = {text};
    labelTooltip->setText(pieces.value(0).trimmed());
    if (pieces.size() < 2) {
        labelTooltipKey->clear();
        labelTooltipKey->hide();
    } else {
        labelTooltipKey->setText(QLatin1Char('(') + pieces[1]);
        labelTooltipKey->show();
    }
    // The new text changes the tooltip's size hint, so it is placed again before it appears.
    layoutViews();
    ctrlHelperTooltip->show();
}

// The image is dropped first, so this view lets go of the pixels even when the owner has no window
// to close.
void PreviewViewController::closeSelf() {
    imgPreview->image.reset();
    imgPreview->update();
    if (owner.window()) owner.window()->close();
}

void PreviewViewController::clickCopy() {
    presetButton("copyImage");
    AppLogic& hub = AppLogic::shared();
    // The hook may be unset, and the click then only sets the preset; saving follows the same
    // rule.
    if (hub.copyImageHook) hub.copyImageHook(false, false);
}

void PreviewViewController::clickSave() {
    presetButton("saveImage");
    AppLogic& hub = AppLogic::shared();
    if (hub.saveImageHook) hub.saveImageHook(false, false);
}

void PreviewViewController::clickEdit() {
    presetButton("show");
    AppLogic::shared().showMainWindow();
    closeSelf();
}

void PreviewViewController::clickUpload() {
    presetButton("uploadImage");
    AppLogic::shared().uploadImage();
}

void PreviewViewController::clickOCR() {
    presetButton("ocr");
    AppLogic& hub = AppLogic::shared();
    if (hub.imgSource) {
        timerStart(QStringLiteral("OCR"));
        // A QImage copy shares its pixels until one side writes, so this one keeps its content if
        // the hub later changes or replaces its source. With no source, the click just closes the
        // panel.
        const QImage image = *hub.imgSource;
        // A ratio of zero or less is passed as 1.0.
        Ocr::ocr(image, Framer::shared().dpr.get() > 0 ? Framer::shared().dpr.get() : 1.0,
                 [](const QString& text) {
                     // The callback captures nothing of this controller, whose panel closes right
                     // after the call, and hands the text to the hub on the main queue.
                     DispatchQueue::main().async([text] { AppLogic::shared().handleRecognizedText(text); });
                 });
    }
    closeSelf();
}

void PreviewViewController::btnPinClicked() {
    presetButton("pin");
    AppLogic::shared().pinImage();
    closeSelf();
}

void PreviewViewController::btnCloseClicked() {
    closeSelf();
}

} // namespace glimra
