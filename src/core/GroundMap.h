#pragma once

#include <QImage>

namespace glimra {

// What the text of a screenshot stands on. Each pixel is measured against the ground it lies on,
// so that text comes out dark on white whether its own ground is light or dark: one screenshot
// often holds both (a light window on a dark desktop, a terminal in a page, a backdrop's gradient
// around a shot).
class GroundMap {
public:
    // Turns a grey image (8-bit) into ink on white, levels stretched so that the strongest ink is
    // black; returns the grey level at and below which a pixel is ink.
    static int inkOnWhite(QImage& grey);
};

} // namespace glimra
