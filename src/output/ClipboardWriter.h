#pragma once

#include <QImage>

#include <functional>

namespace glimra {

// Puts images on the clipboard as "image/png", served by this process.
class ClipboardWriter {
public:
    // Encodes on a background queue and replaces the clipboard on the main thread. A failed
    // encoding leaves what the clipboard held; of overlapping copies the newest one wins.
    // `done` runs on the main thread with whether the clipboard now holds this image.
    static void copyToClipboard(const QImage& image, double dpr, std::function<void(bool)> done = {});
};

} // namespace glimra
