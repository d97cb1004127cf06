// The hub's output and network commands: upload, print, the companion uploader's callbacks,
// the version check and the new-version notice.
#include "app/AppLogic.h"

#include "app/StatusMenu.h"
#include "core/Telemetry.h"
#include "output/Announcer.h"
#include "output/Companion.h"
#include "output/OutputRoad.h"
#include "output/Updater.h"
#include "output/UploadRoad.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include <QAction>
#include <QDesktopServices>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace glimra {

// Finds the road through the view controller that is a direct child of the main window, and
// returns null if either is absent. The controller hands it out by reference, so callers must not
// delete it; the commands here look it up again on every call.
OutputRoad* AppLogic::outputRoad() const {
    if (!winMain) return nullptr;
    auto* controller = winMain->findChild<ViewController*>(QString(), Qt::FindDirectChildrenOnly);
    return controller ? &controller->road() : nullptr;
}

void AppLogic::installNetwork() {
    versionCheckHook = [] { Updater::shared().checkVersion(); };
    companionHook = [this](const QString& command, const std::optional<QString>& value) {
        handleCompanionCommand(command, value);
    };
    // Updater is a shared object that may still call its hooks after this hub is gone, so they
    // hold a guarded pointer and do nothing once it is null.
    const QPointer<AppLogic> self(this);
    Updater::Hooks& hooks = Updater::shared().hooks;
    hooks.newVersionFound = [self](const QString& latest) {
        if (self) self->newVersionFound(latest);
    };
    hooks.loadAnnouncement = [self](const QMap<QString, QString>& reply) {
        if (self) self->psa->load(reply);
    };
    hooks.hideMainWindow = [self] {
        if (self) self->hideMainWindow();
    };
    StatusMenu& menu = StatusMenu::shared();
    menu.updateAvailableHook = [] { return Updater::shared().isUpdateAvailable(); };
    menu.suggestAutoupdateHook = [](const QString& method) { Updater::shared().suggestAutoupdate(method); };
}

// Needs both the editor's road and a shown image; otherwise it leaves a note on stderr and starts
// no upload.
void AppLogic::uploadImage() {
    OutputRoad* road = outputRoad();
    if (!road || !imgPrecompiled) {
        std::fprintf(stderr, "NOTE: No image to upload\n");
        return;
    }
    road->uploads().uploadImage();
}

void AppLogic::printImage() {
    if (OutputRoad* road = outputRoad()) road->printImage();
}

// The way to open an address is passed in as a function, so UploadRoad decides what to open and
// this hub only supplies the desktop's opener.
bool AppLogic::gotoUploads(const QString& method) {
    return UploadRoad::gotoUploads(method, [](const QUrl& url) { return QDesktopServices::openUrl(url); });
}

// A command that arrives while there is no editor window is dropped.
void AppLogic::handleCompanionCommand(const QString& command, const std::optional<QString>& value) {
    if (OutputRoad* road = outputRoad()) road->companion().handleCompanionCommand(command, value);
}

void AppLogic::newVersionFound(const QString& latest) {
    // Compared before latestVersion is overwritten, so the same version reported twice in a row
    // sends one event, while the menu and button are refreshed both times.
    if (latest != latestVersion)
        Telemetry::shared().event(QStringLiteral("newVersionFound"),
                                  {{QStringLiteral("latestVersion"), latest}});
    latestVersion = latest;
    // Runs on the next pass of the event loop, after the caller has returned. Passing this as
    // context cancels the call if the hub is destroyed before then.
    QTimer::singleShot(0, this, [this] {
        if (QAction* item = StatusMenu::shared().itemNewVersion)
            item->setVisible(Updater::shared().isUpdateAvailable());
        if (auto* editor = qobject_cast<MainWindowController*>(winMain.data())) editor->showUpdateButton(true);
    });
}

} // namespace glimra
