// The backdrop panel's swatch stacks, custom colours and swatch actions.
#include "backdrop/BackdropViewController.h"

#include "app/AppLogic.h"
#include "backdrop/Backdrop.h"
#include "backdrop/CtrlRadioImage.h"
#include "canvas/CtrlHelper.h"
#include "canvas/Undo.h"
#include "core/ColorFormats.h"
#include "core/ColorMagic.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/DispatchQueue.h"
#include "ui/CtrlWrappedStack.h"

#include <QColorDialog>
#include <QFrame>
#include <QIcon>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSvgRenderer>

namespace glimra {

namespace {

// Stands in for any colour text that cannot be read.
const QColor fallbackColor = QColor::fromRgbF(0.96f, 0.28f, 0.14f, 1);

// The custom colours live in the settings. These three helpers read them afresh on each call, so
// writing a setting and then repainting is enough to show a change.
QString customFrom() {
    return Settings::shared().getString(QStringLiteral("customGradFrom"), QStringLiteral("#221448"));
}
QString customTo() {
    return Settings::shared().getString(QStringLiteral("customGradTo"), QStringLiteral("#919BD2"));
}
QString customColor() {
    return Settings::shared().getString(QStringLiteral("customBackdropColor"), QStringLiteral("#6080A0"));
}

QColor swatchColor(const QString& text) {
    const QColor c = colorFromHex(text, 1.0);
    return c.isValid() ? c : fallbackColor;
}

// An unreadable entry becomes the fallback colour instead of being dropped, so the remaining
// colours keep their places beside the stops. Empty entries are skipped.
QList<QColor> colorsOf(const QString& text) {
    QList<QColor> out;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out.push_back(swatchColor(part));
    return out;
}

// The colour goes through swatchColor, so the style sheet always receives a valid value. The same
// text is kept in the "color" property.
void paintButton(QPushButton* button, const QString& colorText) {
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; border: 1px solid palette(mid); "
                       "border-radius: 4px; }")
            .arg(hexString(swatchColor(colorText))));
    button->setProperty("color", hexString(swatchColor(colorText)));
}

// For a template swatch the tag is its index in the template list. Any other sender gives -1,
// which fails the range checks in the click handlers.
int tagOf(const QObject* sender) {
    const auto* swatch = qobject_cast<const CtrlRadioImage*>(sender);
    return swatch ? swatch->tag : -1;
}

// Reports the current configuration's name, so it must be called after the clicked template has
// been applied.
void templateEvent(const QString& method) {
    Telemetry::shared().eventRep(
        QStringLiteral("backdrop:template"),
        {{QStringLiteral("method"), method}, {QStringLiteral("backdrop"), Backdrop::shared().c.name}});
}

// Draws at double density: 32 pixels shown as 16 units, with the icon in the middle half. If the
// icon cannot be loaded, the image stays transparent.
QImage moreImage() {
    QSvgRenderer svg(QStringLiteral(":/images/16-menu-more.svg"));
    QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    if (svg.isValid()) {
        QPainter p(&img);
        svg.render(&p, QRectF(8, 8, 16, 16));
    }
    img.setDevicePixelRatio(2);
    return img;
}

} // namespace

CtrlRadioImage*
BackdropViewController::makeMoreButton(void (BackdropViewController::*action)(QAbstractButton*)) {
    // Returned without a parent; the caller gives it to a stack, which then owns it. The handler
    // is passed in so that the gradient and solid stacks can share this builder.
    auto* b = new CtrlRadioImage;
    b->setObjectName(QStringLiteral("btnMore"));
    b->image = moreImage();
    b->setToolTip(QStringLiteral("More"));
    b->tag = moreTag;
    connect(b, &QAbstractButton::clicked, this, [this, b, action] { (this->*action)(b); });
    return b;
}

// Fills the gradient and solid stacks from their templates and sets the sizes for the image stack.
// The stacks must be empty beforehand, because tags are taken from the number of children.
void BackdropViewController::buildSwatches() {
    boxCustomGrad->hide();
    paintButton(btnGradFrom, customFrom());
    paintButton(btnGradTo, customTo());

    wsGradients->subWidth = 37;
    wsGradients->subHeight = 36;
    wsGradients->gap = 7;
    for (QVariantMap& row : gradTemplates) {
        auto* s = new CtrlRadioImage;
        s->gradColors = colorsOf(row.value(QStringLiteral("colors")).toString());
        const std::vector<double> stops = Backdrop::stopList(row.value(QStringLiteral("stops")).toString());
        s->gradStops = QList<double>(stops.begin(), stops.end());
        // Counted before the swatch joins the stack, so the first gets 0 and each tag equals its
        // row index, which onGradientClick uses for its lookup. The More button is added last and
        // so shifts no tags.
        const int tag = int(wsGradients->subviews().size());
        s->tag = tag;
        s->setToolTip(row.value(QStringLiteral("name")).toString());
        connect(s, &QAbstractButton::clicked, this, [this, s] { onGradientClick(s); });
        // The template's own colours give way to the user's saved pair, and the swatch is
        // remembered so that later changes can repaint it.
        if (row.value(QStringLiteral("name")).toString().contains(QLatin1String("custom"))) {
            s->gradColors = {swatchColor(customFrom()), swatchColor(customTo())};
            customGradSwatch = s;
        }
        s->setParent(wsGradients);
        s->show();
        // The loop takes rows by reference so that the tag is stored in the template itself.
        row.insert(QStringLiteral("tag"), tag);
    }
    CtrlRadioImage* moreGradients = makeMoreButton(&BackdropViewController::onGradientClick);
    moreGradients->setParent(wsGradients);
    moreGradients->show();
    wsGradients->invalidateIntrinsicContentSize();

    wsSolids->subWidth = 30;
    wsSolids->subHeight = 30;
    wsSolids->gap = 8;
    for (QVariantMap& row : solidTemplates) {
        auto* s = new CtrlRadioImage;
        s->backgroundColor = swatchColor(row.value(QStringLiteral("colors")).toString());
        const int tag = int(wsSolids->subviews().size());
        s->tag = tag;
        s->setToolTip(row.value(QStringLiteral("name")).toString());
        connect(s, &QAbstractButton::clicked, this, [this, s] { onSolidClick(s); });
        // As with the gradients, a row named "custom" shows the saved colour and is remembered for
        // repainting.
        if (row.value(QStringLiteral("name")).toString().contains(QLatin1String("custom"))) {
            s->backgroundColor = swatchColor(customColor());
            customColorSwatch = s;
        }
        s->setParent(wsSolids);
        s->show();
        row.insert(QStringLiteral("tag"), tag);
    }
    CtrlRadioImage* moreSolids = makeMoreButton(&BackdropViewController::onSolidClick);
    moreSolids->setParent(wsSolids);
    moreSolids->show();
    wsSolids->invalidateIntrinsicContentSize();

    wsImages->subWidth = 57;
    wsImages->subHeight = 38;
    wsImages->gap = 10;
    // The custom image scan starts when the panel is first shown (showBackdropPanel): an
    // editor that never opens the panel reads no files and grabs no desktop picture.
}

// Checks the swatch that matches the tag or the button and unchecks the others in that stack. With
// neither given, the whole stack is cleared. A list name other than "solids" or "images" means the
// gradients.
void BackdropViewController::selectSwatch(const QString& list, std::optional<int> tag,
                                          CtrlRadioImage* button) {
    CtrlWrappedStack* stack = list == QLatin1String("solids")   ? wsSolids
                              : list == QLatin1String("images") ? wsImages
                                                                : wsGradients;
    for (QWidget* w : stack->subviews()) {
        auto* s = qobject_cast<CtrlRadioImage*>(w);
        // Children that are not swatches are passed over.
        if (!s) continue;
        s->setChecked((tag && tagOf(s) == *tag) || (button && s == button));
        s->repaint();
    }
}

// Copies the current colours back to the settings and the custom swatch, but only for a
// configuration with "custom" in its name, so choosing a stock template never overwrites the
// user's colours. Picture modes match neither branch and store nothing.
void BackdropViewController::storeCustomColors() {
    const Backdrop::Config& c = Backdrop::shared().c;
    if (!c.name.contains(QLatin1String("custom"))) return;
    Settings& settings = Settings::shared();
    if (c.mode == QLatin1String("flat")) {
        settings.setCustomBackdropColor(c.colors);
        if (customColorSwatch) {
            customColorSwatch->backgroundColor = swatchColor(c.colors);
            customColorSwatch->repaint();
        }
    } else if (c.mode == QLatin1String("gradient") || c.mode == QLatin1String("mesh")) {
        const QStringList parts = c.colors.split(QLatin1Char(','));
        // A pair is needed. With more than two colours, only the first two are kept.
        if (parts.size() < 2) return;
        // Saved before the swatch is updated, since the swatch reads its colours back from the
        // settings.
        settings.setCustomGradFrom(parts[0]);
        settings.setCustomGradTo(parts[1]);
        if (customGradSwatch) {
            customGradSwatch->gradColors = {swatchColor(customFrom()), swatchColor(customTo())};
            customGradSwatch->repaint();
        }
    }
}

// ---- Swatch actions -------------------------------------------------------------------------

void BackdropViewController::onGradientClick(QAbstractButton* sender) {
    Backdrop& b = Backdrop::shared();
    const int tag = tagOf(sender);
    // Every click first marks the clicked button itself; the More path moves the mark to the
    // custom swatch when it opens the box.
    selectSwatch(QStringLiteral("gradients"), tag, nullptr);
    if (tag >= 0 && tag < gradTemplates.size()) {
        b.applyConfig(gradTemplates[tag]);
        // applyConfig brings in the template's colours, so the saved pair must replace them before
        // randomize runs setup and paints.
        if (b.c.name.contains(QLatin1String("custom")))
            b.c.colors = customFrom() + QLatin1Char(',') + customTo();
        // Every template click shows a fresh pattern.
        b.randomize(QStringLiteral("gradientPicker"));
        hideCustomGradBox();
        templateEvent(QStringLiteral("gradientPicker"));
        Undo::shared().saveState(QString());
        return;
    }
    if (tag != moreTag) return;
    // The More button starts from the custom template. If no row has that name the first one is
    // used, and an empty list gives an empty configuration.
    QVariantMap custom = gradTemplates.isEmpty() ? QVariantMap() : gradTemplates.front();
    for (const QVariantMap& row : gradTemplates)
        if (row.value(QStringLiteral("name")).toString().contains(QLatin1String("custom"))) {
            custom = row;
            break;
        }
    b.applyConfig(custom);
    b.c.colors = customFrom() + QLatin1Char(',') + customTo();
    b.randomize(QStringLiteral("gradientPicker"));
    // A second press closes the box. isHidden tests the box's own state, whereas isVisible would
    // also be false whenever a parent is not showing.
    if (!boxCustomGrad->isHidden()) {
        hideCustomGradBox();
        return;
    }
    paintButton(btnGradFrom, customFrom());
    paintButton(btnGradTo, customTo());
    boxCustomGrad->show();
    // The swatches shrink from the 36 set in buildSwatches while the custom box is open.
    wsGradients->subHeight = 26;
    wsGradients->invalidateIntrinsicContentSize();
    selectSwatch(QStringLiteral("gradients"), std::nullopt, customGradSwatch);
}

void BackdropViewController::onSolidClick(QAbstractButton* sender) {
    Backdrop& b = Backdrop::shared();
    const int tag = tagOf(sender);
    selectSwatch(QStringLiteral("solids"), tag, nullptr);
    if (tag >= 0 && tag < solidTemplates.size()) {
        b.applyConfig(solidTemplates[tag]);
        // The saved colour must be in place before setup paints it.
        if (b.c.name.contains(QLatin1String("custom"))) b.c.colors = customColor();
        b.setup(false);
        templateEvent(QStringLiteral("solidPicker"));
        Undo::shared().saveState(QString());
        return;
    }
    if (tag != moreTag) return;
    // Set before the panel opens, because macColorPicked uses it to decide which colour a pick
    // belongs to.
    macPickerType = QStringLiteral("solid");
    openColorPanel(customColor());
    selectSwatch(QStringLiteral("solids"), std::nullopt, customColorSwatch);
}

void BackdropViewController::onImageClick(QAbstractButton* sender) {
    Backdrop& b = Backdrop::shared();
    const int tag = tagOf(sender);
    selectSwatch(QStringLiteral("images"), tag, nullptr);
    if (tag >= 0 && tag < imageLib.size()) {
        // Path and name are set before loading starts, since the configuration is saved when the
        // load finishes, after this handler has returned.
        b.c.filepath = imageLib[tag];
        b.c.name = QStringLiteral("custom-saved-image");
        b.loadFile(imageLib[tag]);
        Telemetry::shared().eventRep(QStringLiteral("backdrop:image"),
                                     {{QStringLiteral("method"), QStringLiteral("imagePicker")}});
        // No undo state is saved here: loadFile does that itself once the picture, or the desktop
        // picture in its place, has been set up.
        return;
    }
    if (tag == moreTag) AppLogic::shared().showOpenBackdropImageDialog(*this);
}

// Creates the panel on first use and then reuses it. Any open colour dialog is closed first, so
// the panel reappears with the requested colour and position.
void BackdropViewController::openColorPanel(const QString& colorText) {
    closeColorPanel();
    if (!colorDialog) {
        // One panel for the editor: a child of its window, so that hiding the editor closes it.
        QWidget* owner = AppLogic::shared().winMain ? AppLogic::shared().winMain.data()
                                                    : (vPanel ? vPanel->window() : nullptr);
        colorDialog = new QColorDialog(owner);
        colorDialog->setObjectName(QStringLiteral("backdropColorPanel"));
        colorDialog->setWindowTitle(QStringLiteral("Colours"));
        colorDialog->setOption(QColorDialog::NoButtons, true);
        colorDialog->setOption(QColorDialog::ShowAlphaChannel, false);
        colorDialog->setModal(false);
        // This signal fires on each change while the user drags, not just at the end, so its
        // handler runs many times for one pick.
        connect(colorDialog, &QColorDialog::currentColorChanged, this,
                &BackdropViewController::macColorPicked);
    }
    {
        // Without the blocker, presetting the colour would reach macColorPicked and be applied as
        // if the user had picked it.
        const QSignalBlocker quiet(colorDialog);
        colorDialog->setCurrentColor(swatchColor(colorText));
    }
    if (QWidget* win = AppLogic::shared().winMain) {
        const QRect frame = win->frameGeometry();
        // QRect::right() is the last column inside the frame, so the extra 1 steps outside and 10
        // leaves a gap: a window at x = 100 with width 800 puts the panel at 910.
        colorDialog->move(frame.right() + 1 + 10, frame.top() + 73);
    }
    colorDialog->show();
    colorDialog->raise();
    colorDialog->activateWindow();
}

void BackdropViewController::closeColorPanel() {
    if (colorDialog) colorDialog->close();
    // Also closes any other colour dialogs below the main window, not just the one kept here.
    if (QWidget* win = AppLogic::shared().winMain)
        for (QColorDialog* other : win->findChildren<QColorDialog*>())
            other->close();
}

// Applies a live pick to the solid colour or to one end of the gradient, as macPickerType says,
// and moves the selection to the matching custom swatch.
void BackdropViewController::macColorPicked(const QColor& color) {
    if (!color.isValid()) return;
    const QString text = ColorMagic::cg2hex(color.toRgb());
    if (macPickerType == QLatin1String("solid")) {
        applyCustomColor(text);
        selectSwatch(QStringLiteral("solids"), std::nullopt, customColorSwatch);
        Telemetry::shared().eventRep(QStringLiteral("backdrop:pickColor"));
    } else if (macPickerType == QLatin1String("gradFrom") || macPickerType == QLatin1String("gradTo")) {
        // The setting must be written before applyCustomGradient runs, because that reads both
        // ends from the settings and takes no colour as an argument.
        const bool from = macPickerType == QLatin1String("gradFrom");
        if (from)
            Settings::shared().setCustomGradFrom(text);
        else
            Settings::shared().setCustomGradTo(text);
        applyCustomGradient();
        selectSwatch(QStringLiteral("gradients"), std::nullopt, customGradSwatch);
        Telemetry::shared().eventRep(from ? QStringLiteral("backdrop:pickGradFrom")
                                          : QStringLiteral("backdrop:pickGradTo"));
    } else {
        // An unknown picker type changes nothing, so it leaves before the undo save below.
        return;
    }
    // Debounced because picks arrive in quick succession during a drag, and each would otherwise
    // add its own undo step.
    Undo::shared().scheduleDebouncedSave();
}

// Switches the backdrop to a flat custom colour and brings the swatch, the settings and the
// template row into line with it.
void BackdropViewController::applyCustomColor(const QString& colorText) {
    if (customColorSwatch) {
        customColorSwatch->backgroundColor = swatchColor(colorText);
        customColorSwatch->repaint();
    }
    Backdrop& b = Backdrop::shared();
    b.c.mode = QStringLiteral("flat");
    b.c.name = QStringLiteral("custom-color");
    // Pure white gets no noise, which would show as grey specks. The comparison is case-sensitive,
    // so it relies on upper-case hex text.
    b.c.noise = colorText == QLatin1String("#FFFFFF") ? 0 : 0.06;
    b.c.colors = colorText;
    b.setup(false);
    Settings::shared().setCustomBackdropColor(colorText);
    // The rows are updated as well, so that applying the custom template later starts from this
    // colour.
    for (QVariantMap& row : solidTemplates)
        if (row.value(QStringLiteral("name")).toString().contains(QLatin1String("custom")))
            row.insert(QStringLiteral("colors"), colorText);
}

// Repaints everything that shows the custom pair, using the settings as the source. Unlike
// applyCustomColor it leaves c.mode alone, so a mesh stays a mesh and a gradient stays a gradient.
void BackdropViewController::applyCustomGradient() {
    if (customGradSwatch) {
        customGradSwatch->gradColors = {swatchColor(customFrom()), swatchColor(customTo())};
        customGradSwatch->repaint();
    }
    paintButton(btnGradFrom, customFrom());
    paintButton(btnGradTo, customTo());
    Backdrop& b = Backdrop::shared();
    b.c.name = QStringLiteral("custom-gradient");
    b.c.noise = 0.03;
    // Written before setup, which parses this text to paint the new pattern.
    b.c.colors = customFrom() + QLatin1Char(',') + customTo();
    b.setup(false);
    for (QVariantMap& row : gradTemplates)
        if (row.value(QStringLiteral("name")).toString().contains(QLatin1String("custom")))
            row.insert(QStringLiteral("colors"), b.c.colors);
}

} // namespace glimra
