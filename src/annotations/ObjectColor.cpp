#include "annotations/ObjectColor.h"

#include "core/Telemetry.h"

#include <QRegularExpression>

#include <cmath>

namespace glimra {

QString ObjectColor::hexString(const QColor& color) {
    if (!color.isValid()) return QStringLiteral("#000000");
    const QColor c = color.toRgb();
    auto byte = [](float v) {
        const int b = int(std::lround(double(v) * 255));
        return QStringLiteral("%1").arg(std::clamp(b, 0, 255), 2, 16, QLatin1Char('0')).toUpper();
    };
    return QLatin1Char('#') + byte(c.redF()) + byte(c.greenF()) + byte(c.blueF());
}

QColor ObjectColor::fromHex(const QString& text, double alpha) {
    static const QRegularExpression six(QStringLiteral("^[A-F0-9]{6}$"));
    QString t = text;
    t.remove(QLatin1Char('#'));
    t = t.toUpper().trimmed();
    if (!six.match(t).hasMatch()) return QColor::fromRgbF(0, 0, 0, 1);
    const uint v = t.toUInt(nullptr, 16);
    const double a = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    return QColor::fromRgbF(float(((v >> 16) & 0xff) / 255.0), float(((v >> 8) & 0xff) / 255.0),
                            float((v & 0xff) / 255.0), float(a));
}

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
