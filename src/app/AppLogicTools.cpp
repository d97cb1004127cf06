// The editor's tools and the title bar: arming a drawing tool, the crop tool, the selection
// mode that switches the title bar, and the info boxes' status.
#include "app/AppLogic.h"

#include "annotations/ObjectHandlers.h"
#include "annotations/ObjectRegistry.h"
#include "backdrop/Backdrop.h"
#include "canvas/CropTool.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/Undo.h"
#include "core/ColorFormats.h"
#include "core/Pixels.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include <QAction>
#include <QCheckBox>

#include <QTimer>

#include <algorithm>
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
    // A held button is a drag in progress: arming a tool now would end it as the wrong object.
    if (Handlers::shared().pressedMouseButtons[0] || !imgSource || CropTool::shared().on() || !e ||
        !e->factory) {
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
    if (mode == currentSelectionMode) return;
    // Every request runs: each run reads the editor's state afresh, so a late one does no harm.
    QTimer::singleShot(mode == QLatin1String("selection") ? selectionStatusDelayMs : otherStatusDelayMs, this,
                       [this] { applySelectionStatus(); });
}

void AppLogic::applySelectionStatus() {
    const ObjectHandlers& objects = ObjectHandlers::shared();
    // An armed tool shows its options before its first object exists.
    QString mode = objects.activeInRange()            ? objects.getActiveType()
                   : !objects.createOnClick.isEmpty() ? objects.createOnClick
                                                      : QStringLiteral("default");
    if (CropTool::shared().on()) mode = QStringLiteral("selection");
    updateStatusBar();
    // An object's mode is pushed on every run: the option bar shows its current properties.
    if (mode == currentSelectionMode && !mode.contains(QLatin1String("Obj"))) return;
    currentSelectionMode = mode;
    if (auto* w = editor(winMain)) w->setSelectionMode(mode);
}

void AppLogic::updateStatusBar() {
    const Framer& f = Framer::shared();
    const bool px = Settings::shared().realPixels();
    const double s = px ? 1.0 : (f.dpr.get() > 0 ? f.dpr.get() : 1.0);
    CropTool& crop = CropTool::shared();
    QString size, caption;
    if (miInsert) miInsert->setEnabled(!crop.on());
    if (crop.on()) {
        size = crop.sizeText();
        caption = QStringLiteral("Selection size");
    } else {
        // The whole canvas: the image grown by the backdrop's paddings.
        const Rect canvas = imgPrecompiled ? Backdrop::shared().fullCanvasRect() : Rect(0, 0, 0, 0);
        size = QStringLiteral("%1\u00D7%2\u200A%3")
                   .arg(std::ceil(canvas.width / s))
                   .arg(std::ceil(canvas.height / s))
                   .arg(px ? u"px" : u"pt");
        caption = QStringLiteral("Image size");
    }
    if (auto* w = editor(winMain))
        w->updateInfoBoxes(int(std::trunc(f.zoom.get() * 100)), size, caption, colorDisplayString,
                           colorValue);
}

void AppLogic::updateColorStrings() {
    const auto byte = [](double v) { return int(std::round(std::clamp(v, 0.0, 1.0) * 255)); };
    const QColor c = colorValue.toRgb();
    const auto [display, copy] = formatColor(byte(c.redF()), byte(c.greenF()), byte(c.blueF()));
    colorDisplayString = display;
    colorCopyString = copy;
    updateStatusBar();
}

void AppLogic::identifyColor(bool darkest, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    timerStart(QStringLiteral("Identify Color"));
    PixelCopy copy; // shares the buffer: no pixels are copied
    {
        std::scoped_lock lock(lockImageData);
        copy.pixels = pixels;
        copy.bytesPerRow = bytesPerRow;
    }
    if (copy.bytesPerRow >= 4) {
        copy.width = copy.bytesPerRow / 4;
        copy.height = int(copy.pixels.size() / copy.bytesPerRow);
    }
    const Rect& c = Framer::shared().crop;
    copy.crop = QRectF(c.x1, c.y1, c.width, c.height);
    copy.dpr = Framer::shared().dpr.get();
    const SampledColor sample =
        darkest ? avgColorFast(copy, QRectF(x - 10, y - 10, 20, 20), QStringLiteral("darkest"))
                : pixelColorAt(copy, QPointF(x, y));
    const auto [display, copyText] = formatColor(sample.r, sample.g, sample.b);
    colorDisplayString = display;
    colorCopyString = copyText;
    colorValue = sample.color;
    updateStatusBar();
    timeAssert(QStringLiteral("Identify Color"), identifyColorLimitMs);
}

void AppLogic::setRealPixels(bool realPixels) {
    Settings::shared().setRealPixels(realPixels);
    CropTool& crop = CropTool::shared();
    if (crop.on()) crop.snapSelection();
    updateStatusBar();
    syncRealPixelsSwitch();
    EditorLayers::shared().pendingRedraw = std::max(EditorLayers::shared().pendingRedraw, 1);
    EditorLayers::shared().flushPendingRedraw();
}

void AppLogic::syncRealPixelsSwitch() {
    auto* w = editor(winMain);
    if (w && w->content && w->content->swPixelsPoints)
        w->content->swPixelsPoints->setChecked(!Settings::shared().realPixels());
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
