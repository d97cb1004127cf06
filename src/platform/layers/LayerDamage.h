#pragma once

#include "platform/layers/Layer.h"

#include <QRect>
#include <QRegion>
#include <QTransform>

#include <vector>

namespace glimra {

// Finds the pixels of a view that differ from the frame it drew last, so that the view
// repaints those and keeps the rest: a step that moves one object of hundreds repaints that
// object's old and new place, not the scene. It compares each layer's versions and place with
// what it recorded at the last frame, walking down only where something changed.
//
// Everything a layer draws lies in its reach (LayerRenderer::deviceReach), and every change
// of a layer's drawing bumps its versions; animations, which change what shows without a
// change of the model, make the caller repaint whole frames.
class LayerDamage {
public:
    LayerDamage();

    // The pixels to repaint since the last call, for `root` drawn with `rootTransform` (its
    // space to the view's pixels) into `bounds`; with `whole` (or on the first call), all of
    // `bounds`. Records the tree as it is now either way.
    QRegion update(const Layer& root, const QTransform& rootTransform, double now, const QRect& bounds,
                   bool whole);

private:
    // `drawnAt`: where the parent's record says the layer was drawn; null when it was not
    // among the parent's sublayers then.
    void visit(const Layer& l, const QTransform& parentT, const QRect* drawnAt);
    void record(const Layer& l, const QTransform& t);
    void add(const QRect& r);

    quint64 id;
    double now = 0;
    std::vector<QRect> rects;
    quint64 rootSerial = 0;
};

} // namespace glimra
