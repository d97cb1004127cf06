/*
 * Lets the user pick the default screenshot folder and spreads the result. selectDefaultFolder()
 * refuses while the library is busy, otherwise shows the dialog from create() and passes the
 * selection to chosen(), which stores it and tells the hooks. Each path ends in one of the two
 * callbacks, if set: whenReady after storing, cancelled in the other cases.
 */
#include "output/ScreenshotFolder.h"

#include "core/Settings.h"
#include "core/Telemetry.h"

#include <QDir>
#include <QFileDialog>

#include <memory>

namespace glimra {

QFileDialog* ScreenshotFolder::create() {
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Choose default folder"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Select Folder"));
    dialog->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot); // hidden folders stay hidden
    dialog->setSizeGripEnabled(true);
    const QString current = Settings::shared().defaultFolder();
    // An empty path needs its own test, since QDir of an empty string means the current directory,
    // which exists. An unset or vanished folder falls back to the home directory.
    dialog->setDirectory(QDir(current).exists() && !current.isEmpty() ? current : QDir::homePath());
    return dialog;
}

// Settings are written before the hooks run, so a hook that reads them already finds the new
// folder. whenReady comes last, after the library has been told, and gets the same absolute path.
void ScreenshotFolder::chosen(const Hooks& hooks, const QString& folder,
                              const std::function<void(const QString& folder)>& whenReady) {
    const QString path = QDir(folder).absolutePath();
    Settings::shared().setDefaultFolder(path);
    Settings::shared().setDefaultFolderURL(path);
    if (hooks.libraryFolderChosen) hooks.libraryFolderChosen(path);
    if (hooks.rememberFolder) hooks.rememberFolder(path);
    if (whenReady) whenReady(path);
}

void ScreenshotFolder::selectDefaultFolder(const Hooks& hooks,
                                           std::function<void(const QString& folder)> whenReady,
                                           std::function<void()> cancelled) {
    // Tested before the dialog opens, so the user does not pick a folder that would be refused. An
    // unset libraryBusy hook counts as not busy.
    if (hooks.libraryBusy && hooks.libraryBusy()) {
        if (hooks.warn)
            hooks.warn(
                QStringLiteral("Can't change folder while indexing"),
                QStringLiteral(
                    "Open Glimra library and stop indexing process before changing the default folder."));
        if (cancelled) cancelled();
        return;
    }
    if (hooks.activate) hooks.activate();
    std::unique_ptr<QFileDialog> dialog(create());
    if (dialog->exec() != QDialog::Accepted) {
        if (cancelled) cancelled();
        return;
    }
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty() || files.constFirst().isEmpty()) {
        Telemetry::shared().oops(QStringLiteral("selectDefaultFolder(whenReady:)"),
                                 QStringLiteral("File Open modal Result is nil"));
        if (cancelled) cancelled();
        return;
    }
    chosen(hooks, files.constFirst(), whenReady);
}

} // namespace glimra
