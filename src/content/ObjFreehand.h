#pragma once

#include "annotations/ProtoObject.h"
#include "content/Point.h"
#include "platform/layers/ShapeLayer.h"

#include <QHash>

#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace glimra {

// The pen: records the pointer positions of one drag, shows a smoothed centre line while the
// user draws and, on release, a filled outline whose width follows the drawing speed. Shortly
// after, a stroke that looks like an ellipse or a rectangle is tidied into that shape. The
// samples stay in the coordinates of the drawing: moves shift the layer, resizes scale the
// samples about the corner of `rawRect`, and every edit rebuilds from the raw samples.
class ObjFreehand : public ProtoObject {
public:
    ObjFreehand(ObjectHandlers* parent, const LayerPtr& objects, const LayerPtr& control);
    ~ObjFreehand() override;

    QString className() const override { return QStringLiteral("ObjFreehand"); }

    void draw() override;
    QString getCursor(double x, double y) override;
    QString hitTest(double x, double y) override;
    void mouseDown(const MouseEvt& event, QPointF point, int button) override;
    void mouseDrag(const MouseEvt& event, QPointF point, int button) override;
    void mouseUp(const MouseEvt& event, QPointF point, int button) override;
    void dblClick(const MouseEvt& event, QPointF point, int button) override;
    void keyDown(const KeyEvt& key, bool hasEvent = true) override;
    void changeSize(int step) override;
    std::optional<QString> getProperty(const QString& name) const override;
    void setProperty(const QString& name, const QString& value) override;
    QString dump() const override;
    bool restore(const QString& json) override;

    // Redraws the live centre line while the stroke is drawn.
    virtual void realtimeUpdate();
    // The delayed shape recognition after the stroke ended.
    virtual void correctShape();
    // Recomputes the outline and its path from the raw samples.
    virtual void rebuild();

    // Whole-pixel box around the samples; (0, 0, 0, 0) for none.
    static Rect pointsBounds(const std::vector<Point>& samples);
    // The raw samples of every stroke dumped in this process, by `pointsHash`. Scene JSON,
    // snapshots and copies carry only the key.
    static QHash<QString, std::vector<Point>>& rawPointsTable();

    static constexpr int correctionDelayMs = 200;

    std::vector<double> widths{1.5, 2.5, 3.8, 5.6, 8.4, 12.7, 19.0, 28.5, 42.7, 64.0};
    std::shared_ptr<ShapeLayer> lline;
    std::vector<Point> points;
    std::vector<Point> shape;
    std::vector<Point> rawPoints;
    std::vector<Point> segmentizedPoints;
    std::optional<QPainterPath> pathOutline;
    double variability = 0.25;
    double smoothing = 0.6;
    bool realtimeShape = false;
    int capStyle = 0;
    double resolution = 0;
    Rect rawRect{0, 0, 1, 1};
    int lockDirection = 0;
    QString shapeCorrection;
    QString pointsHash;

    struct Dump {
        Rect rect;
        int size = 1;
        QString color;
        double resolution = 0;
        double smoothing = 0;
        int capStyle = 0;
        QString shapeCorrection;
        Rect rawRect;
        QString pointsHash;
        template <class Self, class V> static void fields(Self& s, V& v) {
            v("rect", s.rect);
            v("size", s.size);
            v("color", s.color);
            v("resolution", s.resolution);
            v("smoothing", s.smoothing);
            v("capStyle", s.capStyle);
            v("shapeCorrection", s.shapeCorrection);
            v("rawRect", s.rawRect);
            v("pointsHash", s.pointsHash);
        }
    };

    std::shared_ptr<ShapeLayer> shapeLayer() const { return std::static_pointer_cast<ShapeLayer>(layer); }
    // The stroke width of the current size step, points.
    double strokeWidth() const;
    // Is the shape-recognition timer waiting?
    bool correctionPending() const;

protected:
    // The colour a dump stores.
    virtual QColor storedColor() const { return color; }

private:
    std::unique_ptr<QTimer> tmCorrect;
};

} // namespace glimra
