/*
 * Builds a two-frame GIF from two images and stores it in a folder. Both images are brought to one
 * size and quantised in parallel, then ImageSaver handles the file and its name while GifWriter
 * encodes into it.
 */
#include "output/GifMaker.h"

#include "core/Telemetry.h"
#include "output/ColorQuantizer.h"
#include "platform/GifWriter.h"

#include <cmath>
#include <future>

#include <unistd.h>

namespace glimra {

ImageSaver::Result GifMaker::saveGIFToFolder(const QImage& img1, const QImage& img2, double delay,
                                             const QString& folder,
                                             const std::function<QString()>& baseName) {
    const QString fn = QStringLiteral("saveGIFToFolder(img1:img2:delay:url:)");
    ImageSaver::Result result;
    if (img1.isNull() || img2.isNull()) {
        result.error = QStringLiteral("No image");
        Telemetry::shared().oops(fn, QStringLiteral("Error creating gif file"));
        return result;
    }
    // Each side takes the larger value and proportions are not kept: 100×80 and 60×120 are both
    // stretched to 100×120.
    const int w = std::max(img1.width(), img2.width()), h = std::max(img1.height(), img2.height());
    auto fit = [w, h](const QImage& img) {
        if (img.width() == w && img.height() == h) return img;
        const QImage scaled = img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        return scaled.isNull() ? img : scaled;
    };
    // The two frames quantise independently, each with its own best palette.
    auto second = std::async(std::launch::async, [&] { return ColorQuantizer::quantize(fit(img2)); });
    std::vector<IndexedFrame> frames;
    frames.push_back(ColorQuantizer::quantize(fit(img1)));
    // Waits for the other thread, which reads img2 and fit by reference. Adding it second keeps
    // the frame order, whichever finishes first.
    frames.push_back(second.get());
    // Converts to hundredths: 0.25 becomes 25, and negative delays become 0.
    const int delayCs = std::max(0, int(std::lround(delay * 100)));

    auto body = [&frames, delayCs](int fd, QString* error) {
        // giflib closes the descriptor it is given; the saver keeps its own.
        const int own = ::dup(fd);
        if (own < 0) return false;
        return GifWriter::write(own, frames, 0, delayCs, error);
    };
    // baseName is asked again on each try, so its text may change between tries; the second try
    // adds "-2".
    auto nameForTry = [&baseName](int n) {
        return n == 1 ? baseName() : baseName() + QStringLiteral("-%1").arg(n);
    };
    result = ImageSaver::writeToFolder(body, folder, nameForTry, QStringLiteral(".gif"), false, false);
    if (!result.path) Telemetry::shared().oops(fn, QStringLiteral("Error creating gif file"));
    return result;
}

} // namespace glimra
