// Picture backdrops: a custom image file or the desktop picture.
#include "backdrop/Backdrop.h"

#include "backdrop/BgHelper.h"
#include "canvas/Undo.h"
#include "capture/Capturer.h"
#include "core/ColorFormats.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "platform/DispatchQueue.h"
#include "platform/ImageLoader.h"

#include <QFileInfo>

namespace glimra {

namespace {

constexpr int blurSide = 480; // the blurred copy's longer side, whatever the picture's size

} // namespace

// The word "wallpaper" is handled at once on the calling thread. Any other path is read on a
// worker under lockFileLoading and finished on the main thread, so the caller returns before the
// picture is in place. Each outcome ends by saving an undo state, so callers need not.
void Backdrop::loadFile(const QString& path) {
    if (path == QLatin1String("wallpaper")) {
        setupWallpaper();
        saveConfig();
        Undo::shared().saveState(QString());
        return;
    }
    DispatchQueue::global().async([this, path] {
        std::unique_lock lock(lockFileLoading);
        timerStart(QStringLiteral("Load Backdrop File"));
        // Within the editor's limits: the backdrop is held and drawn with the screenshot.
        QImage bitmap = ImageLoader::read(path).image;
        if (!bitmap.isNull()) bitmap = imgNS2CG(bitmap);
        if (!bitmap.isNull()) {
            backdropImage = bitmap;
            // Released before the hand-over, because finishLoad goes through setupImage, which
            // takes this same lock on the main thread.
            lock.unlock();
            // Not waited for: a worker blocked on the main thread would hold up quitting.
            DispatchQueue::main().async([this, bitmap] {
                finishLoad(bitmap);
                timerEnd(QStringLiteral("Load Backdrop File"));
            });
            return;
        }
        lock.unlock();
        DispatchQueue::main().async([this] {
            setupWallpaper();
            saveConfig();
            Undo::shared().saveState(QString());
            Telemetry::shared().oops(QStringLiteral("loadFile(path:)"),
                                     QStringLiteral("Failed to open image file"));
        });
        timerEnd(QStringLiteral("Load Backdrop File"));
    });
}

void Backdrop::finishLoad(const QImage& image) {
    backdropImage = image;
    // Called directly because setup only calls setupImage when the mode changes. Swapping one
    // picture for another keeps the mode at "image", and setup alone would go on showing the old
    // one.
    setupImage();
    setup(false);
    Undo::shared().saveState(QString());
}

// Without a usable picture this turns to setupWallpaper, which calls back only once it has stored
// one, so the two cannot loop. A given average saves computing it from the pixels.
void Backdrop::setupImage(std::optional<QColor> average) {
    // A file being read holds the lock: the render waits here for its picture.
    { std::scoped_lock wait(lockFileLoading); }
    if (!backdropImage || backdropImage->isNull()) {
        setupWallpaper();
        return;
    }
    const QImage picture = *backdropImage;
    if (c.blur > 0)
        startBlur(picture);
    else
        setPicture(picture);
    const QString colour = hexString(average ? *average : BgHelper::averageColor(picture));
    lgradient->setHidden(true);
    c.mode = QStringLiteral("image");
    // The average is written twice to give a colour pair, such as "#8090A0,#8090A0". setup reads
    // c.colors again afterwards for its shadow and canvas colours.
    c.colors = colour + QLatin1Char(',') + colour;
    c.stops.clear();
    c.noise = 0.03;
}

void Backdrop::startBlur(const QImage& picture) {
    const double radius = 2 * c.blur;
    // Each blur takes a new number, and setPicture raises the counter too, so a result that
    // arrives after a newer picture no longer matches and is dropped.
    const int generation = ++pictureGeneration;
    DispatchQueue::global().async([this, picture, radius, generation] {
        timerStart(QStringLiteral("Setup Blur"));
        const double w = picture.width(), h = picture.height();
        // The longer side becomes blurSide: 1920x1080 gives 480x270, and 1080x1920 gives 270x480.
        const QSizeF size = h * blurSide / w > blurSide ? QSizeF(w * blurSide / h, blurSide)
                                                        : QSizeF(blurSide, h * blurSide / w);
        // If resizing fails, the full-size picture is blurred instead.
        const QImage small = BgHelper::resizeImage(picture, size.width(), size.height()).value_or(picture);
        const QImage blurred = BgHelper::blurCrop(small, radius).value_or(QImage());
        timerEnd(QStringLiteral("Setup Blur"));
        DispatchQueue::main().async([this, blurred, generation] {
            if (generation == pictureGeneration) setPicture(blurred);
        });
    });
}

void Backdrop::setupWallpaper() {
    timerStart(QStringLiteral("setupWallpaper"));
    const QImage wallpaper = Capturer::getWallpaper(0);
    if (!wallpaper.isNull()) {
        {
            // The inner scope must end before setupImage, which locks the same mutex on this
            // thread.
            std::scoped_lock lock(lockFileLoading);
            backdropImage = wallpaper;
        }
        setupImage();
    }
    timerEnd(QStringLiteral("setupWallpaper"));
}

} // namespace glimra
