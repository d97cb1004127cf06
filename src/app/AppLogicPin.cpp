// Pinned windows: making them from the current screenshot or a file, and the registry that
// keeps each one alive until it closes.
#include "app/AppLogic.h"

#include "capture/Capturer.h"
#include "core/Notifier.h"
#include "core/Telemetry.h"
#include "output/OutputRoad.h"
#include "ui/KeyableWindow.h"
#include "ui/PinWindowController.h"
#include "ui/PreviewWindowController.h"

#include <QImageReader>
#include <QScreen>
#include <QWidget>

namespace glimra {

namespace {

QPointF mainScreenCentre() {
    QScreen* main = Capturer::mainScreen();
    return main ? QRectF(main->geometry()).center() : QPointF(800, 500);
}

} // namespace

void AppLogic::pinImage() {
    // Over the editor when it is on screen, else over the preview, else mid-screen.
    QPointF mid = mainScreenCentre();
    auto* previewController = qobject_cast<PreviewWindowController*>(wcPreview.data());
    QWidget* preview = previewController ? previewController->window() : nullptr;
    if (winMain && winMain->isVisible())
        mid = QRectF(winMain->frameGeometry()).center();
    else if (preview && preview->isVisible())
        mid = QRectF(preview->frameGeometry()).center();
    OutputRoad* road = outputRoad();
    const std::optional<QImage> image = road ? road->compileImage() : std::nullopt;
    if (!image || image->isNull()) {
        Telemetry::shared().oops(QStringLiteral("pinImage(midX:midY:)"),
                                 QStringLiteral("Can't precompile image to pin"));
        return;
    }
    pinImage(*image, mid.x(), mid.y());
}

void AppLogic::pinImage(const QImage& image, double midX, double midY) {
    if (image.isNull()) {
        Telemetry::shared().oops(QStringLiteral("pinImage(img:midX:midY:)"),
                                 QStringLiteral("Can't pin an empty image"));
        return;
    }
    auto pin = std::make_unique<PinWindowController>();
    PinWindowController* window = pin.get();
    pins[window->pinId()] = std::move(pin);
    window->pin(image, midX, midY);
    Telemetry::shared().event(QStringLiteral("pin"),
                              {{QStringLiteral("width"), imgPrecompiled ? imgPrecompiled->width() : 0},
                               {QStringLiteral("height"), imgPrecompiled ? imgPrecompiled->height() : 0},
                               {QStringLiteral("count"), int(pins.size())}});
    hideMainWindow();
    // The pin takes the keyboard, whatever was active before.
    KeyableWindow::takeKeyboard(*window);
}

void AppLogic::pinImageFile(const QString& file) {
    // The editor's limits hold for pins too: a pin keeps several copies of its image.
    const ImageLoader::Result read = ImageLoader::read(file);
    const QImage image = imgNS2CG(read.image);
    if (image.isNull()) {
        const bool tooLarge = !ImageLoader::refusal(QImageReader(file).size()).isEmpty();
        Notifier::shared().warn(QStringLiteral("Can't pin image"),
                                tooLarge ? read.error
                                         : QStringLiteral("Something went wrong. Is the image file okay?"));
        return;
    }
    const QPointF mid = mainScreenCentre();
    pinImage(image, mid.x(), mid.y());
}

void AppLogic::removePin(quintptr id) {
    const auto it = pins.find(id);
    if (it == pins.end()) return;
    // The pin usually asks from inside one of its own event handlers: it goes once they return.
    PinWindowController* window = it->second.release();
    pins.erase(it);
    window->deleteLater();
}

} // namespace glimra
