#pragma once

#include <QColor>
#include <QString>

namespace glimra {

// The translucent fills objects draw. (Their colour texts are core's hexString/colorFromHex.)
class ObjectColor {
public:
    // The colour's red, green and blue with another alpha.
    static QColor transparent(const QColor& color, double alpha);

    // The "fill" property of the boxed shapes: "100" opaque, "40" translucent, "0" none.
    static QString fillProperty(bool showBackground, double backgroundAlpha);
    // Reads a "fill" value (a percentage) into the background's switch and opacity.
    static void setFillProperty(const QString& value, bool& showBackground, double& backgroundAlpha);
    // A digit key's fill: 1-9 a tenth each, 0 opaque; other values change nothing.
    static void setFillFromDigit(int digit, bool& showBackground, double& backgroundAlpha);
};

} // namespace glimra
