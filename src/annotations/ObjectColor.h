#pragma once

#include <QColor>
#include <QString>

namespace glimra {

// The translucent fills objects draw. (Their colour texts are core's hexString/colorFromHex.)
class ObjectColor {
public:
    // The colour's red, green and blue with another alpha.
    static QColor transparent(const QColor& color, double alpha);
};

} // namespace glimra
