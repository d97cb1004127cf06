/*
 * Carries a colour choice from the launching button to a callback. show stores the callback,
 * launcher and consumer, then opens the popover or, when direct, the colour dialog. A swatch click
 * ends in onClick, which hides the popover and reports the colour; the dialog stays open and
 * reports changes as they happen through macColorPicked, which also saves the custom colour. Both
 * paths use the callback and launcher of the latest show.
 */
#include "ui/ColorPicker.h"

#include "core/ColorFormats.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/CtrlColorButton.h"

#include <QColorDialog>
#include <QFrame>
#include <QPushButton>
#include <QScreen>

#include <cmath>

namespace glimra {

namespace {
QColor swatchColor(const QString& hex) {
    const QColor c = colorFromHex(hex, 1.0);
    return c.isValid() ? c : QColor::fromRgbF(0.96f, 0.28f, 0.14f);
}
} // namespace

const QStringList& ColorPicker::builtInPalette() {
    static const QStringList palette{QStringLiteral("#00A490"), QStringLiteral("#00AFEE"),
                                     QStringLiteral("#1C2B41"), QStringLiteral("#F7F4E7"),
                                     QStringLiteral("#F44723"), QStringLiteral("#7758EF"),
                                     QStringLiteral("#FFDC2C"), QStringLiteral("#FA3C63")};
    return palette;
}

// The popover doubles as its own content widget: controller is initialised from popover, which
// works because popover is declared before it.
ColorPicker::ColorPicker()
    : popover(new QFrame(nullptr, Qt::Popup)), controller(popover), colors(builtInPalette()) {
    popover->setObjectName(QStringLiteral("colorPicker"));
    popover->setFrameShape(QFrame::StyledPanel);
    buildSwatches();
}

ColorPicker::~ColorPicker() {
    // The popover has no parent to delete it; the swatches and the Custom button are its children
    // and go with it.
    delete popover;
}

void ColorPicker::buildSwatches() {
    // Eight colours make two rows: 2 * 24 for the tiles, 8 between them and 52 for the margins and
    // the Custom button, 108 in all. Swatch 0 then gets its top at 108 - 42 - 24 = 42 and swatch
    // 4, one row up, at 10.
    const int rows = int(std::ceil(colors.size() * 0.25));
    const int height = rows * 24 + (rows * 8 - 8) + 20 + 22 + 10;
    popover->setFixedSize(140, height);
    for (int i = 0; i < colors.size(); ++i) {
        auto* b = new CtrlColorButton(controller);
        b->setObjectName(QStringLiteral("swatch%1").arg(i));
        b->togglable = true;
        b->setFixedSize(swatchSize, swatchSize);
        // Rows from the bottom up, the first just above the "Custom" button.
        const int yUp = (i / 4) * 32 + 42;
        b->move((i % 4) * 32 + 10, height - yUp - swatchSize);
        b->backgroundColor = swatchColor(colors[i]);
        QObject::connect(b, &QAbstractButton::clicked, b, [this, b] { onClick(b); });
        swatches.push_back(b);
    }
    customButton = new QPushButton(QStringLiteral("Custom"), controller);
    customButton->setObjectName(QStringLiteral("btnCustom"));
    customButton->setGeometry(3, height - 8 - 22, 134, 22);
    QObject::connect(customButton, &QPushButton::clicked, customButton, [this] { onCustomButtonClick(); });
}

void ColorPicker::setColors(const QStringList& given, const QString& consumer) {
    colorConsumer = consumer;
    Settings& s = Settings::shared();
    // Extra entries are ignored and missing ones leave their swatches as they were. The stored
    // custom colour replaces the fourth entry, so a list shorter than four does not load it.
    for (int i = 0; i < given.size() && i < int(swatches.size()); ++i) {
        QString hex = given[i];
        if (i == 3)
            hex = consumer == QLatin1String("ObjHighlighter")
                      ? s.getString(QStringLiteral("customHighlighterColor"), QStringLiteral("#FFDAEF"))
                      : s.getString(QStringLiteral("customDrawingColor"), QStringLiteral("#F6F4E7"));
        swatches[std::size_t(i)]->backgroundColor = swatchColor(hex);
        swatches[std::size_t(i)]->repaint();
    }
}

void ColorPicker::show(CtrlColorButton* button, const QString& consumer, bool direct,
                       std::function<void(const QColor&)> done) {
    callback = std::move(done);
    launcher = button;
    colorConsumer = consumer;
    if (direct) {
        onCustomButtonClick();
        return;
    }
    for (CtrlColorButton* s : swatches) {
        s->on = button && s->backgroundColor == button->backgroundColor;
        s->repaint();
    }
    if (button) {
        QPoint at =
            button->mapToGlobal(QPoint(button->width() / 2 - popover->width() / 2, button->height() + 4));
        if (QScreen* screen = button->screen()) {
            const QRect avail = screen->availableGeometry();
            at.setX(std::clamp(at.x(), avail.left(), avail.right() - popover->width()));
            // With an available area ending at y 1079, a button at y 1000 and 24 high puts the
            // popover at 1028; 1028 + 108 passes 1079, so it goes above, at 1000 - 108 - 4 = 888.
            if (at.y() + popover->height() > avail.bottom())
                at.setY(button->mapToGlobal(QPoint(0, 0)).y() - popover->height() - 4);
        }
        popover->move(at);
    }
    popover->show();
    popover->activateWindow();
}

void ColorPicker::onClick(CtrlColorButton* sender) {
    // The launcher may be null, or deleted since show, which also leaves the QPointer null; the
    // swatch's own colour is then reported.
    if (launcher) {
        launcher->backgroundColor = sender->backgroundColor;
        launcher->repaint();
    }
    popover->hide();
    if (callback) callback(launcher ? launcher->backgroundColor : sender->backgroundColor);
}

void ColorPicker::onCustomButtonClick() {
    popover->hide();
    Telemetry::shared().event(QStringLiteral("customColor"), {{QStringLiteral("object"), colorConsumer}});
    openColorPanel();
}

void ColorPicker::openColorPanel() {
    QWidget* window = editorWindow ? editorWindow() : (launcher ? launcher->window() : nullptr);
    // Built once and reused while it exists, so its parent is settled here; later calls use window
    // only for placing it.
    if (!macColorPanel) {
        // A child of the editor window, so hiding the editor closes it too.
        macColorPanel = new QColorDialog(window);
        macColorPanel->setObjectName(QStringLiteral("macColorPanel"));
        macColorPanel->setWindowFlag(Qt::Tool);
        macColorPanel->setOptions(QColorDialog::NoButtons);
        macColorPanel->setModal(false);
        QObject::connect(macColorPanel, &QColorDialog::currentColorChanged, macColorPanel,
                         [this](const QColor& c) { macColorPicked(c); });
    }
    if (launcher) {
        // Without the blocker, setting the start colour would come back through macColorPicked and
        // be saved as the custom colour without the user picking it.
        const QSignalBlocker quiet(macColorPanel);
        macColorPanel->setCurrentColor(launcher->backgroundColor);
    }
    if (window) {
        const QSize size = macColorPanel->isVisible() ? macColorPanel->size() : macColorPanel->sizeHint();
        const QRect w = window->frameGeometry();
        macColorPanel->move(w.right() - size.width() - 10, w.top() + 115);
    }
    macColorPanel->show();
    macColorPanel->raise();
    macColorPanel->activateWindow();
}

void ColorPicker::macColorPicked(const QColor& color) {
    if (!callback) return;
    if (launcher) {
        launcher->backgroundColor = color;
        launcher->repaint();
    }
    const QColor rgb = color.toRgb();
    if (!rgb.isValid()) return;
    const QString hex = hexString(rgb);
    Settings& s = Settings::shared();
    if (colorConsumer == QLatin1String("ObjHighlighter"))
        s.setCustomHighlighterColor(hex);
    else
        s.setCustomDrawingColor(hex);
    callback(rgb);
}

} // namespace glimra
