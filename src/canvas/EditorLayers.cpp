/*
 * Builds the tree of layers the editor canvas is drawn with and keeps it in step with the Framer's
 * geometry. setImage builds the tree on first use, stores the picture and redraws; redraw then
 * places the image, lets the owners lay out their own layers, and trims the checkerboard last.
 * Each owner callback is optional, and a plain layer or a default drawing step stands in for most
 * missing ones. Code that changes something usually sets pendingRedraw, and flushPendingRedraw
 * turns it into one redraw.
 */
#include "canvas/EditorLayers.h"

#include "core/Telemetry.h"
#include "platform/layers/LayerAnimation.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glimra {

EditorLayers& EditorLayers::shared() {
    static EditorLayers instance;
    return instance;
}

EditorLayers::EditorLayers() {
    // A non-finite value that a layer refused is a fault somewhere upstream: log it once per call.
    if (!Layer::onInvalidValue())
        Layer::onInvalidValue() = [](const QString& property) {
            Telemetry::shared().oops(QStringLiteral("Layer.set(%1:)").arg(property),
                                     QStringLiteral("Refused a non-finite value"));
        };
}

bool EditorLayers::systemIsDark() {
    // Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

// Two squares on one diagonal over the base colour make a pattern that repeats without a seam. At
// scale 2 the tile is 32 x 32 pixels with squares of 16.
QImage EditorLayers::checkerTile(bool dark, int scale) {
    scale = std::max(1, scale);
    QImage tile(16 * scale, 16 * scale, QImage::Format_RGB32);
    const QColor base = dark ? QColor::fromRgbF(0.165f, 0.165f, 0.165f) : QColor(Qt::white);
    const QColor square = dark ? QColor::fromRgbF(0.2f, 0.2f, 0.2f) : QColor::fromRgbF(0.95f, 0.95f, 0.95f);
    // A new QImage holds undefined pixels, and the two squares cover only half of them.
    tile.fill(base);
    QPainter p(&tile);
    p.fillRect(QRect(0, 0, 8 * scale, 8 * scale), square);
    p.fillRect(QRect(8 * scale, 8 * scale, 8 * scale, 8 * scale), square);
    return tile;
}

void EditorLayers::setCheckerboard(bool dark) {
    checkerDark = dark;
    // The tile is drawn at the screen's pixel density so the squares stay sharp.
    checkerScale = std::max(1, int(std::ceil(Framer::shared().dpr.get())));
    if (checker) checker->setBackgroundPattern(checkerTile(dark, checkerScale), checkerScale);
}

// Needs root to exist. The frame is a placeholder until updateCheckerFrame sets the real one.
void EditorLayers::initChecker() {
    checker = Layer::make();
    checker->setFrame(QRectF(0, 0, 100, 200));
    setCheckerboard(systemIsDark());
    root->addSublayer(checker);
}

// Meant to run once: setImage calls it while imageLayer is null, and redraw does nothing until
// then.
void EditorLayers::initLayers() {
    if (!root) {
        // Off screen (tests, export) the tree still needs a top.
        root = Layer::make();
        root->setAnchorPoint(QPointF(0, 0));
    }
    initChecker();
    imageLayer = Layer::make();
    imageLayer->setMagnificationFilter(LayerFilter::Nearest);

    backdrop = owners.backdropLayer ? owners.backdropLayer() : Layer::make();
    root->addSublayer(backdrop);

    if (owners.objectsLayer) {
        objects = owners.objectsLayer();
    } else {
        objects = Layer::make();
        // The mask shows objects only where it is opaque, so its colour does not matter;
        // defaultDrawObjects gives it its frame.
        auto mask = Layer::make();
        mask->setBackgroundColor(Qt::black);
        objects->setMask(mask);
    }
    root->addSublayer(objects);
    if (owners.canvasLayer) {
        lcanvas = owners.canvasLayer();
    } else {
        lcanvas = Layer::make();
        // Puts the canvas below the curtain at -10, and both below objects left at the default
        // height of 0.
        lcanvas->setZPosition(-200);
        lcanvas->setMasksToBounds(true);
        objects->addSublayer(lcanvas);
    }
    lcanvas->addSublayer(imageLayer);
    if (owners.curtainLayer) {
        // A null lcurtain marks the curtain as the owner's, and defaultDrawObjects then leaves its
        // visibility alone.
        lcurtain.reset();
        auto curtain = owners.curtainLayer();
        objects->addSublayer(curtain);
        curtain->setZPosition(-10);
    } else {
        lcurtain = ShapeLayer::make();
        lcurtain->setFillColor(QColor::fromRgbF(0, 0, 0, 0.214f));
        lcurtain->setFillRule(FillRule::EvenOdd);
        objects->addSublayer(lcurtain);
        lcurtain->setZPosition(-10);
    }

    control = owners.controlLayer ? owners.controlLayer() : Layer::make();
    crop = owners.cropLayer ? owners.cropLayer() : Layer::make();
    marquee = owners.marqueeLayer ? owners.marqueeLayer() : Layer::make();
    ruler = owners.rulerLayer ? owners.rulerLayer() : Layer::make();
    for (const auto& l : {control, crop, marquee, ruler})
        root->addSublayer(l);
    std::fputs("Layers Initialised\n", stdout);
}

// Maps image coordinates to view points. Qt applies the left factor first, so the scale comes
// before the shift: with zoom 1, dpr 2 and bx 100, x = 10 becomes 5 and then 55.
QTransform EditorLayers::canvasTransform(const Framer& framer) {
    const double d = framer.dpr.get(), z = framer.zoom.get();
    return QTransform::fromScale(z / d, z / d) *
           QTransform::fromTranslate(framer.bx.get() / d, framer.by.get() / d);
}

// Grows the source by its paddings. A source of 200 x 100 at 0,0 with padCL 10, padCR 20 and 5 for
// the other two gives -10,-5 and 230 x 110.
Rect EditorLayers::expandedImageRect(const Framer& framer) {
    const Framer::Paddings p = framer.paddings();
    const Rect& s = framer.source;
    return Rect(s.x1 - p.padCL, s.y1 - p.padCB, s.width + p.padCL + p.padCR, s.height + p.padCB + p.padCT);
}

void EditorLayers::defaultDrawObjects() {
    const Framer& f = Framer::shared();
    objects->setTransform(canvasTransform(f));
    const QRectF r = expandedImageRect(f).toQRectF();
    if (objects->mask()) objects->mask()->setFrame(r);
    lcanvas->setFrame(r);
    if (lcurtain) lcurtain->setHidden(true);
}

void EditorLayers::updateCheckerFrame() {
    if (!checker) return;
    const Framer& f = Framer::shared();
    const double k = 2 / f.dpr.get();
    checker->setFrame(QRectF(f.area.x1 * k, f.area.y1 * k, f.area.width * k, f.area.height * k));
    // The tile is rebuilt only when the rounded density changes: going from 1.25 to 1.5 keeps it,
    // as both round up to 2.
    if (checkerScale != std::max(1, int(std::ceil(f.dpr.get())))) setCheckerboard(checkerDark);
}

void EditorLayers::setImage(const QImage& img) {
    if (!imageLayer) initLayers();
    // Shared, not copied: the canvas shows the caller's pixels.
    image = img;
    {
        // Groups the new checkerboard frame and the new contents, so they change together.
        TransactionScope tx;
        updateCheckerFrame();
        imageLayer->setContents(image);
    }
    redraw(false);
}

void EditorLayers::redraw(bool animated) {
    if (!imageLayer) return;
    // Text editing turns animation off even when the caller asked for it.
    const bool anim = animated && !textEditing;
    Transaction::begin();
    if (anim) {
        Transaction::setAnimationDuration(animationDuration);
        Transaction::setDisableActions(false);
    } else {
        Transaction::setDisableActions(true);
    }
    const Framer& f = Framer::shared();
    // Enlarged pixels stay hard-edged from zoom 1 up; below that the image is smoothed.
    imageLayer->setMagnificationFilter(f.zoom.get() < 1 ? LayerFilter::Linear : LayerFilter::Nearest);
    const Framer::Paddings p = f.paddings();
    // Relative to lcanvas, whose frame starts further out by the same paddings: with the source at
    // 0 and padCL 10, the canvas starts at -10 and the image at 10 inside it.
    imageLayer->setFrame(
        QRectF(f.source.x1 + p.padCL, f.source.y1 + p.padCB, f.source.width, f.source.height));
    if (owners.layoutBackdrop) owners.layoutBackdrop();
    if (owners.drawObjects)
        owners.drawObjects();
    else
        defaultDrawObjects();
    if (owners.drawCrop) owners.drawCrop(anim);
    if (owners.drawRuler) owners.drawRuler();
    // Behind an opaque screenshot the checkerboard never shows: skip painting it there.
    // One point is kept at each edge so no seam opens where the image edge is smoothed.
    if (checker) {
        // Read only after the owners have drawn, since they may change the corners, opacity or
        // visibility tested here.
        const bool squareCorners =
            (!objects->mask() || objects->mask()->cornerRadius() == 0) && lcanvas->cornerRadius() == 0;
        const bool opaque =
            !image.hasAlphaChannel() && objects->opacity() == 1 && !objects->isHidden() && squareCorners;
        const Rect& d = f.destFull;
        // While animating the image is not yet at its final place, so nothing is left out.
        // Otherwise a 200 x 100 image at 0,0 covers 1,1 and 198 x 98.
        checker->setCoveredRect(opaque && !anim ? QRectF(d.x1 + 1, d.y1 + 1, d.width - 2, d.height - 2)
                                                : QRectF());
    }
    Transaction::commit();
}

// A request of 0 draws nothing, 1 redraws at once and 2 redraws with animation.
void EditorLayers::flushPendingRedraw() {
    const int request = pendingRedraw;
    if (request >= 1) redraw(request == 2);
    pendingRedraw = 0;
}

} // namespace glimra
