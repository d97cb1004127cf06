/*
 * Adapts the live editor to the OutputHub interface, so that output code can read the current
 * screenshot without reaching into the application's objects. Most calls forward to the hub or to
 * shared objects such as Framer, Backdrop and ObjectHandlers, so answers reflect the state at the
 * moment of the call. The compile request gathers that state into one value for rendering. Library
 * work moves to a background queue when it would block the main thread, and returns to the main
 * queue to refresh the gallery.
 */
#include "app/HubOutput.h"

#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "app/StatusMenu.h"
#include "backdrop/Backdrop.h"
#include "canvas/Framer.h"
#include "core/Notifier.h"
#include "library/IndexMachine.h"
#include "library/LibViewController.h"
#include "library/ScreenLib.h"
#include "library/ThumbnailCache.h"
#include "output/ScreenshotFolder.h"
#include "platform/DispatchQueue.h"

#include <QAction>
#include <QCoreApplication>
#include <QThread>
#include <QWidget>

namespace glimra {

HubOutput::HubOutput(AppLogic& hub) : hub(hub) {}

// Returns nullopt when no image is loaded, so callers must check before rendering. Source, crop
// and scale are read now, while the editor preparation is only stored here and runs when the
// receiver calls it.
std::optional<CompileRequest> HubOutput::compileRequest() {
    if (!hub.imgSource || hub.imgSource->isNull()) return std::nullopt;
    const Framer& framer = Framer::shared();
    CompileRequest request;
    request.source = *hub.imgSource;
    // The crop's offset counts y from the top of the source, as the image does.
    const Rect& c = framer.crop;
    // Each value is rounded on its own: x1 = 10.4 with width 99.6 gives a left edge of 10 and a
    // width of 100.
    request.crop = QRect(int(std::lround(c.x1)), int(std::lround(c.y1)), int(std::lround(c.width)),
                         int(std::lround(c.height)));
    request.dpr = framer.dpr.get();
    // An unset hasObjects counts as "there may be objects", so the painter is still passed on.
    // Only a definite false leaves paintObjects empty.
    if (!hasObjects || hasObjects()) request.paintObjects = paintObjects;
    Backdrop::shared().fillCompileRequest(request);
    // A text still being typed lives only in its editor: deactivating commits it to the layers.
    request.prepareEditor = [] {
        ObjectHandlers& objects = ObjectHandlers::shared();
        // Deactivating comes first so that the committed text takes part in the sort and the
        // redraw.
        objects.deactivate();
        objects.sortLayers();
        objects.draw();
    };
    return request;
}

// Rounds the crop as compileRequest does, so both report the same size. Without an image the
// result is an invalid QSize, not 0 by 0.
QSize HubOutput::imageSize() const {
    if (!hub.imgSource || hub.imgSource->isNull()) return {};
    const Rect& c = Framer::shared().crop;
    return {int(std::lround(c.width)), int(std::lround(c.height))};
}

int HubOutput::objectsCount() const {
    return int(ObjectHandlers::shared().objects.size());
}

QString HubOutput::typesSummary() const {
    return ObjectHandlers::shared().getTypesSummary();
}

QString HubOutput::texts() const {
    return ObjectHandlers::shared().getTexts();
}

std::optional<QDateTime> HubOutput::screenshotDate() const {
    return hub.screenshotDate;
}

// Hands out the hub's own map: a caller's changes through the reference alter the hub's metadata.
QMap<QString, QString>& HubOutput::metadata() {
    return hub.metadata;
}

double HubOutput::dpr() const {
    return Framer::shared().dpr.get();
}

qint64 HubOutput::canvasPixelCount() const {
    return Backdrop::shared().canvasPixelCount();
}

QVariantMap HubOutput::backdropTelemetry() const {
    return Backdrop::shared().telemetryParams();
}

JpegRule HubOutput::jpegRule() const {
    const Backdrop& b = Backdrop::shared();
    JpegRule rule;
    rule.outerRadiusPx = b.outerRadiusPx();
    rule.innerRadiusPx = b.innerRadiusPx();
    rule.padBL = b.padBL, rule.padBR = b.padBR, rule.padBT = b.padBT, rule.padBB = b.padBB;
    return rule;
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

void HubOutput::selectDefaultFolder(std::function<void(const QString& folder)> whenReady,
                                    std::function<void()> cancelled) {
    ScreenshotFolder::Hooks hooks;
    hooks.warn = [](const QString& title, const QString& message) {
        Notifier::shared().warn(title, message);
    };
    hooks.rememberFolder = [this](const QString& folder) { hub.folderWithAccessURL = folder; };
    hooks.activate = [this] {
        if (hub.winMain) hub.winMain->activateWindow();
    };
    hooks.libraryBusy = [] {
        const ScreenLib* lib = ScreenLib::shared();
        // With no library or no index machine, nothing can be running and the answer is false.
        return lib && lib->indexMachine &&
               (lib->indexMachine->indexInProgress || lib->indexMachine->scanInProgress);
    };
    hooks.libraryFolderChosen = [this](const QString& folder) {
        // An existing library is pointed at the new folder, otherwise one is created there;
        // createLibraryHook runs in both cases.
        if (ScreenLib* lib = ScreenLib::shared())
            lib->setFolder(folder);
        else
            ScreenLib::makeShared(folder);
        if (hub.createLibraryHook) hub.createLibraryHook(folder);
    };
    ScreenshotFolder::selectDefaultFolder(hooks, std::move(whenReady), std::move(cancelled));
}

bool HubOutput::libraryExists() const {
    return ScreenLib::shared() != nullptr;
}

// Analysis reads the text of the image and can take seconds: never on the main thread.
void HubOutput::indexFile(const QString& path, const QMap<QString, QString>& metadata) {
    ScreenLib* lib = ScreenLib::shared();
    if (!lib) return;
    // A caller already on a worker thread gets the indexing done before the call returns, and no
    // gallery reload follows from here.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        lib->indexMachine->indexFile(path, metadata);
        return;
    }
    // The path and metadata are captured by value, since the caller's references may be gone when
    // the job runs.
    DispatchQueue::global().async([this, lib, path, metadata] {
        lib->indexMachine->indexFile(path, metadata);
        DispatchQueue::main().async([this] { reloadGallery(); });
    });
}

bool HubOutput::libraryHasRecord(const QString& fileName) const {
    ScreenLib* lib = ScreenLib::shared();
    if (!lib) return false;
    // The lock covers the lookup, and only a bool leaves its scope, so no record pointer is used
    // after the release.
    std::scoped_lock guard(lib->recLock);
    return lib->recordForFilename(fileName) != nullptr;
}

void HubOutput::dropThumbnail(const QString& path) {
    ThumbnailCache::shared().drop(path);
}

void HubOutput::reloadGallery() {
    if (LibViewController* library = LibViewController::attached()) library->reloadGallery();
}

void HubOutput::reindexFile(const QString& path) {
    ScreenLib* lib = ScreenLib::shared();
    if (!lib) return;
    // Always queued, whichever thread calls, unlike indexFile.
    DispatchQueue::global().async([this, lib, path] {
        lib->indexMachine->reindexFile(path);
        DispatchQueue::main().async([this, path] {
            // The thumbnail goes before the reload, so the refreshed gallery does not pick up the
            // old cached picture.
            dropThumbnail(path);
            reloadGallery();
        });
    });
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

namespace glimra {

void HubOutput::setUploadsItemVisible(bool visible) {
    if (QAction* item = StatusMenu::shared().itemGoToUploads) item->setVisible(visible);
}

} // namespace glimra
