#pragma once

#include "annotations/ProtoObject.h"
#include "platform/layers/ShapeLayer.h"
#include "platform/layers/TextLayer.h"

namespace glimra {

// A measurement: a horizontal or vertical line with end ticks and a label plate that shows
// its length ("120px", "60.5pt"). `rect` holds the line in image pixels; its cross-axis
// extent is 0 once drawn. The label can be dragged along and across the line, and a
// double-click or Command-click on it switches between pixels and points.
class ObjRuler : public ProtoObject {
public:
    ObjRuler(ObjectHandlers* parent, const LayerPtr& objects, const LayerPtr& control);

    QString className() const override { return QStringLiteral("ObjRuler"); }

    void draw() override;
    QString hitTest(double x, double y) override;
    void mouseDown(const MouseEvt& event, QPointF point, int button) override;
    void mouseDrag(const MouseEvt& event, QPointF point, int button) override;
    void mouseUp(const MouseEvt& event, QPointF point, int button) override;
    void dblClick(const MouseEvt& event, QPointF point, int button) override;
    void keyDown(const KeyEvt& key, bool hasEvent = true) override;
    std::optional<QString> getProperty(const QString& name) const override;
    void setProperty(const QString& name, const QString& value) override;
    QString dump() const override;
    bool restore(const QString& json) override;

    // Names the end handles for the orientation: "b-resize"/"t-resize" or "l-resize"/"r-resize".
    void setVertical(bool v);
    // The line and its ticks, image pixels (or view points with `forView`).
    QPainterPath rulerPath(bool forView = false) const;
    QString labelText() const;
    // Switches the label between pixels and points when (x, y), view device pixels, is on it.
    void toggleUnits(double x, double y);

    bool vertical = true;
    // Divisor of the label: shown number = length / dpr; "px" when exactly 1, else "pt".
    double dpr = 2.0;
    // The label's place along the line (0 the start, 1 the far end).
    double tperc = 0.5;
    // The label's distance from the line in points; negative is the other side.
    double tdist = 20;
    // A one-shot request: the next drawing moves the label across when it would leave the image.
    bool flipIfNeeded = false;
    // The label plate as last drawn, image pixels.
    Rect textRect{0, 0, 0, 0};
    std::shared_ptr<TextLayer> ltext;
    std::shared_ptr<ShapeLayer> shape;
    double mdPerc = 0;
    double mdDist = 0;

    struct Dump {
        Rect rect;
        int size = 1;
        QString color;
        bool vertical = true;
        double tperc = 0.5;
        double tdist = 20;
        double dpr = 2.0;
        template <class Self, class V> static void fields(Self& s, V& v) {
            v("rect", s.rect);
            v("size", s.size);
            v("color", s.color);
            v("vertical", s.vertical);
            v("tperc", s.tperc);
            v("tdist", s.tdist);
            v("dpr", s.dpr);
        }
    };
};

} // namespace glimra
