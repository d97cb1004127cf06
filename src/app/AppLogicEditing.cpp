// Commands that change the screenshot as a whole (uncrop, flatten), turn the selection into an
// object, copy a text with a notice, and the canvas cursor.
#include "app/AppLogic.h"

#include "annotations/ObjectHandlers.h"
#include "backdrop/Backdrop.h"
#include "canvas/CropTool.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/ShotView.h"
#include "canvas/Undo.h"
#include "core/Notifier.h"
#include "core/Telemetry.h"
#include "output/OutputRoad.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cmath>

namespace glimra {

namespace {

// Gives null when the window is gone or is of another class, so callers must test the result.
MainWindowController* editorWindow(const QPointer<QWidget>& window) {
    return qobject_cast<MainWindowController*>(window.data());
}

// Raises the pending value to at least 1 before flushing, so the flush has work to do and a higher
// value set earlier isn't lowered.
void redrawNow() {
    EditorLayers& layers = EditorLayers::shared();
    layers.pendingRedraw = std::max(layers.pendingRedraw, 1);
    layers.flushPendingRedraw();
}

} // namespace

// Brings back the whole loaded image and returns true, or returns false with nothing changed when
// there is no crop to undo or no image. Only the sizes of crop and original are compared, not
// their positions.
bool AppLogic::uncrop() {
    Framer& f = Framer::shared();
    if (f.crop.width == f.original.width && f.crop.height == f.original.height) return false;
    if (!imgSource || imgSource->isNull()) {
        Telemetry::shared().oops(QStringLiteral("uncrop()"), QStringLiteral("No image to uncrop"));
        return false;
    }
    // Copied before f.crop is overwritten, because the object shift and the new selection are both
    // worked out from the old crop.
    const Rect was = f.crop;
    const double W = imgSource->width(), H = imgSource->height();
    imgPrecompiled = imgSource;
    f.crop = Rect(0, 0, W, H);
    f.source = Rect(0, 0, W, H);
    f.updateDestFull();
    // Objects live in shown-image coordinates (y up): the shown part's lower-left corner moves
    // from the origin to where it sits in the full image.
    ObjectHandlers& objects = ObjectHandlers::shared();
    objects.deactivate();
    // The reverse of the shift made by cropToSelection. For a 1000 pixel high image and a crop at
    // row 250 that is 200 high, dy is 1000 - 450 = 550.
    const double dx = was.x1, dy = H - (was.y1 + was.height);
    for (const auto& object : objects.objects)
        object->moveBy(dx, dy);
    EditorLayers::shared().setImage(*imgSource);
    Backdrop& backdrop = Backdrop::shared();
    backdrop.updateCanvasPaddings();
    // A backdrop that grows a large image past this is too heavy to draw and export.
    if (std::round(double(backdrop.canvasPixelCount()) / 100000.0) / 10.0 > 15) backdrop.reset();
    // The former crop becomes the selection, so cropping again straight away gives the same part:
    // with the crop now covering the full image, H - dy - height leads back to was.y1.
    const Rect shown(dx, dy, was.width, was.height);
    CropTool::shared().setSelection(shown);
    f.zoomToRect(false, shown.x1, shown.y1, shown.width, shown.height);
    f.zoomStep(false, f.area.midX(), f.area.midY());
    f.checkConstraints(false);
    redrawNow();
    updateStatusBar();
    Telemetry::shared().event(QStringLiteral("uncrop"));
    // Saved last, once the image, the objects and the selection all have their new values.
    Undo::shared().saveState(QString());
    return true;
}

void AppLogic::rasterize() {
    OutputRoad* road = outputRoad();
    const auto failed = [] {
        Notifier::shared().warn(QStringLiteral("Something went wrong"),
                                QStringLiteral("Not sure what though"));
    };
    if (!road) return failed();
    // Read before the load, since afterwards the objects are no longer there to describe. It is
    // sent only if the load succeeds.
    const QVariantMap data = road->exportEventData();
    std::optional<QImage> flat = road->compileImage();
    if (!flat || flat->isNull()) return failed();
    // A soft load: the window, the file it came from and the capture's facts stay; objects and
    // backdrop are pixels now, and the history starts again from them.
    if (!loadImage(*flat, true)) return failed();
    Telemetry::shared().event(QStringLiteral("rasterize"), data);
}

// The selection and the objects share one coordinate system, so the rectangle is passed on without
// conversion. Without a selection nothing happens and no undo state is saved.
void AppLogic::selectionToRectangle() {
    CropTool& crop = CropTool::shared();
    const std::optional<Rect> sel = crop.currentSelection();
    if (!sel) return;
    ObjectHandlers::shared().addObject(QStringLiteral("ObjRectangle"), *sel);
    crop.resetSelection();
    Undo::shared().saveState(QString());
    redrawNow();
}

// Looks the name up first among the cursors with their own images, then among the system shapes,
// and falls back to the arrow with a telemetry report. While cursorUpdating is false the call has
// no effect, and currentCursor keeps its value too.
void AppLogic::setCursor(const QString& cursor) {
    if (!cursorUpdating) return;
    // Maps a requested name to the key of its image in cursors. Opposite edges and corners share
    // one image, as the resize arrow points both ways: b-resize uses t-resize, and br-resize uses
    // tl-resize.
    static const QHash<QString, QString> tableEntry = {
        {QStringLiteral("t-resize"), QStringLiteral("t-resize")},
        {QStringLiteral("b-resize"), QStringLiteral("t-resize")},
        {QStringLiteral("l-resize"), QStringLiteral("l-resize")},
        {QStringLiteral("r-resize"), QStringLiteral("l-resize")},
        {QStringLiteral("bl-resize"), QStringLiteral("bl-resize")},
        {QStringLiteral("tr-resize"), QStringLiteral("bl-resize")},
        {QStringLiteral("br-resize"), QStringLiteral("tl-resize")},
        {QStringLiteral("tl-resize"), QStringLiteral("tl-resize")},
        {QStringLiteral("point"), QStringLiteral("point")},
        {QStringLiteral("move"), QStringLiteral("move")},
        {QStringLiteral("zoom"), QStringLiteral("zoom")},
        {QStringLiteral("pen"), QStringLiteral("pen")},
    };
    static const QHash<QString, Qt::CursorShape> system = {
        {QStringLiteral("open-hand"), Qt::OpenHandCursor},
        {QStringLiteral("closed-hand"), Qt::ClosedHandCursor},
        {QStringLiteral("crosshair"), Qt::CrossCursor},
        {QStringLiteral("ibeam"), Qt::IBeamCursor},
        {QStringLiteral("default"), Qt::ArrowCursor},
    };
    QString name = cursor;
    std::optional<QCursor> shape;
    if (const auto entry = tableEntry.constFind(name); entry != tableEntry.cend()) {
        // A cursor image that could not be made leaves the pointer as it is.
        if (const auto made = cursors.constFind(*entry); made != cursors.cend()) shape = *made;
    } else if (const auto plain = system.constFind(name); plain != system.cend()) {
        shape = QCursor(*plain);
    } else {
        Telemetry::shared().oops(QStringLiteral("setCursor(cursor:dontRepeat:)"),
                                 QStringLiteral("Passed unrecognized cursor type: ") + name);
        name = QStringLiteral("default");
        shape = QCursor(Qt::ArrowCursor);
    }
    // Stores the name that was asked for, not the image key, so b-resize stays b-resize. This
    // happens even when no image was found, while an unknown name is stored as default.
    currentCursor = name;
    if (!shape) return;
    // The window, its content and the shot view can each be absent, in which case only the name is
    // remembered.
    if (auto* w = editorWindow(winMain); w && w->content && w->content->shotView())
        w->content->shotView()->setCursor(*shape);
}

// Puts the text on the clipboard, hides the editor and shows a notice whose action brings the
// editor back. Empty text returns early, so the clipboard keeps its content and the window stays
// open.
void AppLogic::copyText(const QString& text, const QString& title, const QString& message,
                        const std::optional<QColor>& color) {
    if (text.isEmpty()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    hideMainWindow();
    // The notice can outlive this call, so its action holds a guarded pointer that turns null if
    // the hub is destroyed first.
    const QPointer<AppLogic> self(this);
    Notifier::shared().notify(title, message, color, QStringLiteral("Show Glimra"), std::nullopt, [self] {
        if (self) self->showMainWindow();
    });
}

} // namespace glimra
