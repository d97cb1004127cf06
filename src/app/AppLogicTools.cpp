// The editor's tools and the title bar: arming a drawing tool, the crop tool, the selection
// mode that switches the title bar, and the info boxes' status.
#include "app/AppLogic.h"

#include "annotations/ObjectHandlers.h"
#include "annotations/ObjectRegistry.h"
#include "canvas/CropTool.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Undo.h"
#include "core/ColorFormats.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/MainWindowController.h"

#include <QTimer>

#include <cmath>

namespace glimra {

namespace {
MainWindowController* editor(const QPointer<QWidget>& window) {
    return qobject_cast<MainWindowController*>(window.data());
}
} // namespace

void AppLogic::chooseDrawingTool(const QString& type, const QString& method) {
    ObjectHandlers& objects = ObjectHandlers::shared();
    objects.deactivate();
    const ObjectRegistry::Entry* e = ObjectRegistry::find(type);
    if (!imgSource || CropTool::shared().on() || !e || !e->factory) {
        // Nothing armed: the toolbar must not show the tool as chosen.
        if (!CropTool::shared().on()) selectCropTool();
        return;
    }
    objects.createOnClick = type;
    Telemetry::shared().setPreset(QStringLiteral("draw"), {{QStringLiteral("method"), method}});
    if (auto* w = editor(winMain)) {
        QString item = type;
        item.remove(QStringLiteral("Obj"));
        item = item.toLower();
        if (item == QLatin1String("conceal")) item = QStringLiteral("blur");
        w->toolbarInstruments->selectItem(item);
    }
    // The option bar shows the tool's options before its first object exists.
    selectionStatusChanged(type);
    EditorLayers::shared().pendingRedraw = std::max(EditorLayers::shared().pendingRedraw, 1);
}

void AppLogic::selectCropTool() {
    ObjectHandlers::shared().createOnClick.clear();
    if (auto* w = editor(winMain)) w->toolbarInstruments->selectItem(QStringLiteral("crop"));
}

void AppLogic::selectionStatusChanged(const QString& mode) {
    pendingSelectionMode = mode;
    if (!tmrSelectionStatusChange) {
        tmrSelectionStatusChange = std::make_unique<QTimer>();
        tmrSelectionStatusChange->setSingleShot(true);
        connect(tmrSelectionStatusChange.get(), &QTimer::timeout, this, [this] {
            updateStatusBar();
            if (pendingSelectionMode == currentSelectionMode) return;
            currentSelectionMode = pendingSelectionMode;
            if (auto* w = editor(winMain)) w->setSelectionMode(currentSelectionMode);
        });
    }
    tmrSelectionStatusChange->start(selectionStatusDelayMs);
}

void AppLogic::updateStatusBar() {
    auto* w = editor(winMain);
    if (!w) return;
    const Framer& f = Framer::shared();
    const double d = f.dpr.get() > 0 ? f.dpr.get() : 1.0;
    CropTool& crop = CropTool::shared();
    QString size, caption;
    if (crop.on()) {
        size = crop.sizeText();
        caption = QStringLiteral("Selection size");
    } else {
        const bool px = Settings::shared().realPixels();
        const double width = imgPrecompiled ? imgPrecompiled->width() : 0;
        const double height = imgPrecompiled ? imgPrecompiled->height() : 0;
        size = QStringLiteral("%1\u00D7%2\u200A%3")
                   .arg(std::ceil(width / (px ? 1 : d)))
                   .arg(std::ceil(height / (px ? 1 : d)))
                   .arg(px ? u"px" : u"pt");
        caption = QStringLiteral("Image size");
    }
    w->updateInfoBoxes(int(f.zoom.get() * 100), size, caption, colorDisplayString, colorValue);
}

void AppLogic::updateColorStrings() {
    const QColor c = colorValue.toRgb();
    const auto [display, copy] = formatColor(c.red(), c.green(), c.blue());
    colorDisplayString = display;
    colorCopyString = copy;
    updateStatusBar();
}

void AppLogic::identifyColor(bool, double x, double y) {
    const Rect& c = Framer::shared().crop;
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x >= c.width || y >= c.height) return;
    const int col = int(c.x1) + int(std::floor(x));
    const int row = int(c.y1) + int(c.height) - 1 - int(std::floor(y));
    int r = 0, g = 0, b = 0;
    {
        std::scoped_lock lock(lockImageData);
        const int width = bytesPerRow / 4;
        if (col < 0 || row < 0 || col >= width || qsizetype(row + 1) * bytesPerRow > pixels.size()) return;
        const auto* px =
            reinterpret_cast<const uchar*>(pixels.constData()) + qsizetype(row) * bytesPerRow + col * 4;
        b = px[0];
        g = px[1];
        r = px[2];
    }
    colorValue = convertColorSpaces(r, g, b).color;
    updateColorStrings();
}

void AppLogic::setRealPixels(bool realPixels) {
    Settings::shared().setRealPixels(realPixels);
    CropTool& crop = CropTool::shared();
    if (crop.on()) crop.snapSelection();
    EditorLayers::shared().pendingRedraw = std::max(EditorLayers::shared().pendingRedraw, 1);
    EditorLayers::shared().flushPendingRedraw();
    updateStatusBar();
}

void AppLogic::eraseSelection() {
    CropTool& crop = CropTool::shared();
    const std::optional<Rect> sel = crop.currentSelection();
    if (!sel) return;
    ProtoObject* o = ObjectHandlers::shared().addObject(QStringLiteral("ObjConceal"), sel->normalized());
    if (!o) return;
    o->setProperty(QStringLiteral("concealType"), QStringLiteral("erase"));
    crop.resetSelection();
    Undo::shared().saveState(QString());
    EditorLayers::shared().pendingRedraw = std::max(EditorLayers::shared().pendingRedraw, 1);
}

} // namespace glimra
