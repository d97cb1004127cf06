/*
 * Builds translucent colours and translates between a shape's fill switch and opacity on one side
 * and the "fill" text or a digit key on the other.
 */
#include "annotations/ObjectColor.h"

#include "core/Telemetry.h"

#include <algorithm>
#include <cmath>

namespace glimra {

QColor ObjectColor::transparent(const QColor& color, double alpha) {
    if (!color.isValid()) {
        Telemetry::shared().oops(QStringLiteral("transparentColor(clr:alpha:)"),
                                 QStringLiteral("Can't get color's components"));
        return color;
    }
    QColor c = color.toRgb();
    // A NaN would pass through clamp() unchanged, so a non-finite alpha counts as opaque.
    c.setAlphaF(float(std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0));
    return c;
}

QString ObjectColor::fillProperty(bool showBackground, double backgroundAlpha) {
    // The text is coarser than the opacity: 0.3 and 0.9 both read as "40".
    if (showBackground && backgroundAlpha == 1.0) return QStringLiteral("100");
    if (showBackground && backgroundAlpha != 0) return QStringLiteral("40");
    return QStringLiteral("0");
}

void ObjectColor::setFillProperty(const QString& value, bool& showBackground, double& backgroundAlpha) {
    bool ok = false;
    double v = value.trimmed().toDouble(&ok);
    // "inf" and "nan" parse as numbers; an opacity is a fraction, so keep it in 0...1.
    if (!ok || !std::isfinite(v)) v = 1;
    // "40" gives 0.4 with the fill on, "250" is held at 1, and "0" or a negative number turns the
    // fill off.
    backgroundAlpha = std::clamp(v / 100, 0.0, 1.0);
    showBackground = backgroundAlpha > 0;
}

void ObjectColor::setFillFromDigit(int digit, bool& showBackground, double& backgroundAlpha) {
    if (digit < 0 || digit > 9) return;
    showBackground = true;
    backgroundAlpha = digit == 0 ? 1.0 : digit / 10.0;
}

} // namespace glimra
