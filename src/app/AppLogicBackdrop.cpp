/*
 * Turns a backdrop on for the current screenshot, or refuses with a notice that leads to the
 * settings, and passes a picture picked by the user to the backdrop panel.
 */
#include "app/AppLogic.h"

#include "annotations/ObjectHandlers.h"
#include "backdrop/Backdrop.h"
#include "backdrop/BackdropViewController.h"
#include "core/Notifier.h"
#include "core/Telemetry.h"

#include <QByteArray>
#include <QFileDialog>
#include <QImageReader>
#include <QStandardPaths>
#include <QStringList>

namespace glimra {

void AppLogic::switchBackdrop(const QString& method) {
    // finishGrab sets this flag after loadImage, whose non-soft load replaces the metadata, so a
    // refusal lasts only until the next such load.
    if (metadata.value(QStringLiteral("backdropApplied")) == QLatin1String("true")) {
        // The window was captured with its own background: a second one would frame a frame.
        Notifier::shared().notify(
            QStringLiteral("Window already has backdrop"),
            QStringLiteral("Change window capture setting to \"Transparent\", and take another screenshot."),
            std::nullopt, QStringLiteral("Settings"), std::nullopt, [this] {
                // With neither hook set, the notice's button does nothing.
                if (openPreferencesTabHook)
                    openPreferencesTabHook(QStringLiteral("general"));
                else if (openPreferencesHook)
                    openPreferencesHook();
            });
        Telemetry::shared().event(
            QStringLiteral("backdrop:denied"),
            {{QStringLiteral("error"), QStringLiteral("Window with embedded background")}});
    } else {
        Backdrop::shared().turnOn(method);
    }
    // Runs after a refusal too.
    if (ObjectHandlers::shared().hub.selectCropTool) ObjectHandlers::shared().hub.selectCropTool();
}

void AppLogic::showOpenBackdropImageDialog(BackdropViewController& panel) {
    const QString file = chooseImageFile();
    // chooseImageFile gives an empty name when the dialog is cancelled, and the panel then stays
    // as it was.
    if (!file.isEmpty()) panel.loadNewFile(file, QStringLiteral("dialog"));
}

} // namespace glimra
