/*
 * Gives box-like objects shared key handling, a fill property and record fields through static
 * functions that hold no state. Callers lend their border, fill and alpha variables by reference,
 * and the functions change them in place. A key press goes first through the arrow-key step, then
 * the B and F switch, then the digit step. Records are filled by takeBox() and read back by
 * giveBox(), and both clamp the size.
 */
#include "annotations/BoxShape.h"

#include "annotations/ObjectColor.h"
#include "annotations/ObjectHandlers.h"
#include "annotations/ProtoObject.h"
#include "core/ColorFormats.h"

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
constexpr int keyB = 11, keyF = 3;

// Accepts two runs of key codes with gaps; each run leaves ten codes, so 23 passes and 24 does
// not.
bool isDigitKey(int code) {
    return (code >= 18 && code <= 29 && code != 24 && code != 27) || (code >= 82 && code <= 92 && code != 90);
}
} // namespace

void BoxShape::addResizeKnobs(std::vector<std::unique_ptr<Knob>>& knobs, const LayerPtr& control) {
    for (const char* name :
         {"bl-resize", "tl-resize", "br-resize", "tr-resize", "l-resize", "t-resize", "r-resize", "b-resize"})
        knobs.push_back(std::make_unique<Knob>(control, QLatin1String(name)));
}

void BoxShape::arrowKeys(ProtoObject& o, const KeyEvt& key, bool hasEvent) {
    const Rect before = o.rect;
    // The qualified call skips virtual dispatch, so an override of keyDown that comes through here
    // does not call itself.
    o.ProtoObject::keyDown(key, hasEvent);
    if (o.rect.width <= 0 && o.rect.height <= 0) o.rect = before;
}

void BoxShape::keyDown(ProtoObject& o, const KeyEvt& key, bool hasEvent, bool& showBorder,
                       bool& showBackground, double& backgroundAlpha) {
    arrowKeys(o, key, hasEvent);
    const bool border = showBorder, background = showBackground;
    const double alpha = backgroundAlpha;
    // The option bar shows the fill: a key that changed it shows there at once.
    const auto changed = [&] {
        if (o.parent && (border != showBorder || background != showBackground || alpha != backgroundAlpha))
            o.parent->syncToolbar();
    };
    switchBorderOrFill(key.keyCode, showBorder, showBackground);
    // Command stops the digit step only; B and F have already acted, and their change is still
    // reported.
    if (hasEvent && key.modifierFlags.testFlag(KeyModifier::Command)) return changed();
    if (const auto v = digitOf(key, hasEvent))
        ObjectColor::setFillFromDigit(*v, showBackground, backgroundAlpha);
    changed();
}

void BoxShape::switchBorderOrFill(int keyCode, bool& showBorder, bool& showBackground) {
    if (keyCode == keyB) {
        if (!showBorder)
            showBorder = true;
        else if (showBackground)
            showBorder = false;
    } else if (keyCode == keyF) {
        if (!showBackground)
            showBackground = true;
        else if (showBorder)
            showBackground = false;
    }
}

std::optional<int> BoxShape::digitOf(const KeyEvt& key, bool hasEvent) {
    if (!isDigitKey(key.keyCode)) return std::nullopt;
    // A digit key without an event counts as 0; characters that do not parse, such as "!", give
    // nothing.
    const QString chars = hasEvent && !key.characters.isEmpty() ? key.characters : QStringLiteral("0");
    bool ok = false;
    const int v = chars.toInt(&ok);
    if (!ok) return std::nullopt;
    return v;
}

bool BoxShape::setFill(const QString& name, const QString& value, bool& showBorder, bool& showBackground,
                       double& backgroundAlpha) {
    if (name != QLatin1String("fill")) return false;
    ObjectColor::setFillProperty(value, showBackground, backgroundAlpha);
    showBorder = true;
    return true;
}

void BoxShape::Dump::takeBox(const Rect& r, int sizeStep, const QColor& c, bool background, bool border,
                             double alpha) {
    rect = r.finite();
    size = ProtoObject::clampSize(sizeStep);
    color = hexString(c);
    showBackground = background;
    showBorder = border;
    // Only a non-finite alpha is replaced here; 1.7 is stored as it is and becomes 1.0 in
    // giveBox().
    backgroundAlpha = std::isfinite(alpha) ? alpha : 1.0;
}

void BoxShape::Dump::giveBox(int& sizeStep, QColor& c, bool& background, bool& border, double& alpha) const {
    sizeStep = ProtoObject::clampSize(size);
    c = colorFromHex(color, 1);
    background = showBackground;
    border = showBorder;
    alpha = std::clamp(backgroundAlpha, 0.0, 1.0);
}

} // namespace glimra
