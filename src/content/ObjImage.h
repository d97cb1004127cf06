#pragma once

#include "annotations/ObjRectangle.h"

#include <QHash>
#include <QImage>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace glimra {

// A picture laid over the screenshot: a pasted or dropped image, or a second capture. It is a
// rectangle whose layer shows the bitmap; corner handles keep the picture's aspect ratio.
// The bitmap never travels in the JSON: the record carries `imageHash`, and a process-wide
// table maps hashes to bitmaps so that undo, copies and duplicates find the picture again.
class ObjImage : public ObjRectangle {
public:
    ObjImage(ObjectHandlers* parent, const LayerPtr& objects, const LayerPtr& control);

    QString className() const override { return QStringLiteral("ObjImage"); }

    void draw() override;
    QString hitTest(double x, double y) override;
    void mouseDrag(const MouseEvt& event, QPointF point, int button) override;
    void keyDown(const KeyEvt& key, bool hasEvent = true) override;
    std::optional<QString> getProperty(const QString& name) const override;
    void setProperty(const QString& name, const QString& value) override;
    // Also stores the picture under its hash (or drops the entry of an object without one).
    QString dump() const override;
    bool restore(const QString& json) override;
    double strokeWidth() const override;

    std::optional<QImage> overlayImage() const override { return image; }
    // Takes the picture, gives it a new hash, places it one pixel per image pixel in the view
    // and selects the object.
    bool setImage(const QImage& img) override;
    // The before/after animation: the picture, then the screenshot under it.
    void saveGIF();

    // Border widths in points by size step; size 0 draws none.
    static constexpr std::array<double, 10> widths{0, 1, 2, 3, 4, 6, 8, 11, 15, 21};
    static constexpr int hashLength = 24;

    // The bitmaps of every image object this process has dumped, by hash. Entries outlive
    // their objects, so undo can bring a deleted picture back.
    static QHash<QString, QImage>& imageTable();

    // What the GIF export needs of the editor. Unset members fall back to the canvas's shown
    // screenshot and to no writer (reported).
    struct Hub {
        std::function<std::optional<QImage>()> screenshot;
        std::function<void(const QImage& img1, const QImage& img2, double delay,
                           const std::optional<QString>& folder)>
            saveGIF;
    };
    static Hub& hub();

    std::optional<QImage> image;
    QString imageHash;

    struct Dump : BoxShape::Dump {
        Dump() { backgroundAlpha = 1.0; }
        QString imageHash;
        template <class Self, class V> static void fields(Self& s, V& v) {
            BoxShape::Dump::fields(s, v);
            v("imageHash", s.imageHash);
        }
    };

    // The rectangle as the error log prints it: "Rect(x1: 0.0, y1: 0.0, width: 0.0, height: 5.0)".
    static QString describe(const Rect& r);
};

} // namespace glimra
