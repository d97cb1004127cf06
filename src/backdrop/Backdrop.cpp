/*
 * Keeps the backdrop's state, turns stored configurations into live fields and works out the
 * geometry around the image. The constructor builds the layer tree, and installInto hands the
 * viewport, objects, undo history and keys callbacks that read this one instance whenever they are
 * called. Two rings of numbers drive the geometry: updateCanvasPaddings derives the inner ring
 * from the objects' bounds, and setPaddings sizes the outer ring on top of it, so the inner ring
 * has to be current first. The full canvas rectangle and both corner radii are then computed from
 * those rings on demand, with nothing cached.
 */
#include "backdrop/Backdrop.h"

#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "backdrop/BgHelper.h"
#include "canvas/EditorKeys.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/Undo.h"
#include "core/ColorFormats.h"
#include "core/Json.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "output/FinalImage.h"

#include <QJsonObject>
#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glimra {

namespace {

constexpr qint64 seedLimit = 32000000; // seeds are drawn from 0 to 31,999,999

qint64 newSeed() {
    return qint64(QRandomGenerator::system()->bounded(quint32(seedLimit)));
}

// Booleans are not numbers here, so a JSON `true` under "isOn" leaves the field as it was.
bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Whole numbers count as integers, also when the JSON reader made them reals.
std::optional<qint64> integerOf(const QVariant& v) {
    if (!isNumber(v)) return std::nullopt;
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        // Below 9.0e15 a double still holds whole numbers exactly (the edge is 2^53, about
        // 9.007e15), so the cast neither rounds nor overflows. 3.0 gives 3; 3.5 and infinity give
        // nothing.
        if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9.0e15) return std::nullopt;
        return qint64(d);
    }
    return v.toLongLong();
}

} // namespace

Backdrop& Backdrop::shared() {
    static Backdrop instance;
    return instance;
}

Backdrop::Backdrop() {
    // Drawn before the noise pictures below are made, because both take their grain from this
    // seed.
    c.seed = newSeed();
    baseColor = QColor::fromRgb(0xF2, 0x3E, 0x6B);
    darkestColor = baseColor;

    lbackdrop = Layer::make();
    lshadowGroup = Layer::make();
    lnoise = Layer::make();
    lgradient = GradientLayer::make();
    lbackdrop->addSublayer(lgradient);
    lbackdrop->addSublayer(lnoise);
    lbackdrop->addSublayer(lshadowGroup);
    lbackdrop->setMagnificationFilter(LayerFilter::Linear);
    lbackdrop->setAnchorPoint(QPointF(0, 0));
    lbackdrop->setHidden(true);

    // The narrowing loses nothing: seeds stay under 32,000,000, far below the 32-bit limit of
    // 2,147,483,647.
    const auto seed = std::int32_t(c.seed);
    if (const auto grain = BgHelper::noiseImage(seed, false, nullptr, 256, 256, 0.7, 4.0, 0.2, 0, 255))
        lnoise->setBackgroundPattern(*grain);
    lnoise->setBlendMode(BlendMode::Overlay);
    lnoise->setOpacity(0.14);
    lnoise->setMagnificationFilter(LayerFilter::Nearest);

    for (int i = 0; i < shadowLayers; ++i) {
        auto s = Layer::make();
        s->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 1));
        s->setShadowColor(Qt::black);
        s->setShadowOffset(QPointF(0, 0));
        s->setShadowRadius(5);
        s->setShadowOpacity(1);
        s->setMagnificationFilter(LayerFilter::Nearest);
        // Each shadow layer is kept here as well as in the group, so that it can be reached by
        // index.
        lshadows.push_back(s);
        lshadowGroup->addSublayer(s);
    }
    lshadowGroup->setShouldRasterize(true);
    lshadowMask = Layer::make();
    if (const auto grain = BgHelper::noiseImage(seed, true, nullptr, 256, 256, 0.8, 0.8, 0.1, 200, 255))
        lshadowMask->setBackgroundPattern(*grain);
    lshadowMask->setMagnificationFilter(LayerFilter::Nearest);
    lshadowGroup->setMask(lshadowMask);
}

void Backdrop::installInto(EditorLayers& layers, Framer& framer, ObjectHandlers& objects, Undo& undo,
                           EditorKeys& keys) {
    // The callbacks capture `this` without owning it, so the Backdrop has to outlive everything it
    // is installed into; the static instance from shared() does.
    layers.owners.backdropLayer = [this] { return lbackdrop; };
    layers.owners.layoutBackdrop = [this] { layoutLayers(); };
    // The paddings are fetched at each call instead of being copied once, so the viewport sees
    // changes without being told.
    framer.paddingsSource = [this] {
        Framer::Paddings p;
        p.padBT = padBT, p.padBB = padBB, p.padBL = padBL, p.padBR = padBR;
        p.padCT = padCT, p.padCB = padCB, p.padCL = padCL, p.padCR = padCR;
        return p;
    };
    objects.hub.innerRadiusPx = [this] { return innerRadiusPx(); };
    objects.hub.bestCanvasColor = [this] { return bestCanvasColor(); };
    objects.hub.backdropOn = [this] { return c.isOn == 1; };
    objects.hub.updateCanvasPaddings = [this] { updateCanvasPaddings(); };
    undo.hooks.backdropConfigJSON = [this](bool comparison) { return configJSON(comparison); };
    undo.hooks.applyBackdropConfig = [this](const QVariantMap& config) { applyConfig(config); };
    undo.hooks.updateCanvasPaddings = [this] { updateCanvasPaddings(); };
    undo.hooks.setupBackdrop = [this] { setup(false); };
    keys.hub.switchBackdrop = [](const QString& method) { AppLogic::shared().switchBackdrop(method); };
    keys.hub.backdropHotkey = [this](const KeyEvt& key) {
        handleBackdropHotkey(key.keyCode, key.modifierFlags, key.characters);
    };
    // A hook that was set earlier is kept. The default looks up the handler when it runs, so the
    // handler may be installed after this call.
    if (!hub.updateStatusBar)
        hub.updateStatusBar = [] {
            if (Handlers::shared().hub.updateStatusBar) Handlers::shared().hub.updateStatusBar();
        };
}

void Backdrop::fillCompileRequest(CompileRequest& request) {
    const bool on = c.isOn == 1;
    // The outer ring counts only while the backdrop is on: its fields start at 200, 240, 120 and
    // 80 even when it is off, and would add a frame to the saved image. The canvas expansion
    // counts either way, since annotations can reach past the image without a backdrop.
    request.pads = {on ? padBT : 0, on ? padBB : 0, on ? padBL : 0, on ? padBR : 0,
                    padCT,          padCB,          padCL,          padCR};
    request.backdropIsOn = int(c.isOn);
    request.canvasColor = bestCanvasColor();
    // Invalid and fully transparent colours are both turned into an invalid QColor, which leaves
    // the receiver a single case to test.
    if (!request.canvasColor.isValid() || request.canvasColor.alpha() == 0) request.canvasColor = QColor();
    request.innerRadius = innerRadiusPx();
    request.paintBackdrop = [this](QPainter& painter, const QSize& size) { renderForExport(painter, size); };
}

// ---- Configuration ------------------------------------------------------------------------

void Backdrop::applyConfig(const QVariantMap& d) {
    // Taken before the fields are read, because "isOn" below overwrites it and the last steps
    // depend on the change. A key that is absent or of the wrong type leaves its field alone, so a
    // partial dictionary merges into the current configuration; "meshType" is the exception.
    const qint64 wasOn = c.isOn;
    auto text = [&](const char* key, QString& field) {
        const auto it = d.constFind(QLatin1String(key));
        if (it != d.constEnd() && it->typeId() == QMetaType::QString) field = it->toString();
    };
    auto real = [&](const char* key, double& field) {
        const auto it = d.constFind(QLatin1String(key));
        if (it != d.constEnd() && isNumber(*it) && std::isfinite(it->toDouble())) field = it->toDouble();
    };
    auto integer = [&](const char* key, qint64& field) {
        const auto it = d.constFind(QLatin1String(key));
        if (it == d.constEnd()) return;
        if (const auto v = integerOf(*it)) field = *v;
    };
    text("name", c.name);
    text("mode", c.mode);
    text("colors", c.colors);
    text("stops", c.stops);
    text("gradStart", c.gradStart);
    text("gradEnd", c.gradEnd);
    text("gradType", c.gradType);
    // Having no mesh type is a value of its own, which the JSON expresses by lacking a string
    // here. A missing key therefore clears the field, or the previous configuration's type would
    // survive.
    const auto mesh = d.constFind(QStringLiteral("meshType"));
    if (mesh != d.constEnd() && mesh->typeId() == QMetaType::QString)
        c.meshType = mesh->toString();
    else
        c.meshType.reset();
    real("noise", c.noise);
    real("padding", c.padding);
    real("inset", c.inset);
    real("innerRadius", c.innerRadius);
    real("outerRadius", c.outerRadius);
    real("ratio", c.ratio);
    real("minWidth", c.minWidth);
    integer("seed", c.seed);
    real("shadowIntensity", c.shadowIntensity);
    integer("isOn", c.isOn);
    text("filepath", c.filepath);
    real("blur", c.blur);
    // Coming from the off state, the inset, ratio and minimum width just read are thrown away: a
    // stored ratio of 1.5 becomes 0. They survive only between two states that both follow an
    // active backdrop, such as undo steps within one.
    if (wasOn != 1) {
        c.inset = -1;
        c.ratio = 0;
        c.minWidth = 0;
    }
    // Switched off (an undo back to before the backdrop): its border goes with it, or the
    // canvas and the saved image would keep an empty frame.
    if (wasOn == 1 && c.isOn != 1) padBT = padBB = padBL = padBR = 0;
    // Comes last so that loading starts with the whole configuration in place.
    if (c.mode == QLatin1String("image") && !c.filepath.isEmpty() && c.isOn == 1) loadFile(c.filepath);
}

void Backdrop::applyConfigText(const QString& text) {
    QVariantMap dictionary;
    // Text that is not a JSON object gives an empty dictionary. Applying that is not a no-op: it
    // still clears the mesh type and, with the backdrop off, resets inset, ratio and minimum
    // width.
    if (const auto parsed = json::parse(text); parsed && parsed->isObject())
        dictionary = parsed->toObject().toVariantMap();
    applyConfig(dictionary);
}

void Backdrop::saveConfig() {
    // Only a message for the console; the configuration is stored in either case.
    if (c.isOn != 1) {
        std::puts("! ! ! ! ! ! ! ! ! ! ! ! WTF? Backdrop is off, yet saveConfig");
        std::fflush(stdout);
    }
    Settings::shared().setBdrConfig(encode(c));
}

QString Backdrop::configJSON(bool comparable) const {
    // In image mode the comparable form blanks the colours, so two snapshots that differ in
    // nothing else count as equal.
    if (comparable && c.mode == QLatin1String("image")) {
        Config copy = c;
        copy.colors.clear();
        return encode(copy);
    }
    return encode(c);
}

// ---- Geometry -------------------------------------------------------------------------------

Rect Backdrop::expandedImageRect() const {
    // The y axis points up, so the bottom padding moves the origin and the top one only adds
    // height. A source at (0, 0) of 800 x 600 with left 10, bottom 20, right 30 and top 40 gives
    // (-10, -20) and 840 x 660.
    const Rect& s = Framer::shared().source;
    return Rect(s.x1 - padCL, s.y1 - padCB, s.width + padCL + padCR, s.height + padCB + padCT);
}

Rect Backdrop::fullCanvasRect() const {
    const Rect& s = Framer::shared().source;
    return Rect(s.x1 - (padBL + padCL), s.y1 - (padBB + padCB), s.width + (padBL + padCL) + (padBR + padCR),
                s.height + (padBT + padCT) + (padBB + padCB));
}

qint64 Backdrop::canvasPixelCount() const {
    const Rect& s = Framer::shared().source;
    // Leaves out the backdrop's own paddings: the size limit in turnOn applies to the picture
    // being framed, not to the frame.
    const double count = (s.width + padCL + padCR) * (s.height + padCT + padCB);
    // Casting an infinite or NaN double to an integer is undefined, hence the 0.
    return std::isfinite(count) ? qint64(count) : 0;
}

double Backdrop::megapixels(qint64 count) {
    // Rounds to one decimal: 15,040,000 pixels give 15.0 and still pass the limit in turnOn,
    // 15,060,000 give 15.1 and do not.
    return std::round(double(count) / 100000.0) / 10.0;
}

double Backdrop::outerRadiusPx() const {
    const Rect r = fullCanvasRect();
    // The stored radius is scaled by the dpr to image pixels, then held to half the shorter side,
    // beyond which two corner arcs would overlap.
    return std::min({c.outerRadius * Framer::shared().dpr.get(), r.width / 2, r.height / 2});
}

double Backdrop::innerRadiusPx() const {
    const double m = std::min({padBL, padBR, padBT, padBB});
    const double o = outerRadiusPx();
    // With no padding on at least one side the image touches the canvas edge there, so it takes
    // the outer radius.
    if (m == 0) return o;
    const Rect& s = Framer::shared().source;
    double r = std::min({c.innerRadius * Framer::shared().dpr.get(), (s.width + padCL + padCR) / 2,
                         (s.height + padCB + padCT) / 2});
    // The floor of o - m keeps the inner corner concentric with the outer one when the frame is
    // thin; the next line sets a ceiling slightly above it. With o = 40 and m = 10 the result
    // stays between 30 and 40 - 10^0.9, about 32.1, so a wanted 10 becomes 30 and a wanted 50
    // becomes 32.1.
    r = std::max(r, o - m);
    if (o > 0 && m < o) r = std::min(r, o - std::pow(m, 0.9));
    // Once the frame is at least as thick as the outer radius, the inner one may be at most half
    // of it: an outer 20 with padding 68 turns a wanted 30 into 10. An outer radius of 0 sets no
    // such ceiling.
    if (o > 0 && o <= m) r = std::min(r, o * 0.5);
    return r;
}

void Backdrop::setPaddings(double ratio, double padding) {
    const double dpr = Framer::shared().dpr.get();
    // A fixed ratio with no padding still gets a frame, 20 points scaled to image pixels.
    if (ratio > 0 && padding == 0) padding = dpr * 20;
    // A negative or broken padding would turn the canvas inside out.
    if (!std::isfinite(padding) || padding < 0) padding = 0;
    padBT = padBB = padBL = padBR = padding;
    // Written as a negated test so that NaN leaves here too, with the same padding on all four
    // sides.
    if (!(ratio > 0) || !std::isfinite(ratio)) return;
    const Rect& s = Framer::shared().source;
    double wc = s.width + (padBL + padCL) + (padBR + padCR);
    // A source 800 wide with a minimum of 1200 and no expansion gets 200 on either side. The width
    // is then measured again, because the ratio test below has to see the widened canvas.
    if (wc < c.minWidth) {
        padBL = padBR = std::max(0.0, std::round((c.minWidth - s.width - padCL - padCR) * 0.5));
        wc = s.width + (padBL + padCL) + (padBR + padCR);
    }
    const double hc = s.height + (padBT + padCT) + (padBB + padCB);
    if (!(hc > 0)) return;
    // Only one direction is changed, depending on which is short. An 800 x 600 source with padding
    // 50 makes 900 x 700, or 1.29. For 16:9 the sides become round((700 * 16/9 - 800) / 2) = 222,
    // giving 1244 x 700; for 1:1 top and bottom become 150, giving 900 x 900.
    if (wc / hc < ratio)
        padBL = padBR = std::max(0.0, std::round((hc * ratio - s.width - padCL - padCR) * 0.5));
    else
        padBT = padBB = std::max(0.0, std::round((wc / ratio - s.height - padCT - padCB) * 0.5));
}

void Backdrop::updateCanvasPaddings() {
    Framer& f = Framer::shared();
    if (!Settings::shared().expandableCanvas()) {
        padCT = padCB = padCL = padCR = 0;
        return;
    }
    const double dpr = f.dpr.get();
    const Rect b = ObjectHandlers::shared().getBoundingRect();
    const Rect& s = f.source;
    // Rectangles may have a negative width or height, so the edges are sorted before they are
    // compared.
    const double bl = std::min(b.x1, b.x1 + b.width), br = std::max(b.x1, b.x1 + b.width);
    const double bb = std::min(b.y1, b.y1 + b.height), bt = std::max(b.y1, b.y1 + b.height);
    const double il = std::min(s.x1, s.x1 + s.width), ir = std::max(s.x1, s.x1 + s.width);
    const double ib = std::min(s.y1, s.y1 + s.height), it = std::max(s.y1, s.y1 + s.height);
    double margin = c.inset * dpr;
    const bool sticksOut = bl < il || bb < ib || br > ir || bt > it;
    // A negative inset means automatic: no margin while the objects stay inside the image, 20
    // points as soon as one edge sticks out. An inset of 0 or more is used as it stands.
    if (sticksOut && margin < 0) margin = 20 * dpr;
    margin = std::max(margin, 0.0);
    // Never below 0: an object inside the image leaves no room, it does not cut the image.
    auto limited = [](double v, double limit) { return std::isfinite(v) ? std::clamp(v, 0.0, limit) : 0.0; };
    // Every side is measured on its own, margin included. At dpr 2 with automatic inset, an image
    // 800 wide and objects from x = 100 to 830, the margin is 40: the right side gets 830 + 40 -
    // 800 = 70, the left 40 + 0 - 100, held at 0.
    padCR = limited(br + margin - ir, canvasLimitH * dpr);
    padCT = limited(bt + margin - it, canvasLimitV * dpr);
    padCL = limited(margin + il - bl, canvasLimitH * dpr);
    padCB = limited(margin + ib - bb, canvasLimitV * dpr);
    // Has to follow the four assignments, since fullCanvasRect reads them.
    f.updateMinZoom(fullCanvasRect());
}

void Backdrop::reset() {
    padBT = padBB = padBL = padBR = 0;
    padCT = padCB = padCL = padCR = 0;
    c.isOn = 0;
    c.innerRadius = 0;
    c.outerRadius = 0;
    c.inset = -1;
    {
        std::scoped_lock cache(bestCanvasColorLock);
        // The cache is keyed by the crop rectangle alone, so another image with the same crop
        // would get the old colour. A real key contains spaces and never equals the empty string.
        cachedCrop.clear();
    }
    // Runs after the inset is back at -1, because it reads it. Objects that still reach past the
    // image get their room again here.
    updateCanvasPaddings();
}

void Backdrop::redrawNow() {
    EditorLayers& layers = EditorLayers::shared();
    layers.pendingRedraw = 1;
    layers.redraw(false);
    layers.pendingRedraw = 0;
}

void Backdrop::turnOn(const QString& method) {
    const double mp = megapixels(canvasPixelCount());
    // Checked before the on state, so an oversized canvas gets the warning even when the backdrop
    // is already showing.
    if (mp > maxMegapixels) {
        Notifier::shared().warn(QStringLiteral("The image is too large"),
                                QStringLiteral("Crop or resize to 15 megapixel first"));
        return;
    }
    if (c.isOn == 1) {
        if (hub.showPanel) hub.showPanel();
        Framer::fitToCanvas(true);
        redrawNow();
        return;
    }
    // The backdrop is not on yet at this point, so applyConfig drops the stored inset, ratio and
    // minimum width.
    applyConfigText(Settings::shared().getString(QStringLiteral("bdrConfig"), QString()));
    setup(false);
    if (hub.showPanel) hub.showPanel();
    Framer::fitToCanvas(true);
    EditorLayers& layers = EditorLayers::shared();
    layers.pendingRedraw = 1;
    Telemetry::shared().event(QStringLiteral("backdrop:on"),
                              {{QStringLiteral("method"), method},
                               {QStringLiteral("backdrop"), c.name},
                               {QStringLiteral("canvasmp"), megapixels(canvasPixelCount())}});
    Undo::shared().saveState(QString());
    // The flag is read again after saveState instead of being taken as 1: 0 skips the drawing, and
    // 2 passes true to redraw.
    if (layers.pendingRedraw >= 1) layers.redraw(layers.pendingRedraw == 2);
    layers.pendingRedraw = 0;
}

QVariantMap Backdrop::telemetryParams() const {
    const double insetmax = std::max({padCL, padCR, padCT, padCB});
    if (c.isOn != 1) return {{QStringLiteral("insetmax"), insetmax}};
    // Rounded before sending, ratio and shadow to two decimals: 1.7778 is reported as 1.78.
    return {{QStringLiteral("backdrop"), c.name},
            {QStringLiteral("mode"), c.mode},
            {QStringLiteral("padding"), qint64(std::round(c.padding))},
            {QStringLiteral("ratio"), std::round(c.ratio * 100) / 100},
            {QStringLiteral("shadow"), std::round(c.shadowIntensity * 100) / 100},
            {QStringLiteral("insetmax"), insetmax}};
}

void Backdrop::handleBackdropHotkey(int keyCode, KeyModifiers modifiers,
                                    const std::optional<QString>& characters) {
    constexpr int quoteKey = 39, leftBracket = 33, rightBracket = 30;
    const KeyEvt key{keyCode, modifiers, characters.value_or(QString())};
    const QString method = QStringLiteral("hotkey:") + keyName(key);
    // Matched by the typed character or by the key code, so the shortcut also works on layouts
    // that put the apostrophe on another key.
    if ((characters && characters->toLower() == QLatin1String("'")) || keyCode == quoteKey) randomize(method);
    if (keyCode == leftBracket || keyCode == rightBracket) {
        // Leaves before saveState: with the backdrop off, the bracket keys add no undo step.
        if (c.isOn != 1) return;
        const double step = keyCode == leftBracket ? -0.1 : 0.1;
        c.shadowIntensity = std::max(std::min(c.shadowIntensity + step, 1.0), 0.0);
        saveConfig();
        Telemetry::shared().eventRep(QStringLiteral("backdrop:shadow"), {{QStringLiteral("method"), method}});
    }
    Undo::shared().saveState(QString());
}

// ---- Texts ------------------------------------------------------------------------------------

std::optional<double> Backdrop::decimal(const QString& text) {
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace()) return std::nullopt;
    bool ok = false;
    const double v = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

QString Backdrop::shortestText(double value) {
    QString s = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 68 becomes "68.0" and 0.5 stays "0.5"; a number in exponent form, such as "1e+20", is left
    // alone.
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) && std::isfinite(value))
        s += QLatin1String(".0");
    return s;
}

std::vector<QColor> Backdrop::colorList(const QString& colors) {
    std::vector<QColor> out;
    for (const QString& item : colors.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out.push_back(colorFromHex(item, 1.0));
    return out;
}

std::vector<double> Backdrop::stopList(const QString& stops) {
    std::vector<double> out;
    // An unreadable item becomes 0 to keep the later stops in position: "0.15,x,0.6" gives 0.15,
    // 0, 0.6. An empty item is dropped, and the later ones move up.
    for (const QString& item : stops.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out.push_back(decimal(item).value_or(0.0));
    return out;
}

} // namespace glimra
