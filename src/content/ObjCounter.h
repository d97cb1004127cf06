#pragma once

#include "annotations/ProtoObject.h"
#include "platform/layers/ShapeLayer.h"
#include "platform/layers/TextLayer.h"

#include <array>

namespace glimra {

// The numbered marker: a filled disc with its number, plain (style 0) or a pin whose tip
// points along the tip vector (styles 1 and 2). `rect` holds the disc centre in (x1, y1) and
// the tip vector, 1.5 radii long, in (width, height).
class ObjCounter : public ProtoObject {
public:
    ObjCounter(ObjectHandlers* parent, const LayerPtr& objects, const LayerPtr& control);

    QString className() const override { return QStringLiteral("ObjCounter"); }

    void draw() override;
    QString hitTest(double x, double y) override;
    void mouseDown(const MouseEvt& event, QPointF point, int button) override;
    void mouseDrag(const MouseEvt& event, QPointF point, int button) override;
    void mouseUp(const MouseEvt& event, QPointF point, int button) override;
    void keyDown(const KeyEvt& key, bool hasEvent = true) override;
    void remove() override;
    Rect getRect() const override;
    void changeSize(int step) override;
    // Adds "count", which the manager reads to keep its running count.
    std::optional<QString> getProperty(const QString& name) const override;
    void setProperty(const QString& name, const QString& value) override;
    QString dump() const override;
    bool restore(const QString& json) override;

    // The disc radius, image pixels.
    double radius() const;
    QPainterPath shapePath() const;
    // Re-sets the tip vector to 1.5 radii along its angle, with `snap` in 45° steps.
    void normalizeTip(bool snap);

    static constexpr std::array<double, 10> diameters{22, 28, 36, 48, 64, 84, 112, 150, 200, 266};
    static constexpr int styleCount = 3;
    static constexpr double defaultAngle = -2.356194490192345;

    std::shared_ptr<TextLayer> ltext;
    std::shared_ptr<ShapeLayer> shape;
    int style = 1;
    int count = 0;
    double prevDigitHit = 0;

    struct Dump {
        Rect rect;
        int size = 1;
        QString color;
        int style = 1;
        int count = 0;
        template <class Self, class V> static void fields(Self& s, V& v) {
            v("rect", s.rect);
            v("size", s.size);
            v("color", s.color);
            v("style", s.style);
            v("count", s.count);
        }
    };

private:
    double diameter() const;
    double savedAngle() const;
    void setNumber(int digit, double now);
};

} // namespace glimra
