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

    void draw(double x, double y);

    LayerPtr layer;
    std::shared_ptr<GradientLayer> sublayer;
    double dx = 0;
    double dy = 0;
    bool shown = true;
    QString cursor = QStringLiteral("default");
    bool isHighlighted = false;
};

} // namespace glimra
