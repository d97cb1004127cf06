#pragma once

#include "annotations/BoxShape.h"
#include "annotations/ProtoObject.h"

#include <array>

namespace glimra {

// The rectangle: a border in the object colour, an optional translucent fill, corners that
// round as the box grows, and eight resize handles.
class ObjRectangle : public ProtoObject {
public:
    ObjRectangle(ObjectHandlers* parent, const LayerPtr& objects, const LayerPtr& control);

    QString className() const override { return QStringLiteral("ObjRectangle"); }

    void draw() override;
    std::optional<QPainterPath> getShapePath() const override;
    QString hitTest(double x, double y) override;
    void mouseUp(const MouseEvt& event, QPointF point, int button) override;
    void keyDown(const KeyEvt& key, bool hasEvent = true) override;
    std::optional<QString> getProperty(const QString& name) const override;
    void setProperty(const QString& name, const QString& value) override;
    QString dump() const override;
    bool restore(const QString& json) override;

    // Stroke widths in points by size step.
    static constexpr std::array<double, 10> widths{1, 2, 3, 4, 6, 8, 11, 15, 21, 30};
    bool showBorder = true;
    bool showBackground = false;
    double backgroundAlpha = 0.3;

    using Dump = BoxShape::Dump;

    // The stroke width of the current size step, points. Subclasses with their own width table
    // answer from it.
    virtual double strokeWidth() const;
    // Corner radius in points of the rectangle `r` for stroke width `w`.
    static double cornerRadius(double w, const Rect& r, double dpr);

protected:
    // Snapshots re-dump every object; an unchanged record reuses its text.
    mutable std::optional<Dump> lastDump;
    mutable QString lastDumpText;

    // Layer setup shared with classes that draw like the rectangle.
    void setUpLayer();
};

} // namespace glimra
