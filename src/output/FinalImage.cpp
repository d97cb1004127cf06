/*
 * Composes the exported picture from a screenshot, its paddings and the painters supplied in the
 * request. compile crops the source, draws colour, screenshot and objects onto a canvas and, with
 * the backdrop on, lays that canvas over a second image. finalSize and screenshotOrigin supply the
 * geometry and must agree with each other, as the origin is derived from the size. resize stands
 * apart and scales a picture that already exists.
 */
#include "output/FinalImage.h"

#include "core/Stopwatch.h"
#include "core/Telemetry.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace glimra {

namespace {

const QString compileFn = QStringLiteral("compileImage()");

QImage::Format canvasFormat(const QImage& screenshot, bool grows) {
    // The screenshot's own layout survives unless the canvas grows: then the uncovered
    // pixels must be able to stay transparent.
    if (!grows || screenshot.hasAlphaChannel()) return screenshot.format();
    return QImage::Format_ARGB32_Premultiplied;
}

} // namespace

// The sum of both sides is truncated, not each side: 10.5 left and 10.5 right add 21 pixels, where
// truncating each would add 20.
QSize FinalImage::finalSize(const QSize& s, const CanvasPaddings& p) {
    const double horizontal = (p.padBL + p.padCL) + (p.padBR + p.padCR);
    const double vertical = (p.padBT + p.padCT) + (p.padBB + p.padCB);
    return {s.width() + int(std::trunc(horizontal)), s.height() + int(std::trunc(vertical))};
}

// Measuring from the bottom puts the fraction lost in finalSize at the top edge. With 10.5 above
// and 10.25 below, the height grows by 20, so y is 20 - 10.25 = 9.75.
QPointF FinalImage::screenshotOrigin(const QSize& s, const CanvasPaddings& p) {
    // The bottom-left corner sits (left, bottom) from the final image's bottom-left corner.
    const QSize size = finalSize(s, p);
    return {p.padBL + p.padCL, size.height() - s.height() - (p.padBB + p.padCB)};
}

// Gives nullopt only when there is no image to work on. If a canvas can't be created or painted
// later, the caller gets the cropped screenshot without annotations or backdrop.
std::optional<QImage> FinalImage::compile(const std::optional<CompileRequest>& request) {
    timerStart(QStringLiteral("Precompile Image"));
    timerStart(QStringLiteral("Precompile Main Layers"));
    // Every return goes through here, so failures send the timer event as well. The two timer
    // fields are inserted last and replace entries of the same name from eventData.
    auto closing = [&](std::optional<QImage> result) {
        timerEnd(QStringLiteral("Precompile Image"));
        QVariantMap data = request && request->eventData ? request->eventData() : QVariantMap{};
        data.insert(QStringLiteral("timername"), QStringLiteral("compileImage"));
        data.insert(QStringLiteral("timer"),
                    QString::number(timerValue(QStringLiteral("Precompile Image")), 'f', 2));
        Telemetry::shared().event(QStringLiteral("timer"), data);
        return result;
    };
    if (!request || request->source.isNull()) {
        Telemetry::shared().oops(compileFn, QStringLiteral("No image to compile"));
        return closing(std::nullopt);
    }
    // A crop reaching past the edge is cut back to the source: x 80 with width 50 on a source 100
    // wide leaves 20 columns.
    const QRect crop =
        request->crop.isEmpty() ? request->source.rect() : request->crop & request->source.rect();
    const QImage screenshot = crop == request->source.rect() ? request->source : request->source.copy(crop);
    if (screenshot.isNull()) {
        Telemetry::shared().oops(compileFn, QStringLiteral("No image to compile"));
        return closing(std::nullopt);
    }
    const CanvasPaddings& pads = request->pads;
    const QSize size = finalSize(screenshot.size(), pads);
    const bool grows = size != screenshot.size();
    // Nothing to draw over the screenshot and no border: it is the final image as it is,
    // which spares a screen-sized copy on every plain capture.
    if (!grows && !request->paintObjects && request->backdropIsOn != 1) {
        // The shortcut skips the drawing but not this call, because the editor changes it makes
        // are expected on a plain capture too.
        if (request->prepareEditor) request->prepareEditor();
        timerEnd(QStringLiteral("Precompile Main Layers"));
        return closing(screenshot);
    }
    QImage canvas(size, canvasFormat(screenshot, grows));
    if (canvas.isNull() || size.width() <= 0 || size.height() <= 0) {
        Telemetry::shared().oops(compileFn, QStringLiteral("Can't create context"));
        return closing(screenshot);
    }
    // A new QImage holds uninitialised pixels, and the padding is not painted over in every case.
    canvas.fill(Qt::transparent);
    const int dpm = screenshot.dotsPerMeterX();

    if (request->prepareEditor) request->prepareEditor();
    {
        // The inner block ends the painter before the canvas is returned or drawn into the
        // backdrop; a QImage should not be used elsewhere while it is being painted on.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(screenshotOrigin(screenshot.size(), pads));
        // From the translation on, (0, 0) is the screenshot's corner. Only the expansion is
        // included, so the backdrop padding stays transparent: a 100-pixel width with 10 on each
        // side runs from -10 to 110.
        const QRectF expanded(-pads.padCL, -pads.padCT, screenshot.width() + pads.padCL + pads.padCR,
                              screenshot.height() + pads.padCT + pads.padCB);
        if (request->innerRadius > 0 && std::isfinite(request->innerRadius)) {
            // The canvas shows the image and its objects inside these rounded corners.
            QPainterPath rounded;
            rounded.addRoundedRect(expanded, request->innerRadius, request->innerRadius);
            painter.setClipPath(rounded);
        }
        // Must come before the screenshot, which would otherwise be covered. The fill also lies
        // beneath it, so the colour shows through transparent screenshot pixels.
        if (request->canvasColor.isValid() && grows) painter.fillRect(expanded, request->canvasColor);
        painter.drawImage(QPointF(0, 0), screenshot);
        // Objects come last, on top of the image, and are still cut by the rounded clip when one
        // is set.
        if (request->paintObjects) request->paintObjects(painter);
        // Inactive means that painting never began on this canvas or that paintObjects ended it.
        if (!painter.isActive()) {
            Telemetry::shared().oops(compileFn,
                                     QStringLiteral("Can't create CGImage out of the context (objects)"));
            return closing(screenshot);
        }
    }
    timerEnd(QStringLiteral("Precompile Main Layers"));
    if (request->backdropIsOn != 1) return closing(canvas);

    timerStart(QStringLiteral("Render Backdrop"));
    QImage backdrop(size, canvas.format());
    if (backdrop.isNull()) {
        Telemetry::shared().oops(compileFn, QStringLiteral("Can't create context"));
        return closing(screenshot);
    }
    backdrop.fill(Qt::transparent);
    {
        QPainter painter(&backdrop);
        painter.setRenderHint(QPainter::Antialiasing);
        if (request->paintBackdrop) request->paintBackdrop(painter, size);
        timerEnd(QStringLiteral("Render Backdrop"));
        // paintBackdrop has just used this painter and may have left another mode set. Source-over
        // keeps the backdrop visible through the canvas's transparent pixels.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(QPointF(0, 0), canvas);
    }
    backdrop.setDotsPerMeterX(dpm);
    backdrop.setDotsPerMeterY(dpm);
    return closing(backdrop);
}

// On bad input or a failed scaling the image comes back unchanged, so the caller can't take the
// returned size for granted.
QImage FinalImage::resize(const QImage& image, int width, int height) {
    if (image.isNull() || width < 1) {
        Telemetry::shared().oops(QStringLiteral("resize(image:width:height:)"),
                                 QStringLiteral("Can't create context"));
        return image;
    }
    // The product is formed in 64 bits, since 50000 × 50000 exceeds an int. 1000×333 at width 100
    // gives 33.3, cut to 33, and very flat images keep at least one row.
    if (height < 1) height = std::max(1, int(double(qint64(image.height()) * width) / double(image.width())));
    const double scale = double(width) / double(image.width());
    // Only the width decides: 100 to 200 is a factor of 2 and repeats pixels, while 100 to 150 and
    // any reduction are smoothed.
    const bool wholeEnlargement = scale >= 1 && scale == std::floor(scale);
    const QImage out = image.scaled(width, height, Qt::IgnoreAspectRatio,
                                    wholeEnlargement ? Qt::FastTransformation : Qt::SmoothTransformation);
    if (out.isNull()) {
        Telemetry::shared().oops(QStringLiteral("resize(image:width:height:)"),
                                 QStringLiteral("Can't create CGImage out of the context"));
        return image;
    }
    return out;
}

} // namespace glimra
