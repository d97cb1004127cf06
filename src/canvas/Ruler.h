#pragma once

#include "annotations/Rect.h"
#include "canvas/Handlers.h"
#include "core/KeyEvt.h"
#include "core/PixelCopy.h"
#include "platform/layers/Layer.h"
#include "platform/layers/ShapeLayer.h"
#include "platform/layers/TextLayer.h"

#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace glimra {

class EditorKeys;
class EditorLayers;
class Undo;

// The live pixel ruler: while a ruler key is held it measures the run of like-coloured pixels
// around the pointer, horizontally or vertically, and draws it as a bar with caps and a size
// label. Option shows a guide across the whole image; a click imprints the measurement as an
// annotation object. Positions handed in are view device pixels; the span is in image pixels.
class Ruler : public Handlers::Ruler {
public:
    static Ruler& shared();
    Ruler();

    struct Hub {
        std::function<bool()> hasRenderedImage;
        // The raw pixel copy of the loaded image (crop as the viewport shows it), or nothing.
        std::function<std::optional<PixelCopy>()> pixelCopy;
    } hub;

    static constexpr double defaultSensitivity = 3.54;
    static constexpr int hideMs = 800;

    LayerPtr layer;
    std::shared_ptr<ShapeLayer> lshape;
    std::shared_ptr<TextLayer> ltext;
    double pointX = 0, pointY = 0;
    double pointSourceX = 0, pointSourceY = 0;
    Rect rect{10, 10, 1000, 1};
    QString text;
    double value = 0;
    bool vertical = true;
    bool guide = false;
    int persistence = 0;
    double validZoom = 0;
    bool isOn = false;
    std::unique_ptr<QTimer> timerHide;
    double sensitivity = defaultSensitivity;

    bool on() const override { return isOn; }
    void draw();
    std::pair<QPainterPath, QRectF> buildPath();
    QPointF labelPosition(double x, double y) const;
    void setPoint(double x, double y);
    void formatText(double v);
    void measure(bool vertical, int persistence, bool guide, const QString& keys);
    std::pair<double, double> scout(double sx, double sy, bool vertical, int persistence);

    void handleMouseMove(double x, double y) override;
    void handleKeyDown(const KeyEvt& event, bool allowed);
    void handleKeyUp();
    void changeSensitivity(const MouseEvt& event) override;
    void commitMeasurement() override;

    // The edge threshold: trunc(2 × sensitivity²).
    int threshold() const;

    // Wires the ruler into the router, the layer tree and the key commands; unset hooks fall
    // back to the canvas's own image.
    void installInto(Handlers& handlers, EditorLayers& layers, EditorKeys& keys,
                     std::function<bool()> hasRenderedImage = {},
                     std::function<std::optional<PixelCopy>()> pixelCopy = {});

private:
    void turnOff();
    void requestRedraw();
};

} // namespace glimra
