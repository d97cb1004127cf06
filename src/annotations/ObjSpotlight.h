#pragma once

#include "annotations/ObjOval.h"

namespace glimra {

// The spotlight: an outline cut out of the dark curtain over the canvas. It keeps its fill
// off, draws no outline at size 0, and switches between "rect" and "oval" on double click.
class ObjSpotlight : public ObjOval {
public:
    ObjSpotlight(ObjectHandlers* parent, const LayerPtr& objects, const LayerPtr& control);

    QString className() const override { return QStringLiteral("ObjSpotlight"); }

    void dblClick(const MouseEvt& event, QPointF point, int button) override;
    void keyDown(const KeyEvt& key, bool hasEvent = true) override;
    std::optional<QString> getProperty(const QString& name) const override;
    void setProperty(const QString& name, const QString& value) override;

    static constexpr std::array<double, 10> spotlightWidths{0, 2, 3, 4, 6, 8, 11, 15, 21, 30};
    static constexpr double defaultTransparency = 0.214;

    // The stored curtain opacity, 0.214 when there is none or it is not a usable number.
    double storedTransparency() const;
};

} // namespace glimra
