/*
 * Cuts the shown picture down to a part of the loaded one, and can turn a selection into two
 * rulers. A crop starts as a selection in shown-image coordinates, is converted to rows of the
 * loaded image and is then cut from that image, so imgSource keeps its pixels and only
 * imgPrecompiled changes. Framer's crop and source rectangles have to change along with the
 * picture, because the next conversion reads both.
 */
#include "app/AppLogic.h"

#include "annotations/ObjectHandlers.h"
#include "backdrop/Backdrop.h"
#include "canvas/CropTool.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Undo.h"
#include "content/ObjRuler.h"
#include "core/Settings.h"
#include "core/Telemetry.h"

#include <QRect>

#include <cmath>

namespace glimra {

bool AppLogic::cropAbsolute(const Rect& absolute) {
    const auto fail = [] {
        Telemetry::shared().oops(QStringLiteral("cropAbsolute(absolute:)"), QStringLiteral("Crop failed"));
        return false;
    };
    // Finiteness is tested before the rounding below, since lround has no defined result for NaN
    // or infinity.
    if (!imgSource || imgSource->isNull() || !absolute.isFinite()) return fail();
    const Rect a = absolute.normalized();
    // Position and size are rounded separately, then clipped to the image: in an 800 pixel wide
    // image, x 700 with width 200 leaves a cut 100 wide. A rectangle wholly outside, or one that
    // rounds to no width, ends as a failure.
    const QRect cut = QRect(int(std::lround(a.x1)), int(std::lround(a.y1)), int(std::lround(a.width)),
                            int(std::lround(a.height)))
                          .intersected(imgSource->rect());
    if (cut.isEmpty()) return fail();
    QImage shown = imgSource->copy(cut);
    shown.setDevicePixelRatio(imgSource->devicePixelRatio());
    imgPrecompiled = shown;
    Framer& f = Framer::shared();
    // crop says where the cut lies in the loaded image, while source is the same size counted from
    // its own corner.
    f.crop = Rect(cut.x(), cut.y(), cut.width(), cut.height());
    f.source = Rect(0, 0, cut.width(), cut.height());
    f.updateDestFull();
    Backdrop::shared().updateCanvasPaddings();
    EditorLayers::shared().setImage(shown);
    fitZoom(false);
    EditorLayers::shared().pendingRedraw = 1;
    // Cropping and undoing a crop change the image size and the zoom the title bar shows.
    updateStatusBar();
    return true;
}

void AppLogic::cropToSelection(bool dontRepaint) {
    CropTool& tool = CropTool::shared();
    const std::optional<Rect> sel = tool.currentSelection();
    if (!sel) return;
    // With crop.y1 100, source height 400 and a selection at y 50 that is 200 high, the top row is
    // 100 + 400 - 50 - 200 = 250.
    Framer& f = Framer::shared();
    // The selection counts y up from the shown image's bottom edge; the crop counts rows from
    // the loaded image's top.
    const Rect absolute(f.crop.x1 + sel->x1, f.crop.y1 + f.source.height - sel->y1 - sel->height, sel->width,
                        sel->height);
    // On failure the objects and the selection stay as they were.
    if (!cropAbsolute(absolute)) return;
    // The objects stay on the same pixels: the new image starts at the selection's corner.
    for (const auto& object : ObjectHandlers::shared().objects)
        object->moveBy(-sel->x1, -sel->y1);
    Backdrop::shared().updateCanvasPaddings();
    tool.setSelection(std::nullopt);
    Telemetry::shared().event(QStringLiteral("crop"), {{QStringLiteral("width"), sel->width},
                                                       {QStringLiteral("height"), sel->height}});
    Undo::shared().saveState(QString());
    // When the repaint is skipped, the redraw requested by cropAbsolute stays pending for a later
    // flush.
    if (!dontRepaint) EditorLayers::shared().flushPendingRedraw();
}

void AppLogic::imprintSelectionSize() {
    CropTool& tool = CropTool::shared();
    const std::optional<Rect> sel = tool.currentSelection();
    if (!sel) return;
    ObjectHandlers& oh = ObjectHandlers::shared();
    Settings& settings = Settings::shared();
    const double d = Framer::shared().dpr.get();
    // The width may be negative, so the edges come from the minimum and the absolute size.
    const double L = sel->minX(), B = sel->minY(), R = L + std::abs(sel->width);
    const double unit = settings.realPixels() ? 1 : d;
    const struct {
        Rect rect;
        bool vertical;
        double tdist;
    } rulers[] = {
        {Rect(R + 3 * d, B, d, std::abs(sel->height)), true, 12},
        {Rect(L, B - 4 * d, std::abs(sel->width), d), false, -20},
    };
    for (const auto& r : rulers) {
        auto* o = dynamic_cast<ObjRuler*>(oh.addObject(QStringLiteral("ObjRuler"), r.rect));
        if (!o) continue;
        o->dpr = unit;
        o->setVertical(r.vertical);
        o->tperc = 0.5;
        o->tdist = r.tdist;
        o->flipIfNeeded = true;
    }
    tool.setSelection(std::nullopt);
    oh.deactivate();
    Telemetry::shared().event(QStringLiteral("draw"),
                              {{QStringLiteral("object"), QStringLiteral("ObjRuler")},
                               {QStringLiteral("color"), settings.defaultColor()},
                               {QStringLiteral("method"), QStringLiteral("imprintSelectionSize")}});
    EditorLayers::shared().pendingRedraw = 1;
}

} // namespace glimra
