#pragma once

#include "annotations/ProtoObject.h"
#include "platform/layers/ShapeLayer.h"

namespace glimra {

// The arrow: a filled outline in one of four styles (type 0), or a stroked line with open
// heads, straight or bent through a control point, with a head at the end (type 1) or at
// both ends (type 2). `rect` holds the start point and the vector to the end point.
class ObjArrow : public ProtoObject {
public:
    ObjArrow(ObjectHandlers* parent, const LayerPtr& objects, const LayerPtr& control);

    QString className() const override { return QStringLiteral("ObjArrow"); }

    void draw() override;
    QString hitTest(double x, double y) override;
    void mouseDrag(const MouseEvt& event, QPointF point, int button) override;
    void mouseUp(const MouseEvt& event, QPointF point, int button) override;
    void dblClick(const MouseEvt& event, QPointF point, int button) override;
    void keyDown(const KeyEvt& key, bool hasEvent = true) override;
    void keyUp(const KeyEvt& key, bool hasEvent = true) override;
    std::optional<QString> getProperty(const QString& name) const override;
    void setProperty(const QString& name, const QString& value) override;
    QString dump() const override;
    bool restore(const QString& json) override;

    void cycleStyle();

    int style = 0;
    int type = 0;
    double midpa = 0;
    double midpd = 0.5;
    QPointF center;
    double radius = 0;
    double width = 0;
    bool reversed = false;
    std::shared_ptr<ShapeLayer> shape;

    struct Dump {
        Rect rect;
        int size = 1;
        QString color;
        int type = 0;
        int style = 0;
        double midpa = 0;
        double midpd = 0.5;
        template <class Self, class V> static void fields(Self& s, V& v) {
            v("rect", s.rect);
            v("size", s.size);
            v("color", s.color);
            v("type", s.type);
            v("style", s.style);
            v("midpa", s.midpa);
            v("midpd", s.midpd);
        }
    };

    // Stroke width in image pixels of a line arrow of length `L` at size step `size`.
    static double strokeWidthFor(double L, int size, double dpr);
};

} // namespace glimra
