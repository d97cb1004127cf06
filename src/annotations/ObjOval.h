#pragma once

#include "annotations/BoxShape.h"
#include "annotations/ProtoObject.h"
#include "content/Point.h"
#include "platform/layers/ShapeLayer.h"

#include <array>

namespace glimra {

// The oval: a closed hand-tuned curve inscribed in the box ("oval", or "rect" for a rounded
// rectangle with slightly bowed sides), stroked in the object colour with an optional
// translucent fill, and eight resize handles.
class ObjOval : public ProtoObject {
public:
    ObjOval(ObjectHandlers* parent, const LayerPtr& objects, const LayerPtr& control);

    QString className() const override { return QStringLiteral("ObjOval"); }

    void draw() override;
    std::optional<QPainterPath> getShapePath() const override;
    QString hitTest(double x, double y) override;
    void mouseUp(const MouseEvt& event, QPointF point, int button) override;
    void keyDown(const KeyEvt& key, bool hasEvent = true) override;
    std::optional<QString> getProperty(const QString& name) const override;
    void setProperty(const QString& name, const QString& value) override;
    QString dump() const override;
    bool restore(const QString& json) override;

    // The nine outline records of each shape for the current box.
    virtual std::vector<Point> getRectPoints() const;
    virtual std::vector<Point> getOvalPoints() const;

    static constexpr std::array<double, 10> ovalWidths{1, 2, 3, 4, 6, 8, 11, 15, 21, 30};
    std::array<double, 10> widths = ovalWidths;
    bool showBorder = true;
    bool showBackground = false;
    double backgroundAlpha = 0.3;
    QString shape = QStringLiteral("oval");
    std::vector<Point> segments;
    QString pathStamp;

    std::shared_ptr<ShapeLayer> shapeLayer() const { return std::static_pointer_cast<ShapeLayer>(layer); }
    // The stroke width of the current size step, points.
    double strokeWidth() const;

    struct Dump : BoxShape::Dump {
        QString shape;
        template <class Self, class V> static void fields(Self& s, V& v) {
            BoxShape::Dump::fields(s, v);
            v("shape", s.shape);
        }
    };

protected:
    // The digit of a digit key, or nothing (not a digit key, or characters that are no number).
    static std::optional<int> digitOf(const KeyEvt& key, bool hasEvent);
};

} // namespace glimra
