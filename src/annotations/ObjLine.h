#pragma once

#include "annotations/ProtoObject.h"
#include "platform/layers/ShapeLayer.h"

#include <array>

namespace glimra {

// The straight line: a stroked segment from the start point (x1, y1) along the vector
// (width, height), solid or dotted, each end with a cap ("none", "arrow" or "bullet").
class ObjLine : public ProtoObject {
public:
    ObjLine(ObjectHandlers* parent, const LayerPtr& objects, const LayerPtr& control);

    QString className() const override { return QStringLiteral("ObjLine"); }

    void draw() override;
    QString hitTest(double x, double y) override;
    void mouseDrag(const MouseEvt& event, QPointF point, int button) override;
    void mouseUp(const MouseEvt& event, QPointF point, int button) override;
    void dblClick(const MouseEvt& event, QPointF point, int button) override;
    void keyDown(const KeyEvt& key, bool hasEvent = true) override;
    std::optional<QString> getProperty(const QString& name) const override;
    void setProperty(const QString& name, const QString& value) override;
    QString dump() const override;
    bool restore(const QString& json) override;

    // The Command-click action at a point in view device pixels: cycles the cap of the end
    // knob under it, or toggles dotted on the body.
    void cmdClick(double x, double y);

    static constexpr std::array<double, 10> widths{1, 2, 3, 4, 6, 8, 11, 15, 21, 30};
    QString startCap = QStringLiteral("none");
    QString endCap = QStringLiteral("none");
    bool dotted = false;

    std::shared_ptr<ShapeLayer> shapeLayer() const { return std::static_pointer_cast<ShapeLayer>(layer); }
    double strokeWidth() const;

    struct Dump {
        Rect rect;
        int size = 1;
        QString color;
        QString startCap;
        QString endCap;
        bool dotted = false;
        template <class Self, class V> static void fields(Self& s, V& v) {
            v("rect", s.rect);
            v("size", s.size);
            v("color", s.color);
            v("startCap", s.startCap);
            v("endCap", s.endCap);
            v("dotted", s.dotted);
        }
    };
};

} // namespace glimra
