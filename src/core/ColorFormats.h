#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <functional>
#include <utility>
#include <vector>

class QImage;

namespace glimra {

// The eight colour readout formats: id, menu label, short template, full template, readout width.
using ColorFormatRow = std::array<QString, 5>;
const std::vector<ColorFormatRow>& colorFormatTable();
// Index of the row with this id (exact), else 0 ("HEX").
int colorFormatRowIndex(const QString& id);
// The readout width of a format, in points (102 when the table's text is not a number).
int colorReadoutWidth(const QString& id);

// (display text, copy text) of a colour in the current `colorFormat`, or in `formatId`.
std::pair<QString, QString> formatColor(int r, int g, int b);
std::pair<QString, QString> formatColor(int r, int g, int b, const QString& formatId);

struct ConvertedColor {
    int r = 0;
    int g = 0;
    int b = 0;
    QColor color = QColor::fromRgbF(0, 0, 0, 0);
};
// A pixel of the current screenshot (in its colour space) as sRGB.
ConvertedColor convertColorSpaces(int r, int g, int b);
ConvertedColor convertColorSpaces(const QImage* source, int r, int g, int b);
// The hub installs where the current screenshot is; nothing installed means no screenshot.
std::function<const QImage*()>& colorSourceImageHook();

// "#RRGGBB" or "RRGGBB" (any number of "#", either case, spaces around) to an sRGB colour;
// anything else is opaque black.
QColor colorFromHex(const QString& hex, double alpha = 1.0);
// "#" and six upper-case hex digits; "#000000" for an invalid colour.
QString hexString(const QColor& color);
// The most saturated opaque colour of the same hue.
QColor maxSaturatedColor(const QColor& color);

} // namespace glimra
