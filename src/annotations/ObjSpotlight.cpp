/*
 * Makes an oval or rectangular outline act as a hole in the curtain: the constructor sets
 * wantsSpotlight, which ObjectHandlers::curtainPath() looks for. Outline and opacity are saved as
 * defaults when changed, and the next spotlight constructed picks them up. The opacity lives in
 * the lcurtain layer shared by the whole canvas, so one spotlight's change dims the area around
 * the others too.
 */
#include "annotations/ObjSpotlight.h"

#include "annotations/ObjectHandlers.h"
#include "canvas/Framer.h"

#include <cmath>

namespace glimra {

namespace {
QColor curtainColor(double alpha) {
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}
} // namespace

ObjSpotlight::ObjSpotlight(ObjectHandlers* owner, const LayerPtr& objects, const LayerPtr& control)
    : ObjOval(owner, objects, control) {
    wantsSpotlight = true;
    // The spotlight's table goes in before the line width is computed from it.
    widths = spotlightWidths;
    shapeLayer()->setLineWidth(strokeWidth() * Framer::shared().dpr.get());
    // A stored shape other than the two outlines falls back to the default.
    shape = loadDefault(QStringLiteral("shape"), QStringLiteral("rect")) == QLatin1String("oval")
                ? QStringLiteral("oval")
                : QStringLiteral("rect");
    if (parent) parent->lcurtain->setFillColor(curtainColor(storedTransparency()));
}

double ObjSpotlight::storedTransparency() const {
    bool ok = false;
    const double v = loadDefault(QStringLiteral("transparency"), QString::number(defaultTransparency))
                         .trimmed()
                         .toDouble(&ok);
    // An opacity outside 0...1 (or "nan") would make the curtain unusable.
    return ok && std::isfinite(v) && v >= 0 && v <= 1 ? v : defaultTransparency;
}

void ObjSpotlight::dblClick(const MouseEvt&, QPointF, int) {
    shape = shape == QLatin1String("oval") ? QStringLiteral("rect") : QStringLiteral("oval");
    saveDefault(QStringLiteral("shape"), shape);
}

void ObjSpotlight::keyDown(const KeyEvt& key, bool hasEvent) {
    const Rect before = rect;
    ObjOval::keyDown(key, hasEvent);
    // Restores the box if the key left neither side positive.
    if (rect.width <= 0 && rect.height <= 0) rect = before;
    // The base class may change border and fill on a key, so both are forced back here.
    showBorder = true;
    showBackground = false;
    // Command shortcuts stop here and leave the opacity alone.
    if (hasEvent && key.modifierFlags.testFlag(KeyModifier::Command)) return;
    if (const auto v = digitOf(key, hasEvent); v && *v >= 1 && *v <= 9) {
        // Digits map to fourteenths: 3 gives about 0.214, the same as the default, and 9 reaches
        // about 0.643.
        const double alpha = *v / 14.0;
        if (parent) parent->lcurtain->setFillColor(curtainColor(alpha));
        saveDefault(QStringLiteral("transparency"), QString::number(alpha));
    }
}

std::optional<QString> ObjSpotlight::getProperty(const QString& name) const {
    if (name == QLatin1String("shape")) return shape;
    return ObjOval::getProperty(name);
}

void ObjSpotlight::setProperty(const QString& name, const QString& value) {
    if (name == QLatin1String("shape")) {
        shape = value == QLatin1String("rect") ? QStringLiteral("rect") : QStringLiteral("oval");
        saveDefault(QStringLiteral("shape"), shape);
        return;
    }
    ObjOval::setProperty(name, value);
}

} // namespace glimra
