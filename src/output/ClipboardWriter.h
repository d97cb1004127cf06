#pragma once

#include <QImage>

#include <functional>

namespace glimra {

// Puts images on the clipboard as "image/png" (or an image file's own encoded type), served by
// this process.
class ClipboardWriter {
public:
    // Encodes on a background queue and replaces the clipboard on the main thread. A failed
    // encoding leaves what the clipboard held; of overlapping copies the newest one wins.
    // `done` runs on the main thread with whether the clipboard now holds this image.
    static void copyToClipboard(const QImage& image, double dpr, std::function<void(bool)> done = {});
    // The same for an image file's bytes as they are, of the MIME type `type`: nothing is
    // decoded. A file that can't be read leaves the clipboard as it was.
    static void copyFile(const QString& path, const QString& type, std::function<void(bool)> done = {});
};

} // namespace glimra
