// The editor's floating panels: tooltip, help, zoom, colour format and the pixels panel with
// its resize dialog.
#include "ui/ViewController.h"

#include "app/AppLogic.h"
#include "backdrop/Backdrop.h"
#include "backdrop/BackdropViewController.h"
#include "canvas/CtrlHelper.h"
#include "canvas/FrameHandlers.h"
#include "canvas/Framer.h"
#include "canvas/Undo.h"
#include "core/ColorFormats.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Str.h"
#include "core/Telemetry.h"
#include "output/OutputRoad.h"
#include "ui/CtrlTooltippedSegments.h"
#include "ui/MainWindowController.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {

constexpr int panelInset = 20;
constexpr int tooltipTop = 5;
// Smallest gap kept between the tooltip and the left and right sides of the container.
constexpr int tooltipEdge = 4;

// Not taking focus matters in the pixels panel: a click on "Resize" leaves the focus in the size
// field, so the field's editingFinished does not fire first and clickResize() reads the text as
// typed.
QPushButton* panelButton(const QString& title, QWidget* parent, const char* name) {
    auto* b = new QPushButton(title, parent);
    b->setObjectName(QLatin1String(name));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The preset is set before the command runs, so that it is in place for whatever the command
// reports.
void zoomCommand(const char* method, void (*command)()) {
    Telemetry::shared().setPreset(QStringLiteral("zoom"),
                                  {{QStringLiteral("method"), QLatin1String(method)}});
    command();
}

// Half away from zero, as the size fields round.
qint64 roundHalfAway(double v) {
    // The 64-bit result leaves room for long typed numbers, which the callers limit before they
    // narrow them to int.
    return qint64(std::llround(v));
}

} // namespace

// Creates the floating panels as children of the container, with their signals connected, then the
// option bar. Positions are settled at the very end, because they depend on the finished contents.
void ViewController::buildPanels() {
    // Tooltip: the name, and the key apart from it in a dimmer text.
    ctrlHelperTooltip = new CtrlHelper(container);
    ctrlHelperTooltip->setObjectName(QStringLiteral("ctrlHelperTooltip"));
    ctrlHelperTooltip->transient = false;
    // Mouse events go through the tooltip to what lies beneath it, so it cannot block the items it
    // covers.
    ctrlHelperTooltip->setAttribute(Qt::WA_TransparentForMouseEvents);
    labelTooltip = new QLabel(ctrlHelperTooltip);
    labelTooltip->setObjectName(QStringLiteral("labelTooltip"));
    labelTooltipKey = new QLabel(ctrlHelperTooltip);
    labelTooltipKey->setObjectName(QStringLiteral("labelTooltipKey"));
    labelTooltipKey->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 255);"));
    // The height of 26 lasts, as showTooltip() reads it back. The width is a start value, worked
    // out anew for each text.
    ctrlHelperTooltip->resize(100, 26);

    ctrlHelperHelp = new CtrlHelper(container);
    ctrlHelperHelp->setObjectName(QStringLiteral("ctrlHelperHelp"));
    auto* help = new QVBoxLayout(ctrlHelperHelp);
    help->setContentsMargins(14, 10, 14, 10);
    auto* helpText = new QLabel(
        QStringLiteral(
            "<b>Pixel ruler</b><br>Hold 1 (or an up or down arrow key) to measure the run of like-coloured "
            "pixels under the pointer vertically, 2 (or left or right) to measure it horizontally.<br>Alt "
            "shows a guide across the image; a click keeps the measurement on the image."),
        ctrlHelperHelp);
    helpText->setWordWrap(true);
    // A wrapping label can be laid out very narrow, so the minimum gives adjustSize() a sensible
    // width to work from.
    helpText->setMinimumWidth(300);
    help->addWidget(helpText);
    QPushButton* closeHelp = panelButton(QStringLiteral("Close"), ctrlHelperHelp, "btnCloseHelp");
    connect(closeHelp, &QPushButton::clicked, this, [this] { hideHelpers(); });
    help->addWidget(closeHelp, 0, Qt::AlignRight);

    ctrlHelperZoom = new CtrlHelper(container);
    ctrlHelperZoom->setObjectName(QStringLiteral("ctrlHelperZoom"));
    auto* zoom = new QHBoxLayout(ctrlHelperZoom);
    zoom->setContentsMargins(10, 8, 10, 8);
    QPushButton* btnOut = panelButton(QStringLiteral("\u2212"), ctrlHelperZoom, "btnZoomOut");
    labelZoom = new QLabel(QStringLiteral("100%"), ctrlHelperZoom);
    labelZoom->setObjectName(QStringLiteral("labelZoomPanel"));
    labelZoom->setMinimumWidth(48);
    labelZoom->setAlignment(Qt::AlignCenter);
    QPushButton* btnIn = panelButton(QStringLiteral("+"), ctrlHelperZoom, "btnZoomIn");
    QPushButton* zoom100 = panelButton(QStringLiteral("100%"), ctrlHelperZoom, "btnZoomPercentage");
    zoom->addWidget(btnOut);
    zoom->addWidget(labelZoom);
    zoom->addWidget(btnIn);
    zoom->addWidget(zoom100);
    connect(btnOut, &QPushButton::clicked, this, [] { zoomCommand("helper:ZoomOut", &glimra::zoomOut); });
    connect(btnIn, &QPushButton::clicked, this, [] { zoomCommand("helper:ZoomIn", &glimra::zoomIn); });
    connect(zoom100, &QPushButton::clicked, this, [] { zoomCommand("helper:ZoomTo100", &zoomTo100); });

    ctrlHelperColor = new CtrlHelper(container);
    ctrlHelperColor->setObjectName(QStringLiteral("ctrlHelperColor"));
    auto* colorRow = new QHBoxLayout(ctrlHelperColor);
    colorRow->setContentsMargins(10, 8, 10, 8);
    colorRow->addWidget(new QLabel(QStringLiteral("Colour format"), ctrlHelperColor));
    ddlColorFormat = new QComboBox(ctrlHelperColor);
    ddlColorFormat->setObjectName(QStringLiteral("ddlColorFormat"));
    // The items follow the table's order, so an item's index is its row number, which
    // changeColorFormat() relies on. Column 1 is the text shown, column 0 the value stored.
    for (const ColorFormatRow& row : colorFormatTable())
        ddlColorFormat->addItem(row[1]);
    colorRow->addWidget(ddlColorFormat);
    // The activated signal comes from the user's choice and not from setting the index in code, so
    // showing the current format does not store it again.
    connect(ddlColorFormat, &QComboBox::activated, this, [this](int index) { changeColorFormat(index); });

    ctrlHelperPixels = new CtrlHelper(container);
    ctrlHelperPixels->setObjectName(QStringLiteral("ctrlHelperPixels"));
    auto* pixels = new QGridLayout(ctrlHelperPixels);
    pixels->setContentsMargins(12, 10, 12, 10);
    swPixelsPoints = new QCheckBox(QStringLiteral("Show sizes in points"), ctrlHelperPixels);
    swPixelsPoints->setObjectName(QStringLiteral("swPixelsPoints"));
    swPixelsPoints->setFocusPolicy(Qt::NoFocus);
    connect(swPixelsPoints, &QCheckBox::clicked, this, [this](bool on) { changeRealPixels(on); });
    pixels->addWidget(swPixelsPoints, 0, 0, 1, 4);
    txtWidth = new QLineEdit(ctrlHelperPixels);
    txtWidth->setObjectName(QStringLiteral("txtWidth"));
    txtHeight = new QLineEdit(ctrlHelperPixels);
    txtHeight->setObjectName(QStringLiteral("txtHeight"));
    for (QLineEdit* field : {txtWidth, txtHeight}) {
        field->setMaximumWidth(80);
        // textEdited is not emitted by setText(). Each field can therefore fill in the other
        // without the two setting each other off in a loop, as textChanged would make them do.
        connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
        // Once editing ends, the typed text is replaced by the number intFromDigits() reads from
        // it, which is the same reading the resize uses.
        connect(field, &QLineEdit::editingFinished, this,
                [field] { field->setText(QString::number(Str::intFromDigits(field->text()))); });
    }
    pixels->addWidget(new QLabel(QStringLiteral("Width"), ctrlHelperPixels), 1, 0);
    pixels->addWidget(txtWidth, 1, 1);
    pixels->addWidget(new QLabel(QStringLiteral("Height"), ctrlHelperPixels), 1, 2);
    pixels->addWidget(txtHeight, 1, 3);
    scSizes = new CtrlTooltippedSegments(CtrlTooltippedSegments::Tracking::selectOne, ctrlHelperPixels);
    scSizes->setObjectName(QStringLiteral("scSizes"));
    // The order is shared with sizePresets and with the segment numbers in markSizePreset(): 0 is
    // a quarter, 3 the full size, 5 four times. A change here has to be made in all three.
    for (const char* label :
         {"\u00D7\u00BC", "\u00D7\u2153", "\u00D7\u00BD", "\u00D71", "\u00D72", "\u00D74"})
        scSizes->addSegment(QString::fromUtf8(label));
    connect(scSizes, &CtrlTooltippedSegments::clicked, this, [this](int segment) { selectSize(segment); });
    pixels->addWidget(scSizes, 2, 0, 1, 4);
    QPushButton* resize = panelButton(QStringLiteral("Resize"), ctrlHelperPixels, "btnResize");
    connect(resize, &QPushButton::clicked, this, [this] { clickResize(); });
    pixels->addWidget(resize, 3, 3);

    // Has to come before placePanels(), which positions the option bar along with the others.
    buildOptionBar();
    placePanels();
}

// Sizes each panel before moving it, since the right-aligned positions depend on the width: in a
// container 1000 wide, a panel of 200 lands at x 780. Zoom, colour and pixels share that corner
// and would cover one another if shown together.
void ViewController::placePanels() {
    const int w = container->width();
    for (CtrlHelper* p : {ctrlHelperZoom.data(), ctrlHelperColor.data(), ctrlHelperPixels.data()}) {
        if (!p) continue;
        p->adjustSize();
        p->move(w - panelInset - p->width(), panelInset);
    }
    if (ctrlHelperHelp) {
        ctrlHelperHelp->adjustSize();
        ctrlHelperHelp->move((w - ctrlHelperHelp->width()) / 2, panelInset);
    }
    // The option bar sits closer to the corner than the panels, 4 pixels from the top and the
    // right.
    if (svEditor) {
        svEditor->adjustSize();
        svEditor->move(w - 4 - svEditor->width(), 4);
    }
}

// Goes by the panel's own state, not by QWidget's visibility, so a panel in any other state counts
// as closed. A null panel counts as closed too.
bool ViewController::isPanelShown(const CtrlHelper* panel) {
    return panel && (panel->state == QLatin1String("showing") || panel->state == QLatin1String("visible"));
}

// Splits the text at the bracket: "Crop (C)" gives the name "Crop" and the key "(C)". The split
// removes the bracket, so it is put back for the key. Anything after a second opening bracket is
// dropped, and a text that is nothing but "(C)" counts as a name, without its opening bracket.
void ViewController::showTooltip(const QString& text, int x) {
    QStringList pieces;
    if (text.contains(QLatin1Char('(')))
        pieces = text.split(QLatin1Char('('), Qt::SkipEmptyParts);
    else
        pieces = {text};
    labelTooltip->setText(pieces.value(0).trimmed());
    // 16 pixels on each side; with a key, 8 more separate it from the name. A name of 50 and a key
    // of 20 make 110: the key starts at 74, ends at 94 and leaves 16 on the right.
    int margin = 32;
    if (pieces.size() < 2) {
        labelTooltipKey->clear();
        labelTooltipKey->hide();
    } else {
        labelTooltipKey->setText(QStringLiteral("(") + pieces[1]);
        labelTooltipKey->show();
        margin = 40;
    }
    ctrlHelperTooltip->show();
    const int nameWidth = labelTooltip->sizeHint().width();
    // isHidden() reflects the explicit hide() and show() calls above, so it is right whether or
    // not the tooltip itself is on screen yet.
    const int keyWidth = labelTooltipKey->isHidden() ? 0 : labelTooltipKey->sizeHint().width();
    const int width = margin + nameWidth + keyWidth;
    const int height = ctrlHelperTooltip->height();
    labelTooltip->setGeometry(16, 0, nameWidth, height);
    labelTooltipKey->setGeometry(16 + nameWidth + 8, 0, keyWidth, height);
    // `x` is the hovered item's centre in window coordinates.
    const int centre = container->mapFrom(container->window(), QPoint(x, 0)).x();
    // Centred on the item, but kept inside the view: an item at the edge would cut it off.
    const int left = std::clamp(centre - int(std::lround(width * 0.5)), tooltipEdge,
                                std::max(tooltipEdge, container->width() - tooltipEdge - width));
    // In a container 800 wide, a tooltip of 110 centred on 780 would start at 725, but is held at
    // 686. Where the container is narrower than the tooltip, the upper bound is raised to the
    // lower one, as std::clamp requires, and the tooltip starts at 4.
    ctrlHelperTooltip->setGeometry(left, tooltipTop, width, height);
    // Siblings created later, such as the option bar, would otherwise be drawn over it.
    ctrlHelperTooltip->raise();
}

// Counts the panels that hideHelpers() can close. The tooltip and the option bar are left out.
bool ViewController::isAnyHelperVisible() const {
    for (const CtrlHelper* p :
         {ctrlHelperZoom.data(), ctrlHelperColor.data(), ctrlHelperPixels.data(), ctrlHelperHelp.data()})
        if (p && ViewController::isPanelShown(p)) return true;
    if (backdropViewController && backdropViewController->view())
        return ViewController::isPanelShown(backdropViewController->view());
    return false;
}

// Returns whether anything was actually closed, so a caller can tell whether the request had an
// effect.
bool ViewController::hideHelpers() {
    bool any = false;
    for (CtrlHelper* p :
         {ctrlHelperZoom.data(), ctrlHelperColor.data(), ctrlHelperPixels.data(), ctrlHelperHelp.data()})
        if (p && ViewController::isPanelShown(p)) {
            p->hide();
            any = true;
        }
    // The call has to stand first: with `any` on the left, the short circuit would skip it and
    // leave the backdrop panel open whenever another panel had just closed.
    return hideBackdropPanel() || any;
}

// The backdrop panel belongs to its own controller, and its colour panel has to be closed along
// with it. Returns false, touching neither, when the panel is not shown.
bool ViewController::hideBackdropPanel() {
    if (!backdropViewController || !backdropViewController->view() ||
        !ViewController::isPanelShown(backdropViewController->view()))
        return false;
    backdropViewController->view()->hide();
    backdropViewController->closeColorPanel();
    return true;
}

void ViewController::changeColorFormat(int index) {
    Telemetry::shared().setPreset(QStringLiteral("setting-colorFormat"),
                                  {{QStringLiteral("method"), QStringLiteral("helper")}});
    const auto& table = colorFormatTable();
    // An index outside the table falls back to its first row.
    const int row = index >= 0 && index < int(table.size()) ? index : 0;
    Settings::shared().setColorFormat(table[std::size_t(row)][0]);
    // The strings are renewed before the box's width is updated, so that the width can follow the
    // new texts.
    AppLogic::shared().updateColorStrings();
    window.updateColorBoxWidth();
}

void ViewController::changeRealPixels(bool pointsOn) {
    Telemetry::shared().setPreset(QStringLiteral("setting-realPixels"),
                                  {{QStringLiteral("method"), QStringLiteral("helper")}});
    // The checkbox asks for points while the setting is about real pixels, hence the negation.
    AppLogic::shared().setRealPixels(!pointsOn);
}

QSize ViewController::resizeCanvas() const {
    // Everything a save would hold: the image with the backdrop's margins and the room grown
    // for objects beside it.
    if (!AppLogic::shared().imgPrecompiled) return {};
    const Rect c = Backdrop::shared().fullCanvasRect();
    // The rectangle may have negative sides, so the sizes are taken as absolute values; fractions
    // are cut off, 800.5 becoming 800. With no compiled image the default QSize above is returned,
    // for which isEmpty() is true.
    return {int(std::abs(c.width)), int(std::abs(c.height))};
}

// Filling the fields from code emits no textEdited, so neither recalculates the other. The segment
// for full size ends up marked, as the width is the canvas's own.
void ViewController::fillResizeFields() {
    const QSize canvas = resizeCanvas();
    txtWidth->setText(QString::number(canvas.width()));
    txtHeight->setText(QString::number(canvas.height()));
    markSizePreset(canvas.width());
}

// Keeps the proportions while the user types, leaving the edited field itself alone. On a canvas
// of 800 by 600, typing a width of 400 sets the height to 300 and marks the half size; typing a
// height of 150 sets the width to 200 and marks the quarter.
void ViewController::controlTextDidChange(QLineEdit* field) {
    const QSize canvas = resizeCanvas();
    // Without a canvas there is no aspect ratio to keep.
    if (canvas.isEmpty()) return;
    const double W = canvas.width(), H = canvas.height();
    if (field == txtWidth) {
        // A value below 1 is calculated as 1, though the field still shows what was typed;
        // clickResize() then turns it down.
        const qint64 w = std::max<qint64>(Str::intFromDigits(txtWidth->text()), 1);
        txtHeight->setText(QString::number(std::max<qint64>(roundHalfAway(H * double(w) / W), 1)));
        // Limited before narrowing, since a long typed number may not fit an int.
        markSizePreset(int(std::min<qint64>(w, INT32_MAX)));
    } else if (field == txtHeight) {
        const qint64 h = std::max<qint64>(Str::intFromDigits(txtHeight->text()), 1);
        const qint64 w = std::max<qint64>(roundHalfAway(W * double(h) / H), 1);
        txtWidth->setText(QString::number(w));
        markSizePreset(int(std::min<qint64>(w, INT32_MAX)));
    }
}

// Fills in the fields and goes no further; the image changes when "Resize" is clicked. The limit
// of 6 is the number of segments, and -1 stands for no selection.
void ViewController::selectSize(int segment) {
    if (segment < 0 || segment >= 6) return;
    const QSize canvas = resizeCanvas();
    const double p = sizePresets[segment];
    txtWidth->setText(QString::number(roundHalfAway(canvas.width() * p)));
    txtHeight->setText(QString::number(roundHalfAway(canvas.height() * p)));
}

void ViewController::markSizePreset(int w) {
    const double W = resizeCanvas().width();
    // Full size is tried first because several factors can round to the same width on a tiny
    // canvas: at width 1, both 1.0 and 0.5 give 1, and the full size should win. The height is not
    // compared.
    const std::pair<int, double> order[] = {{3, 1.0}, {0, 0.25}, {1, 0.333333333333333},
                                            {2, 0.5}, {4, 2.0},  {5, 4.0}};
    for (const auto& [segment, factor] : order)
        if (roundHalfAway(W * factor) == w) {
            scSizes->setSelectedSegment(segment);
            return;
        }
    // A width that fits no preset, such as 500 on a canvas of 800, clears the selection.
    scSizes->setSelectedSegment(-1);
}

// Compiles the image anew, checks the typed size, scales, and swaps the result in as one undo
// step. On each refusal the panel stays open, so the user can correct the size.
void ViewController::clickResize() {
    Notifier& n = Notifier::shared();
    const std::optional<QImage> image = outputRoad->compileImage();
    if (!image || image->isNull()) {
        n.warn(QStringLiteral("Error"), QStringLiteral("No image to resize"));
        return;
    }
    const qint64 w = Str::intFromDigits(txtWidth->text());
    const qint64 h = Str::intFromDigits(txtHeight->text());
    if (w < 1 || h < 1) {
        n.warn(QStringLiteral("Can't resize the image"), QStringLiteral("New size is too small"));
        return;
    }
    // The height follows the width through the aspect ratio, but a typed height is bounded too.
    if (w > maxResizeWidth || h > maxResizeWidth) {
        n.warn(QStringLiteral("Can't resize the image"), QStringLiteral("New size is too large"));
        return;
    }
    // The width alone decides, since typing a height changes the width with it. An equal width
    // just closes the panel, without an undo step.
    if (w == image->width()) {
        ctrlHelperPixels->hide();
        return;
    }
    // The height follows from the compiled image itself, so its proportions hold even where
    // the canvas's fractional margins made the fields round differently.
    const qint64 fitted =
        std::max<qint64>(roundHalfAway(double(image->height()) * double(w) / image->width()), 1);
    // The fitted height takes the place of the typed one: an image of 1000 by 500 at width 300
    // becomes 150 high. The proportions are settled already, so Qt is told not to adjust them
    // again.
    QImage resized = image->scaled(int(w), int(fitted), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Carries the source's pixel ratio over, so the logical size changes in step with the pixels.
    resized.setDevicePixelRatio(image->devicePixelRatio());
    AppLogic& hub = AppLogic::shared();
    // One undo step: the state before it is in the history, and the history keeps both images.
    Undo& undo = Undo::shared();
    undo.saveState(QString());
    // The order matters: imgSource is tested before it is dereferenced, and a null result, as when
    // memory runs out, never reaches the history's replaceImage().
    if (resized.isNull() || !hub.imgSource || !undo.replaceImage(*hub.imgSource, resized)) {
        n.warn(QStringLiteral("Something went wrong"), QStringLiteral("Not sure what though"));
        return;
    }
    // The scale is rounded to two decimals: 333 of 1000 is reported as 0.33.
    const double scale = std::round(double(w) * 100.0 / image->width()) / 100.0;
    Telemetry::shared().event(QStringLiteral("resizeImage"), {{QStringLiteral("scale"), scale},
                                                              {QStringLiteral("width"), resized.width()},
                                                              {QStringLiteral("height"), resized.height()}});
    ctrlHelperPixels->hide();
}

} // namespace glimra
