#pragma once

#include "output/ImageSaver.h"

#include <QImage>
#include <QString>

#include <functional>

namespace glimra {

// The before/after GIF: two frames, each shown `delay` seconds, repeating forever.
class GifMaker {
public:
    // Frames smaller than the larger width and height are stretched to it (nearest
    // neighbour). `baseName` is asked again for every try, so a new moment gives a new name;
    // collisions add "-2", "-3" ... The GIF carries no screen-capture mark.
    static ImageSaver::Result saveGIFToFolder(const QImage& img1, const QImage& img2, double delay,
                                              const QString& folder,
                                              const std::function<QString()>& baseName);
};

} // namespace glimra
