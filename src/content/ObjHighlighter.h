#pragma once

#include "content/ObjFreehand.h"
#include "core/PixelCopy.h"

#include <functional>
#include <optional>

namespace glimra {

// The highlighter: a freehand stroke with a broad squared tip, heavy smoothing, a start that
// snaps to the horizontal and an outline rebuilt live while drawing. Its look follows what lies
// under it: over dark content it lightens with the saturated colour, over light content it
// multiplies with the chosen one, over mid-tones it lays a faint saturated film.
class ObjHighlighter : public ObjFreehand {
public:
    ObjHighlighter(ObjectHandlers* parent, const LayerPtr& objects, const LayerPtr& control);

    QString className() const override { return QStringLiteral("ObjHighlighter"); }

    QString getCursor(double x, double y) override;
    void mouseDrag(const MouseEvt& event, QPointF point, int button) override;
    void mouseUp(const MouseEvt& event, QPointF point, int button) override;
    void dblClick(const MouseEvt& event, QPointF point, int button) override;
    void keyDown(const KeyEvt& key, bool hasEvent = true) override;
    std::optional<QString> getProperty(const QString& name) const override;
    void setProperty(const QString& name, const QString& value) override;
    bool restore(const QString& json) override;

    // Chooses opacity, blending and the drawn colour from the brightness under the outline.
    virtual void recolor();

    // The tip of the next highlighter as an upright pill at (x, y), view points; the halo,
    // when given, one point larger all round.
    static void drawCursorPreview(ShapeLayer& layer, ShapeLayer* halo, double x, double y);

    // The raw pixel copy of the current screenshot; installed by the editor. Unset or empty:
    // the look stays as it is.
    static std::function<std::optional<PixelCopy>()> pixelsHook;

    static constexpr double highlighterWidths[] = {14, 20, 28, 38, 54, 76, 108, 154};

    // The colour the user chose; `color` is the one drawn.
    QColor baseColor = QColor::fromRgbF(1.0f, 0.95f, 0.76f, 1);

protected:
    QColor storedColor() const override { return baseColor; }
};

} // namespace glimra
