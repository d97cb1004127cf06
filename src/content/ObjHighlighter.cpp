/*
 * Draws a freehand stroke whose blending, opacity and drawn colour follow the screenshot pixels
 * beneath it. Drawing, key presses, colour changes and restores first run the ObjFreehand version
 * and then call recolor(), which samples those pixels through pixelsHook and picks one of three
 * looks. The chosen colour stays in baseColor, since recolor() overwrites color; the colour
 * property and the dumps therefore read baseColor.
 */
#include "content/ObjHighlighter.h"

#include "canvas/Framer.h"
#include "core/ColorFormats.h"
#include "core/Telemetry.h"
#include "platform/UserDefaults.h"
#include "platform/layers/LayerAnimation.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace glimra {

std::function<std::optional<PixelCopy>()> ObjHighlighter::pixelsHook;

namespace {
// The whole text has to be a number: "3" gives 3, while "3px" or an empty text gives the fallback.
int parsedInt(const QString& text, int fallback) {
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : fallback;
}
} // namespace

ObjHighlighter::ObjHighlighter(ObjectHandlers* owner, const LayerPtr& objects, const LayerPtr& control)
    : ObjFreehand(owner, objects, control) {
    // The base read the pen's size; this class keeps its own.
    loadSizeDefault();
    // Replaces the pen's ten steps with eight, so size indexes this shorter table from here on.
    widths.assign(std::begin(highlighterWidths), std::end(highlighterWidths));
    variability = 0.05;
    smoothing = 0.9;
    realtimeShape = true;
    capStyle = parsedInt(loadDefault(QStringLiteral("capStyle"), QStringLiteral("3")), 3);
    shapeCorrection = QStringLiteral("h");
    color = colorFromHex(loadDefault(QStringLiteral("color"), QStringLiteral("FFF68D")), 1);
    baseColor = color;
    preferredPalette =
        QStringList{QStringLiteral("#ADF6FF"), QStringLiteral("#C2EAFE"), QStringLiteral("#E6E6FF"),
                    QStringLiteral("#FFDAEF"), QStringLiteral("#FFF68D"), QStringLiteral("#F2FE01"),
                    QStringLiteral("#D8FF55"), QStringLiteral("#DDF5C6")};
    // The look for light content holds until recolor() has found enough pixels to decide.
    layer->setBlendMode(BlendMode::Multiply);
}

QString ObjHighlighter::getCursor(double x, double y) {
    if (state == QLatin1String("creating")) return QStringLiteral("crosshair");
    return ProtoObject::getCursor(x, y);
}

// Recolouring comes after the base call because it samples the outline and boxes which that call
// may have changed.
void ObjHighlighter::mouseDrag(const MouseEvt& event, QPointF point, int button) {
    ObjFreehand::mouseDrag(event, point, button);
    recolor();
}

void ObjHighlighter::mouseUp(const MouseEvt& event, QPointF point, int button) {
    ObjFreehand::mouseUp(event, point, button);
    recolor();
}

void ObjHighlighter::dblClick(const MouseEvt&, QPointF, int) {
    // Steps through 0, 1, 2, 3 and back to 0. The value is saved as the default for later
    // highlighters, and rebuild() recomputes this outline from the raw samples.
    capStyle = (capStyle + 1) % 4;
    saveDefault(QStringLiteral("capStyle"), QString::number(capStyle));
    rebuild();
}

void ObjHighlighter::keyDown(const KeyEvt& key, bool hasEvent) {
    ObjFreehand::keyDown(key, hasEvent);
    recolor();
}

std::optional<QString> ObjHighlighter::getProperty(const QString& name) const {
    if (name == QLatin1String("color")) return hexString(baseColor);
    return ObjFreehand::getProperty(name);
}

void ObjHighlighter::setProperty(const QString& name, const QString& value) {
    ObjFreehand::setProperty(name, value);
    if (name != QLatin1String("color")) return;
    // Has to be copied before recolor() runs, which may put a saturated variant into color.
    baseColor = color;
    saveDefault(QStringLiteral("color"), value);
    recolor();
}

bool ObjHighlighter::restore(const QString& json) {
    if (!ObjFreehand::restore(json)) return false;
    // Dumps store baseColor, so color holds the chosen colour at this point and not the one last
    // drawn.
    baseColor = color;
    recolor();
    return true;
}

// Works from baseColor and not from color, so repeated calls do not saturate an already saturated
// colour again. Each early return leaves the current look untouched.
void ObjHighlighter::recolor() {
    // A straight horizontal or vertical stroke has a box of no height or width; it still
    // lies over something.
    if (shape.empty() || (rawRect.width <= 0 && rawRect.height <= 0) || !pixelsHook) return;
    const std::optional<PixelCopy> copy = pixelsHook();
    if (!copy || copy->pixels.isEmpty() || copy->bytesPerRow <= 0) return;
    const qint64 bpr = copy->bytesPerRow;
    // Trusts neither height nor buffer size alone: the smaller one bounds the reads below.
    const qint64 length = std::min<qint64>(qint64(copy->height) * bpr, copy->pixels.size());
    const auto* px = reinterpret_cast<const unsigned char*>(copy->pixels.constData());
    const Rect& crop = Framer::shared().crop;
    std::vector<double> lums;
    lums.reserve(shape.size());
    for (const Point& p : shape) {
        // Outline samples keep their drawing coordinates, so the shift from rawRect to rect is
        // added. With rawRect.x1 at 100 and rect.x1 at 130, a sample at 110 is looked up at 140.
        const double sx = p.x - rawRect.x1 + rect.x1, sy = p.y - rawRect.y1 + rect.y1;
        // Sample y grows upwards while rows count from the top. With crop.y1 at 0 and a crop
        // height of 600, y 100 falls in row 500.
        const double row = std::trunc(crop.y1 + crop.height - std::round(sy));
        const double column = std::trunc(crop.x1 + sx);
        // Outline samples off the screenshot (on the backdrop) have nothing under them; a
        // column past the row's end would read the neighbouring row.
        if (!(row >= 0 && row < copy->height && column >= 0 && column < copy->width)) continue;
        const qint64 index = qint64(row) * bpr + qint64(column) * 4;
        if (index < 0 || index + 2 >= length) continue;
        // Bytes lie in the order blue, green, red, and the weights add up to 1, so the brightness
        // runs from 0 to 1.
        lums.push_back(0.299 * px[index + 2] / 255 + 0.587 * px[index + 1] / 255 + 0.114 * px[index] / 255);
    }
    // Four values also guarantee that the middle half is not empty; a single one would give 0 / 0
    // below.
    if (lums.size() < 4) {
        Telemetry::shared().oops(QStringLiteral("recolor()"), QStringLiteral("No lum data points"));
        return;
    }
    // The middle half: a few very dark or bright pixels under the outline do not decide.
    std::sort(lums.begin(), lums.end());
    // With 10 values this averages the sorted entries 2 to 6.
    const std::size_t n = lums.size(), from = n / 4, to = 3 * n / 4;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += lums[i];
    const double m = sum / double(to - from);
    TransactionScope tx;
    // Exactly 0.33 still counts as dark, and exactly 0.66 as a mid-tone.
    if (m <= 0.33) {
        layer->setOpacity(0.33);
        layer->setBlendMode(BlendMode::Screen);
        color = maxSaturatedColor(baseColor);
    } else if (m > 0.66) {
        layer->setOpacity(1.0);
        layer->setBlendMode(BlendMode::Multiply);
        color = baseColor;
    } else {
        layer->setOpacity(0.25);
        layer->setBlendMode(BlendMode::Normal);
        color = maxSaturatedColor(baseColor);
    }
}

void ObjHighlighter::drawCursorPreview(ShapeLayer& layer, ShapeLayer* halo, double x, double y) {
    const auto stored = UserDefaults::standard().string(QStringLiteral("Glimra.ObjHighlighter: size"));
    // A stored size outside the table previews the nearest size the highlighter will take.
    const int s = std::clamp(parsedInt(stored ? *stored : QStringLiteral("1"), 1), 0,
                             int(std::size(highlighterWidths)) - 1);
    // Step 1 at zoom 2 gives 20 * 2 = 40, drawn as a pill 20 wide and 40 high. The corner radius
    // of 10 is half its width, which makes the ends fully round.
    const double w = highlighterWidths[s] * Framer::shared().zoom.get();
    QPainterPath pill;
    pill.addRoundedRect(QRectF(x - w / 4, y - w / 2, w / 2, w), w / 4, w / 4);
    layer.setPath(pill);
    if (!halo) return;
    QPainterPath ring;
    ring.addRoundedRect(QRectF(x - w / 4 - 1, y - w / 2 - 1, w / 2 + 2, w + 2), w / 4 + 1, w / 4 + 1);
    halo->setPath(ring);
}

} // namespace glimra
