#pragma once

#include "canvas/Framer.h"
#include "platform/layers/Layer.h"
#include "platform/layers/ShapeLayer.h"

#include <QImage>
#include <QTransform>

#include <functional>

namespace glimra {

// The canvas's layer tree and its one redraw. Code that changes geometry or style only
// raises `pendingRedraw` (1, or 2 for an animated change); the input handlers flush it once
// at the end of each event.
class EditorLayers {
public:
    static EditorLayers& shared();
    EditorLayers();

    QImage image;
    LayerPtr root;
    LayerPtr checker;
    LayerPtr imageLayer;
    LayerPtr backdrop;
    LayerPtr objects;
    LayerPtr control;
    LayerPtr crop;
    LayerPtr marquee;
    LayerPtr ruler;
    int pendingRedraw = 0;
    bool textEditing = false;

    // The layers other subsystems own, and their share of every redraw. Until an owner
    // installs its own, the tree uses plain stand-ins: the objects layer then maps image
    // pixels to view points itself and the canvas layer frames the image.
    struct Owners {
        std::function<LayerPtr()> backdropLayer; // the backdrop's root layer
        std::function<LayerPtr()> objectsLayer;  // the object manager's main layer
        std::function<LayerPtr()> canvasLayer;   // the object manager's canvas layer (holds the image)
        std::function<LayerPtr()> curtainLayer;  // the spotlight curtain
        std::function<LayerPtr()> controlLayer;  // handles of the selected object
        std::function<LayerPtr()> cropLayer;
        std::function<LayerPtr()> marqueeLayer;
        std::function<LayerPtr()> rulerLayer;
        std::function<void()> layoutBackdrop;
        std::function<void()> drawObjects;
        std::function<void(bool animated)> drawCrop;
        std::function<void()> drawRuler;
    } owners;

    // The layers the tree uses when no owner has installed its own.
    LayerPtr lcanvas;
    std::shared_ptr<ShapeLayer> lcurtain;

    static constexpr double animationDuration = 0.15;

    void setImage(const QImage& img);
    void redraw(bool animated);
    void flushPendingRedraw();
    void updateCheckerFrame();
    void setCheckerboard(bool dark);
    void initChecker();
    void initLayers();

    // Image pixels to view points, as the objects layer maps them: scale zoom / dpr, then
    // move by the origin / dpr.
    static QTransform canvasTransform(const Framer& framer);
    // The image grown by the canvas paddings, image pixels.
    static Rect expandedImageRect(const Framer& framer);
    // The checkerboard tile: 16 x 16 points at `scale` pixels per point.
    static QImage checkerTile(bool dark, int scale);
    static bool systemIsDark();

private:
    void defaultDrawObjects();
    int checkerScale = 0;
    bool checkerDark = false;
};

} // namespace glimra
