// What the editor's key commands need of the hub: the colour readout, the selection commands,
// quit or close, upload, pin and text recognition.
#include "app/AppLogic.h"

#include "annotations/ObjectHandlers.h"
#include "canvas/CropTool.h"
#include "canvas/EditorKeys.h"
#include "canvas/Framer.h"
#include "content/ObjConceal.h"
#include "output/QuitOrClose.h"

#include <cmath>

namespace glimra {

// Covers the selection with a conceal object and returns whether one was added. If none was, the
// selection is kept so that the user can try again. The rectangle is normalized first, as a
// selection can have a negative width or height.
bool AppLogic::blurSelection() {
    CropTool& crop = CropTool::shared();
    const std::optional<Rect> sel = crop.currentSelection();
    if (!sel) return false;
    ProtoObject* o = ObjectHandlers::shared().addObject(QStringLiteral("ObjConceal"), sel->normalized());
    if (!o) return false;
    if (auto* conceal = dynamic_cast<ObjConceal*>(o)) conceal->reconceal();
    crop.setSelection(std::nullopt);
    return true;
}

// Fills the key handler's hub with callbacks. Each one fetches AppLogic::shared() when it runs
// instead of capturing this, so the hub stores no pointer to the instance that installed it.
void AppLogic::installKeyCommands() {
    EditorKeys::Hub& keys = EditorKeys::shared().hub;
    keys.quitOrClose = [](const QString& method) {
        QuitOrClose::Hooks hooks;
        hooks.terminate = [] { AppLogic::shared().terminate(); };
        hooks.hideMainWindow = [] { AppLogic::shared().hideMainWindow(); };
        QuitOrClose::run(hooks, method);
    };
    keys.uploadImage = [] { AppLogic::shared().uploadImage(); };
    keys.pinImage = [] { AppLogic::shared().pinImage(); };
    keys.setRealPixels = [](bool realPixels) { AppLogic::shared().setRealPixels(realPixels); };
    // Reports the colour fields as they stand, without sampling the image again.
    keys.readoutColor = []() -> std::optional<EditorKeys::Hub::Color> {
        const AppLogic& a = AppLogic::shared();
        return EditorKeys::Hub::Color{a.colorDisplayString, a.colorCopyString, a.colorValue};
    };
    // The readout shows the darkest colour while Shift is held over the image, so the copied
    // colour and the shown one stay the same.
    keys.darkestColor = [](double ix, double iy) -> std::optional<EditorKeys::Hub::Color> {
        AppLogic& a = AppLogic::shared();
        // Has to run before the fields are read, as the result is taken from the readout it
        // updates.
        a.identifyColor(true, ix, iy);
        return EditorKeys::Hub::Color{a.colorDisplayString, a.colorCopyString, a.colorValue};
    };
    keys.copyText = [](const QString& text, const QString& title, const QString& message,
                       const QColor& color) { AppLogic::shared().copyText(text, title, message, color); };
    keys.eraseSelection = [] { AppLogic::shared().eraseSelection(); };
    keys.blurSelection = [] { return AppLogic::shared().blurSelection(); };
    keys.selectionToRectangle = [] { AppLogic::shared().selectionToRectangle(); };
    keys.recognizeText = [] { AppLogic::shared().recognizeText(); };
    // Converts the shown image's pixels to points. A ratio of zero or less counts as 1, which
    // avoids a division by zero, and fractions are cut off: 1001 pixels at ratio 2 give 500. With
    // no image the result is an invalid QSize, not a size of zero.
    keys.imageSizeInPoints = [] {
        const AppLogic& a = AppLogic::shared();
        if (!a.imgPrecompiled) return QSize();
        const double dpr = Framer::shared().dpr.get() > 0 ? Framer::shared().dpr.get() : 1.0;
        return QSize(int(a.imgPrecompiled->width() / dpr), int(a.imgPrecompiled->height() / dpr));
    };
    keys.updateStatusBar = [] { AppLogic::shared().updateStatusBar(); };
    // Writes one "key: value" line per entry, in key order because QMap is sorted. The final trim
    // removes the last line break, and an empty map gives an empty string.
    keys.metadataTable = [] {
        QString table;
        const QMap<QString, QString>& m = AppLogic::shared().metadata;
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            table += it.key() + QStringLiteral(": ") + it.value() + QLatin1Char('\n');
        return table.trimmed();
    };
}

} // namespace glimra
