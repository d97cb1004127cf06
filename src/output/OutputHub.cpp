/*
 * Default answers for the hub's desktop-facing members, which a hub may override. They keep no
 * state and need no order among themselves: each passes its arguments to a dialog, the notifier,
 * the file manager or Qt. Where a step can fail or be cancelled, the caller learns it from an
 * empty optional or false.
 */
#include "output/OutputHub.h"

#include "core/Notifier.h"
#include "output/SaveAsDialog.h"
#include "platform/FileManager.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

namespace glimra {

std::optional<OutputHub::SaveAsChoice> OutputHub::showSaveAsPanel(const std::optional<QString>& folder,
                                                                  const QString& name) {
    const auto choice = SaveAsDialog::run(folder, name);
    if (!choice) return std::nullopt;
    return SaveAsChoice{choice->path, choice->format};
}

void OutputHub::revealFile(const QString& path) {
    FileManager::revealFile(path);
}

QString OutputHub::promptText(const QString& title, const QString& message, const QString& defaultText) {
    return Notifier::promptText(title, message, defaultText);
}

void OutputHub::confirm(const QString& title, const QString& message, std::function<void(bool)> answer) {
    Notifier::confirm(title, message, std::move(answer));
}

void OutputHub::copyText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

bool OutputHub::openURL(const QUrl& url) {
    return url.isValid() && QDesktopServices::openUrl(url);
}

bool OutputHub::openCompanionURL(const QString& text) {
    // Empty when xdg-open isn't on the PATH, which gives false. True means only that the process
    // started, not that a handler took the URL.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // One argument, no shell: the text can't become a command of its own.
    return !opener.isEmpty() && QProcess::startDetached(opener, {text});
}

std::optional<QString> OutputHub::companionFolder() {
    // The companion's side of the hand-off lives under the user's data folder, readable by
    // this user only.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return std::nullopt;
    const QString folder = base + QStringLiteral("/glimra.marquill");
    // Also succeeds when the folder already exists, so repeated calls are fine.
    if (!QDir().mkpath(folder)) return std::nullopt;
    // Mode 0700, requested on each call and so for an existing folder too; the owner needs the
    // execute bit to enter it.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

} // namespace glimra
