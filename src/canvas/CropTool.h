#pragma once

#include "annotations/Rect.h"
#include "canvas/Handlers.h"
#include "core/KeyEvt.h"
#include "core/PixelCopy.h"
#include "platform/layers/Layer.h"
#include "platform/layers/ShapeLayer.h"
#include "platform/layers/TextLayer.h"

#include <QColorSpace>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

namespace glimra {

class EditorKeys;
class EditorLayers;
class FrameHandlers;
class Undo;

// The editor's selection rectangle: drawn out, moved and resized with the mouse, nudged with
// keys, snapped to the content by Smart Adjust or picked by flood fill. The selection is held in
// image pixels (y up); positions handed in are view device pixels. Everything outside it is dimmed.
class CropTool : public Handlers::CropTool {
public:
    static CropTool& shared();
    CropTool();

    // What the tool needs of the application hub; each may be unset.
    struct Hub {
        std::function<void(const QString& mode)> selectionStatusChanged; // "selection" or "default"
        std::function<void(bool realPixels)> setRealPixels;
        std::function<void(const QString& text, const QString& title, const QString& message, const QColor& color)>
            copyText;
        std::function<void(bool selection, bool dontHide)> copyImage;
        std::function<void()> recognizeText;
        std::function<void(bool dontRepaint)> cropToSelection;
        // The edited image's pixels, for Smart Adjust, flood fill and the average colour.
        std::function<std::optional<PixelCopy>()> pixelCopy;
        std::function<void()> saveState; // an undo snapshot
        // Runs the block with the screenshot's raw BGRA pixel copy and its row length while
        // holding the hub's image lock; not running it means there is no copy. Called on a
        // background queue.
        std::function<void(const std::function<void(const QByteArray& pixels, int bytesPerRow)>&)> withImageData;
    } hub;
    // Seconds on a steady clock; mouse events carry no time stamp of their own.
    std::function<double()> clock;

    bool isOn = false;
    Rect selection{0, 0, 100, 100};
    std::optional<Rect> suggestion;
    QString mmode = QStringLiteral("default");
    double mdsx = 0, mdsy = 0;
    Rect mouseDownSelection{0, 0, 100, 100};
    double tmMouseDown = 0;
    bool mousePressed = false;
    // The last finished measurement (WCAG 2.0 ratio, APCA Lc); absent when none is valid.
    std::optional<std::pair<double, double>> contrast;

    std::shared_ptr<ShapeLayer> lshade;
    LayerPtr lwhite, lblack, lsuggestion, ltextbg, ltextbgContrast, layer;
    std::shared_ptr<TextLayer> ltext, ltextContrast, ltcrop;

    bool on() const override { return isOn; }
    void snapSelection();
    void mouseDown(const MouseEvt& event, int button, double x, double y) override;
    void mouseMoved(double x, double y) override;
    void mouseDrag(const MouseEvt& event, double x, double y) override;
    void mouseUp(const MouseEvt& event, double x, double y) override;
    void keyDown(const KeyEvt& key);
    void expandSelection();
    void floodFillSelect(double x, double y);
    void adjustSide(const QString& side);
    void smartAdjust();
    void adjustSelection(bool allowEmpty, double dx1, double dy1, double dx2, double dy2);
    void keepInsideImage();
    void clampEdge(const QString& edge);
    QString cursor(double x, double y) override;
    QString hitTest(double x, double y) const;
    void setSelection(const std::optional<Rect>& rect);
    void draw(bool animated);
    // The selection as the hub and undo read it: present only while the tool is on.
    std::optional<Rect> currentSelection() const;
    // The rendered image (the whole canvas, or the image alone) cut to the selection; the image
    // itself without a selection, nothing when the selection lies outside it.
    std::optional<QImage> preCrop(const QImage& image) const;
    // Ends the selection after an output command used it, redrawing at once.
    void resetSelection();
    // The label text, e.g. "640×480 pt".
    QString sizeText() const;
    // Measures the selection's contrast on a background queue; the result lands on the main
    // thread in `contrast` with a redraw.
    void updateContrast();
    // Scans the selection inside the shown part (`Framer.crop`'s four fields); blocks on the
    // hub's image lock.
    std::optional<std::pair<double, double>> getContrast(double offsetX, double offsetY, double width,
                                                         double height);
    // "W: 4.5" or "A: 63.2" after the `contrastType` setting; empty without a measurement.
    QString contrastText() const;

    // Wires the tool into the router, the layer tree, the key commands, pan and zoom, the undo
    // history and the output road's hooks.
    void installInto(Handlers& handlers, EditorLayers& layers, EditorKeys& keys, FrameHandlers& frame,
                     Undo& undo, std::function<std::optional<QImage>(const QImage&)>& outputPreCrop,
                     std::function<void()>& outputResetSelection);

private:
    void turnOff();
    void statusChanged(const QString& mode);
    void requestRedraw(int kind);
    void flushRedraw(int kind);
    void saveState();
    void copyAverageColor(const QString& method);
    // Falls back to a selection of the whole image when a value is not finite.
    void sanitize();
    void contrastClicked(const MouseEvt& event);
    // The scan on a snapshot of the tool's state, safe off the main thread.
    static std::optional<std::pair<double, double>> measure(const decltype(Hub::withImageData)& withImageData, bool on, const Rect& selection,
                                                           const QColorSpace& space, double offsetX,
                                                           double offsetY, double width, double height);
};

} // namespace glimra
