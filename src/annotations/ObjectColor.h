#pragma once

#include <QColor>
#include <QString>

namespace glimra {

// The colour texts objects store ("#RRGGBB") and the translucent fills they draw.
class ObjectColor {
public:
    // "#RRGGBB" of the red, green and blue components, each rounded from x 255.
    static QString hexString(const QColor& color);
    // The colour of a "#RRGGBB" text (the "#" optional, case and outer blanks ignored) with
    // `alpha`; opaque black for anything else.
    static QColor fromHex(const QString& text, double alpha);
    // The colour's red, green and blue with another alpha.
    static QColor transparent(const QColor& color, double alpha);
};

} // namespace glimra
