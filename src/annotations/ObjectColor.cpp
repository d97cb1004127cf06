#include "annotations/ObjectColor.h"

#include "core/Telemetry.h"

#include <cmath>

namespace glimra {

QColor ObjectColor::transparent(const QColor& color, double alpha) {
    if (!color.isValid()) {
        Telemetry::shared().oops(QStringLiteral("transparentColor(clr:alpha:)"),
                                 QStringLiteral("Can't get color's components"));
        return color;
    }
    QColor c = color.toRgb();
    c.setAlphaF(float(std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0));
    return c;
}

} // namespace glimra
