#pragma once

#include "annotations/ProtoObject.h"

#include <QImage>
#include <QPainter>
#include <QRectF>

#include <functional>
#include <optional>

namespace glimra {

struct PixelCopy;

// Hides part of the screenshot under a bitmap made from the screenshot's own pixels: a
// scrambled mosaic ("pixelate") or gradients joining opposite edges ("erase"), over the whole
// box or, in the "-text" modes, only over the text recognised inside it.
class ObjConceal : public ProtoObject {
public:
    ObjConceal(ObjectHandlers* parent, const LayerPtr& objects, const LayerPtr& control);

    QString className() const override { return QStringLiteral("ObjConceal"); }

    // The screenshot the bitmap is made from: the whole source image and the shown part of it
    // (x from the left, y from the top, in pixels of the image; empty: all of it).
    struct Source {
        QImage image;
        QRectF crop;
    };
    // Filled by the editor; without it the canvas image is used.
    static std::function<std::optional<Source>()> sourceHook;

    void draw() override;
    void escEvent() override;
    QString hitTest(double x, double y) override;
    void moveBy(double dx, double dy) override;
    void mouseDrag(const MouseEvt& event, QPointF point, int button) override;
    void mouseUp(const MouseEvt& event, QPointF point, int button) override;
    void keyDown(const KeyEvt& key, bool hasEvent = true) override;
    void changeSize(int step) override;
    std::optional<QString> getProperty(const QString& name) const override;
    void setProperty(const QString& name, const QString& value) override;
    QString dump() const override;
    bool restore(const QString& json) override;

    // Recomputes the bitmap for the current rect and mode.
    void reconceal();
    // The part of the screenshot under the object, for text recognition.
    std::optional<QImage> clampedRect() const;
    // Cell size of the mosaic for an area of w x h pixels.
    double cellSize(double w, double h) const;

    // Paint one area (image pixels, y up) into a context (y up, origin lower-left) at offset (ox, oy).
    void pixelateArea(QPainter& ctx, const PixelCopy& copy, double x, double y, double w, double h, double ox,
                      double oy) const;
    static void eraseArea(QPainter& ctx, const PixelCopy& copy, double x, double y, double w, double h,
                          double ox, double oy);

    LayerPtr lbitmap;
    QString fillMode = QStringLiteral("pixelate");

    struct Dump {
        Rect rect;
        int size = 1;
        QString fillMode;
        template <class Self, class V> static void fields(Self& s, V& v) {
            v("rect", s.rect);
            v("size", s.size);
            v("fillMode", s.fillMode);
        }
    };

private:
    std::optional<Source> currentSource() const;
    void postReconceal(const QImage& image);
};

} // namespace glimra
