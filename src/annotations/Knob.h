#pragma once

#include "platform/layers/GradientLayer.h"
#include "platform/layers/Layer.h"

#include <QString>

namespace glimra {

// A square handle on an object's control layer. It remembers where it was last drawn (view
// points) so the object can hit-test it; its name is the resize state and the cursor name.
class Knob {
public:
    Knob(const LayerPtr& parent, const QString& cursor);

    // Places the handle (in its parent's points), making its layers when it has none.
    void draw(double x, double y);
    // Drops the layers: an object keeps handles only while they show, and a scene has many
    // objects but one selected.
    void release();

    // None until the handle is first drawn, and again after `release()`.
    LayerPtr layer;
    std::shared_ptr<GradientLayer> sublayer;
    double dx = 0;
    double dy = 0;
    bool shown = true;
    QString cursor = QStringLiteral("default");
    bool isHighlighted = false;

private:
    std::weak_ptr<Layer> parent;
};

} // namespace glimra
