// The backdrop's layout, its painters and its commands.
#include "backdrop/Backdrop.h"

#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "backdrop/BgHelper.h"
#include "canvas/CropTool.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "core/ColorFormats.h"
#include "core/SmartAdjust.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "platform/layers/LayerAnimation.h"
#include "platform/layers/LayerRenderer.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {

// Hue, saturation and brightness, each from 0 to 1.
struct Hsb {
    double h = 0, s = 0, b = 0;
};

Hsb hsbOf(const QColor& color) {
    float h = 0, s = 0, v = 0, a = 0;
    color.toHsv().getHsvF(&h, &s, &v, &a);
    // Qt reports a hue of -1 for greys, so it is turned into 0 to keep later arithmetic in range.
    return {h < 0 ? 0.0 : double(h), double(s), double(v)};
}

// The inputs are clamped because QColor returns an invalid colour for components outside 0 to 1.
QColor fromHsb(double h, double s, double b) {
    return QColor::fromHsvF(float(std::clamp(h, 0.0, 1.0)), float(std::clamp(s, 0.0, 1.0)),
                            float(std::clamp(b, 0.0, 1.0)), 1.0f)
        .toRgb();
}

// Reads a point from the first two numbers in the text. Fewer than two give the fallback, and
// further numbers are ignored.
QPointF pointOf(const QString& text, QPointF fallback) {
    const std::vector<double> n = Backdrop::stopList(text);
    return n.size() < 2 ? fallback : QPointF(n[0], n[1]);
}

} // namespace

// ---- Layout -----------------------------------------------------------------------------------

void Backdrop::layoutLayers() {
    if (c.isOn != 1) {
        lbackdrop->setHidden(true);
        return;
    }
    // With no padding, ratio or minimum width there is no backdrop area to show, even though the
    // backdrop is on.
    lbackdrop->setHidden(c.padding == 0 && c.ratio == 0 && c.minWidth == 0);
    const Framer& f = Framer::shared();
    const double dpr = f.dpr.get(), zoom = f.zoom.get();
    // The configured padding is multiplied by dpr to match the pixel units used below; setup
    // passes the same product.
    setPaddings(c.ratio, c.padding * dpr);
    const Rect canvas = fullCanvasRect();
    const double w = canvas.width, h = canvas.height;
    lbackdrop->setTransform(EditorLayers::canvasTransform(f));
    lbackdrop->setAnchorPoint(QPointF(0, 0));
    lbackdrop->setBounds(QRectF(0, 0, w, h));
    // The layer starts outside the screenshot by the left and bottom paddings, converted from
    // pixels to view units. With 100 pixels of padding, zoom 1 and dpr 2, x is -50.
    lbackdrop->setPosition(QPointF(-(padBL + padCL) * zoom / dpr, -(padBB + padCB) * zoom / dpr));
    lbackdrop->setMasksToBounds(true);
    // Capped at half of each side, so a large radius on a small canvas gives a rounded end at
    // most.
    lbackdrop->setCornerRadius(std::min({outerRadiusPx(), w / 2, h / 2}));
    lbackdrop->setBackgroundColor(QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1));
    // Must follow setBounds, since the picture is cropped to the aspect of the bounds.
    applyPictureToLayer();
    layoutShadows();
    lnoise->setFrame(lbackdrop->bounds());
    lnoise->setOpacity(std::isfinite(c.noise) ? c.noise : 0);
    lgradient->setFrame(lbackdrop->bounds());
}

// Builds the shadow from a stack of layers whose drop and softness grow from first to last. From
// 10 megapixels on, one layer stands in for the stack, and above 20, or on a transparent canvas,
// there is no shadow.
void Backdrop::layoutShadows() {
    const Rect& src = Framer::shared().source;
    const double width = src.width, height = src.height;
    const double s = std::isfinite(c.shadowIntensity) ? std::clamp(c.shadowIntensity, 0.0, 1.0) : 0.0;
    const double mp = megapixels(canvasPixelCount());
    const QColor canvasColor = bestCanvasColor();
    // A strength of zero here hides the whole stack in the loop below and also skips the
    // single-shadow branch.
    const double e = canvasColor.alpha() == 0 || mp > 20 ? 0.0 : s;
    // The drop is tied to the bottom padding so that it stays in proportion to the room available:
    // 50 pixels of padding give a depth of 40, and from 100 upwards the cap of 80 holds.
    const double depth = std::min({0.8 * padBB, 80.0, 2 * height});
    lshadowMask->setFrame(lbackdrop->bounds());
    lshadowGroup->setFrame(lbackdrop->bounds());
    // As e is at most 1, q stays above 3.9, so the division by q - 1 in the loop cannot hit zero.
    const double a = 2 * depth * e, r0 = 5 * e + 2, q = 4 / (e + 0.001);
    const double inner = innerRadiusPx();
    const int n = int(lshadows.size());
    for (int i = 1; i <= n; ++i) {
        Layer& l = *lshadows[std::size_t(i - 1)];
        if (mp >= 10 || e <= 0) {
            l.setHidden(true);
            continue;
        }
        l.setHidden(false);
        // t rises exponentially and reaches exactly 1 at the last layer. With e at 1, q is about
        // 4, so layer 2 of 4 gets (2 - 1) / 3, about 0.33, rather than 0.5.
        const double t = (std::pow(q, double(i) / n) - 1) / (q - 1);
        // The bracket is 0.6 at half strength and 0 at strengths 0 and 1, so the deeper layers are
        // narrowed most in the middle of the range and not at all at full strength.
        const double k = std::round(a * (-2.4 * (e - 0.5) * (e - 0.5) + 0.6) * t * t);
        // The frame sits one pixel inside the picture's padded box on each side, and k narrows it
        // further. The floor at zero covers pictures narrower than that inset.
        const double w = std::max(0.0, width + padCL + padCR - 2 - 2 * k);
        const double h = std::max(0.0, height + padCB + padCT - 2);
        l.setFrame(QRectF(padBL + 1 + k, padBB + 1, w, h));
        l.setCornerRadius(std::min({inner, w / 2, h / 2}));
        // Frames here are placed from the bottom padding, so y grows upwards and a negative offset
        // drops the shadow below the picture.
        l.setShadowOffset(QPointF(0, -0.7 * a * t));
        l.setShadowRadius(r0 + std::round(0.5 * a * t));
        // Layers with a small t are the most opaque. At t = 1 the square root vanishes and 0.75 of
        // the target opacity is left.
        l.setShadowOpacity(shadowTargetOpacity * 1.5 * (e * std::sqrt(1 - t) + 0.5));
    }
    if (mp >= 10 && e > 0 && n > 0) {
        // Large canvases get one cheap shadow instead of the stack.
        Layer& l = *lshadows.front();
        // The loop has just hidden every layer, so the first must be shown again and given all its
        // values here.
        l.setHidden(false);
        l.setShadowOffset(QPointF(0, 3 - e * a / 3));
        l.setShadowRadius(r0 + std::round((0.5 * e + 0.5) * a * 0.5));
        l.setShadowOpacity(0.8 * e + 0.2);
        l.setCornerRadius(inner);
        l.setFrame(QRectF(padBL + 1, padBB + 1, std::max(0.0, width + padCL + padCR - 2),
                          std::max(0.0, height + padCB + padCT - 2)));
    }
}

// Raising the counter also cancels a blur still in progress, so its result cannot replace this
// picture.
void Backdrop::setPicture(const QImage& image) {
    ++pictureGeneration;
    pictureImage = image;
    pictureKey = image.isNull() ? 0 : image.cacheKey();
    // An empty cut matches no real one, so applyPictureToLayer cannot take its early exit and the
    // new picture reaches the layer.
    pictureCut = QRect();
    applyPictureToLayer();
}

void Backdrop::applyPictureToLayer() {
    if (pictureImage.isNull()) {
        lbackdrop->setContents(QImage());
        pictureCut = QRect();
        return;
    }
    // The picture fills the canvas keeping its shape: the middle part of the canvas's aspect.
    const QRectF b = lbackdrop->bounds();
    const double iw = pictureImage.width(), ih = pictureImage.height();
    QRect cut = pictureImage.rect();
    // Before the layer has a size there is no aspect to match, and the whole picture is used.
    if (b.width() > 0 && b.height() > 0) {
        const double aspect = b.width() / b.height();
        if (iw / ih > aspect) {
            // A picture wider than the canvas loses its sides equally: 1920x1080 on a square
            // canvas keeps a width of 1080, starting at x = 420. The other branch does the same
            // with top and bottom.
            const int w = std::max(1, int(std::lround(ih * aspect)));
            cut = QRect(int((iw - w) / 2), 0, w, int(ih));
        } else {
            const int h = std::max(1, int(std::lround(iw / aspect)));
            cut = QRect(0, int((ih - h) / 2), int(iw), h);
        }
    }
    // Layout runs often, so the copy and the new layer contents are skipped while both the picture
    // and its cut are unchanged.
    if (cut == pictureCut && pictureKey == pictureImage.cacheKey()) return;
    pictureCut = cut;
    pictureKey = pictureImage.cacheKey();
    lbackdrop->setContents(cut == pictureImage.rect() ? pictureImage : pictureImage.copy(cut));
}

// ---- Rendering --------------------------------------------------------------------------------

QColor Backdrop::shadowColorFor(const QColor& darkest) {
    // Without a valid colour to tint from, the shadow is plain black.
    if (!darkest.isValid()) return QColor::fromRgbF(0, 0, 0, 1);
    const Hsb d = hsbOf(darkest);
    // Saturation is pushed up strongly, 0.5 becoming about 0.97, while brightness drops to a
    // quarter. Greys keep a saturation of 0, as their hue of 0 would otherwise tint the shadow
    // red.
    const double s = d.s == 0 ? 0 : 1 - 0.5 * std::pow(1 - d.s, 4);
    return fromHsb(d.h, s, d.b * 0.25);
}

// Applies the whole configuration and turns the backdrop on. A light call leaves the painted
// pattern alone and refreshes only the paddings, derived colours, shadows, saved configuration and
// display.
void Backdrop::setup(bool light) {
    TransactionScope tx;
    c.isOn = 1;
    updateCanvasPaddings();
    setPaddings(c.ratio, c.padding * Framer::shared().dpr.get());
    std::vector<QColor> colors = colorList(c.colors);
    // The painters and setupFlat's use of the first colour rely on this list not being empty.
    if (colors.empty()) colors.push_back(colorFromHex(QStringLiteral("#202020"), 1));
    std::vector<double> stops = stopList(c.stops);
    if (c.mode == QLatin1String("wallpaper"))
        Telemetry::shared().oops(QStringLiteral("setup(light:)"),
                                 QStringLiteral("MODE SHOULD NEVER BE WALLPAPER NOW!"));

    if (!light) {
        // Compared before currentBgMode is updated below. Flat, mesh and gradient are repainted on
        // each full call, while a picture is prepared only on entering its mode.
        const bool changed = currentBgMode != c.mode;
        if (c.mode == QLatin1String("flat")) setupFlat(colors.front());
        if (c.mode == QLatin1String("mesh")) setupMesh(colors, stops);
        if (c.mode == QLatin1String("gradient"))
            setupGradient(colors, stops, c.gradType, c.gradStart, c.gradEnd);
        if (c.mode == QLatin1String("wallpaper") && changed) setupWallpaper();
        if (c.mode == QLatin1String("image") && changed) {
            setupImage();
            // setupImage replaces c.colors and clears c.stops, so the local lists must be read
            // again before the base and darkest colours are worked out.
            colors = colorList(c.colors);
            if (colors.empty()) colors.push_back(colorFromHex(QStringLiteral("#202020"), 1));
            stops = stopList(c.stops);
        }
    }
    currentBgMode = c.mode;
    baseColor = BgHelper::middleColor(colors, stops);
    darkestColor = BgHelper::darkestColor(colors);
    const double lightness = BgHelper::oklab(baseColor)[0];
    // Darker backdrops get a stronger shadow: lightness 0 gives 0.36, 0.5 gives 0.216 and 1 gives
    // 0.072.
    shadowTargetOpacity = ((1 - lightness) * 0.8 + 0.2) * 0.36;
    const QColor shadow = shadowColorFor(darkestColor);
    for (const auto& l : lshadows) {
        l->setShadowOpacity(double(float(shadowTargetOpacity)));
        l->setShadowColor(shadow);
    }
    saveConfig();
    if (const LayerPtr& canvas = ObjectHandlers::shared().lcanvas)
        canvas->setBackgroundColor(bestCanvasColor());
    redrawNow();
    if (hub.updateStatusBar) hub.updateStatusBar();
}

// Paints a single colour as a faint radial falloff, from the colour itself in the centre to a
// slightly darker and more saturated one outside.
void Backdrop::setupFlat(const QColor& color) {
    lgradient->setHidden(false);
    lgradient->setFrame(lbackdrop->bounds());
    lgradient->setType(GradientType::Radial);
    lgradient->setStartPoint(QPointF(0.5, 0.5));
    lgradient->setEndPoint(QPointF(-0.19, -0.19));
    const double lightness = BgHelper::oklab(color)[0];
    // The change is 0.2 for black and about 0.077 at lightness 0.5. Near-white colours get none,
    // so white stays even.
    const double d = lightness > 0.99 ? 0 : 0.2 * std::exp(-1.9 * lightness);
    const Hsb near = hsbOf(color);
    // A grey keeps zero saturation, since any increase would bring out the placeholder hue.
    const double farS = near.s == 0 ? 0 : std::min(near.s + d, 1.0);
    const double farB = std::max(near.b - d, 0.0);
    std::vector<double> locations;
    std::vector<QColor> ramp;
    for (int i = 0; i < 10; ++i) {
        const double p = i / 9.0;
        // The curve starts slowly: a third of the way out, t is only about 0.1, so the middle
        // stays nearly even and most of the change falls near the edge.
        const double t = (std::pow(15.0, p) - 1) / 14;
        locations.push_back(p);
        ramp.push_back(fromHsb(near.h, near.s + (farS - near.s) * t, near.b + (farB - near.b) * t));
    }
    lgradient->setLocations(locations);
    lgradient->setColors(ramp);
}

// Only the type "grad" selects the gradient variant; any other value, or none, uses the pixel
// shift. If no image comes back, the previous picture stays.
void Backdrop::setupMesh(const std::vector<QColor>& colors, const std::vector<double>& stops) {
    lgradient->setHidden(true);
    const auto seed = std::int32_t(c.seed);
    const bool byGradient = c.meshType && *c.meshType == QLatin1String("grad");
    const auto img = byGradient ? BgHelper::meshByGradientShift(meshSize, colors, stops, seed)
                                : BgHelper::meshByPixelShift(meshSize, colors, stops, seed);
    if (img) setPicture(*img);
}

// Unreadable points fall back to a diagonal from (0, 1) to (1, 0), and any type other than
// "radial" is drawn as axial.
void Backdrop::setupGradient(const std::vector<QColor>& colors, const std::vector<double>& stops,
                             const QString& type, const QString& start, const QString& end) {
    lgradient->setHidden(false);
    lgradient->setFrame(lbackdrop->bounds());
    lgradient->setType(type == QLatin1String("radial") ? GradientType::Radial : GradientType::Axial);
    lgradient->setStartPoint(pointOf(start, QPointF(0, 1)));
    lgradient->setEndPoint(pointOf(end, QPointF(1, 0)));
    std::vector<double> locations = stops;
    // The locations must run from 0 to 1. Missing ends are added, so a lone stop of 0.5 becomes 0,
    // 0.5, 1, and no stops become 0, 1.
    if (locations.empty() || locations.front() != 0) locations.insert(locations.begin(), 0.0);
    if (locations.back() != 1) locations.push_back(1.0);
    lgradient->setLocations(locations);
    lgradient->setColors(colors);
}

void Backdrop::renderForExport(QPainter& painter, const QSize& size) {
    TransactionScope tx;
    // The on-screen zoom and offset are dropped for the export; layoutLayers at the end puts them
    // back.
    lbackdrop->setTransform(QTransform());
    lbackdrop->setPosition(QPointF(0, 0));
    // The softened mesh is for this export alone: kept, it would be softened again by the next
    // export, and the canvas on screen would show it.
    const QImage sharp = pictureImage;
    blurMeshLayer();
    LayerRenderer::render(painter, *lbackdrop, size.height());
    // The keys differ only if blurMeshLayer replaced the picture. Otherwise setPicture is not
    // called, as it would cancel a blur still in progress.
    if (pictureImage.cacheKey() != sharp.cacheKey()) setPicture(sharp);
    layoutLayers();
}

// ---- Commands ---------------------------------------------------------------------------------

void Backdrop::setAspect(const QString& text) {
    double r = 0;
    if (text.contains(QLatin1Char(':'))) {
        // "16:9" gives about 1.78. A part that is not a number counts as 1, and a ratio outside
        // 0.3 to 3, such as "4:1", leaves 0, meaning no fixed ratio.
        const QStringList texts = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        std::vector<double> n;
        for (const QString& item : texts)
            n.push_back(decimal(item).value_or(1.0));
        if (n.size() >= 2 && n[1] != 0) {
            const double q = n[0] / n[1];
            if (q >= 0.3 && q <= 3.0) r = q;
        }
    }
    const QString lower = text.toLower();
    struct Preset {
        const char* key;
        double ratio, minWidth;
    };
    static constexpr Preset presets[] = {
        {"twi", 1.777777778, 1200}, {"you", 1.777777778, 1280}, {"pin", 0.666666667, 1000},
        {"fac", 1.904761905, 1200}, {"lin", 1.913875598, 1200},
    };
    double ratio = r, minWidth = 0;
    // A key may appear anywhere in the lower-cased text, and the first match wins over a ratio
    // parsed above. Text containing "twi" gives 1200 wide at 1.78, so 675 high.
    for (const Preset& p : presets)
        if (lower.contains(QLatin1String(p.key))) {
            ratio = p.ratio;
            minWidth = p.minWidth;
            break;
        }
    c.ratio = ratio;
    c.minWidth = minWidth;
    EditorLayers::shared().pendingRedraw = 1;
    setup(false);
    Telemetry::shared().eventRep(QStringLiteral("backdrop:aspect"), {{QStringLiteral("value"), lower}});
    redrawNow();
}

void Backdrop::randomize(const QString& method) {
    if (c.isOn != 1) return;
    // The bound keeps the seed within the 32-bit integer that setupMesh converts it to. No undo
    // state is saved here; that is left to the caller.
    c.seed = qint64(QRandomGenerator::global()->bounded(quint32(32000000)));
    setup(false);
    Telemetry::shared().eventRep(QStringLiteral("backdrop:randomize"), {{QStringLiteral("method"), method}});
}

void Backdrop::reverse() {
    QStringList colors = c.colors.split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::reverse(colors.begin(), colors.end());
    c.colors = colors.join(QLatin1Char(','));
    QStringList stops;
    // Each stop is mirrored as 1 - x and put in front, which keeps the list ascending: 0, 0.3, 1
    // becomes 0, 0.7, 1, matching the reversed colours.
    for (const QString& item : c.stops.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto x = decimal(item);
        stops.prepend(x ? shortestText(1 - *x) : QStringLiteral("1.0"));
    }
    c.stops = stops.join(QLatin1Char(','));
    setup(false);
}

void Backdrop::blurMeshLayer() {
    timerStart(QStringLiteral("blurMeshLayer"));
    if (c.mode == QLatin1String("mesh") && !pictureImage.isNull()) {
        const QRectF frame = lbackdrop->frame();
        const double side = std::max(frame.width(), frame.height());
        // Bigger canvases are softened at a smaller scale: a side of 4000 works at 500, 2400 at
        // 600 and 1600 at 800. The radius is a fortieth of that size, so the softness stays in
        // proportion.
        const double target = side > 3000   ? side * 0.125
                              : side > 2000 ? side * 0.25
                              : side > 1000 ? side * 0.5
                                            : side;
        if (const auto scaled = BgHelper::resizeImage(pictureImage, target, target))
            if (const auto blurred = BgHelper::blurImage(*scaled, target / 40)) setPicture(*blurred);
    }
    timerEnd(QStringLiteral("blurMeshLayer"));
}

void Backdrop::autocrop() {
    CropTool& tool = CropTool::shared();
    Framer& f = Framer::shared();
    // The selection starts as the whole source, which also remains the result when no pixel copy
    // is available to adjust it.
    tool.setSelection(f.source);
    if (const auto copy = tool.hub.pixelCopy ? tool.hub.pixelCopy() : std::nullopt)
        tool.selection =
            Rect::fromQRectF(SmartAdjust(*copy).smartAdjust(tool.selection.normalized().toQRectF()));
    const double d = f.dpr.get();
    tool.adjustSelection(false, -d, -d, d, d);
    AppLogic::shared().cropToSelection(true);
    // Set after the crop, with the paddings recomputed before the redraw so that the new inset is
    // included.
    c.inset = 32;
    updateCanvasPaddings();
    redrawNow();
}

} // namespace glimra
