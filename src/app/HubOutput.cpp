#include "app/HubOutput.h"

#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "core/Notifier.h"
#include "output/ScreenshotFolder.h"

#include <QWidget>

namespace glimra {

HubOutput::HubOutput(AppLogic& hub) : hub(hub) {}

std::optional<CompileRequest> HubOutput::compileRequest() {
    if (!hub.imgSource || hub.imgSource->isNull()) return std::nullopt;
    const Framer& framer = Framer::shared();
    CompileRequest request;
    request.source = *hub.imgSource;
    // The crop's offset counts y from the top of the source, as the image does.
    const Rect& c = framer.crop;
    request.crop = QRect(int(std::lround(c.x1)), int(std::lround(c.y1)), int(std::lround(c.width)),
                         int(std::lround(c.height)));
    request.dpr = framer.dpr.get();
    if (!hasObjects || hasObjects()) request.paintObjects = paintObjects;
    return request;
}

QSize HubOutput::imageSize() const {
    if (!hub.imgSource || hub.imgSource->isNull()) return {};
    const Rect& c = Framer::shared().crop;
    return {int(std::lround(c.width)), int(std::lround(c.height))};
}

std::optional<QDateTime> HubOutput::screenshotDate() const {
    return hub.screenshotDate;
}

QMap<QString, QString>& HubOutput::metadata() {
    return hub.metadata;
}

double HubOutput::dpr() const {
    return Framer::shared().dpr.get();
}

QString HubOutput::openedURL() const {
    return hub.openedURL;
}

void HubOutput::hideMainWindow() {
    hub.hideMainWindow();
}

void HubOutput::showMainWindow() {
    hub.showMainWindow();
}

void HubOutput::showFirstHideHint() {
    hub.showFirstHideHint();
}

std::optional<QString> HubOutput::folderWithAccessURL() const {
    return hub.folderWithAccessURL;
}

void HubOutput::selectDefaultFolder(std::function<void(const QString& folder)> whenReady) {
    ScreenshotFolder::Hooks hooks;
    hooks.warn = [](const QString& title, const QString& message) {
        Notifier::shared().warn(title, message);
    };
    hooks.rememberFolder = [this](const QString& folder) { hub.folderWithAccessURL = folder; };
    hooks.activate = [this] {
        if (hub.winMain) hub.winMain->activateWindow();
    };
    hooks.libraryFolderChosen = [this](const QString& folder) {
        if (hub.createLibraryHook) hub.createLibraryHook(folder);
    };
    ScreenshotFolder::selectDefaultFolder(hooks, std::move(whenReady));
}

void HubOutput::notify(const QString& title, const QString& message, const QString& button,
                       std::function<void()> action) {
    Notifier::shared().notify(title, message, std::nullopt,
                              button.isEmpty() ? std::nullopt : std::optional<QString>(button), std::nullopt,
                              std::move(action));
}

void HubOutput::warn(const QString& title, const QString& message) {
    Notifier::shared().warn(title, message);
}

void HubOutput::alert(const QString& title, const QString& message) {
    Notifier::alert(title, message);
}

} // namespace glimra
