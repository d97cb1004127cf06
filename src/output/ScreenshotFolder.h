#pragma once

#include <QString>

#include <functional>
#include <optional>

class QFileDialog;

namespace glimra {

// Choosing the screenshot folder: where saves go and what the library indexes.
class ScreenshotFolder {
public:
    struct Hooks {
        // True while the library indexes or scans; the folder cannot change then.
        std::function<bool()> libraryBusy;
        // Creates the library for the folder, or points the existing one at it.
        std::function<void(const QString& folder)> libraryFolderChosen;
        std::function<void(const QString& title, const QString& message)> warn;
        // Remembers the folder for this run (the hub's folderWithAccessURL).
        std::function<void(const QString& folder)> rememberFolder;
        // Brings the application forward before the dialog (taskbar entry, activation).
        std::function<void()> activate;
    };

    // Asks for the folder, stores it as "defaultFolder" and as the default folder, tells the
    // library, then runs whenReady. Cancel stores nothing and runs cancelled instead, as does a
    // library that is busy.
    static void selectDefaultFolder(const Hooks& hooks, std::function<void(const QString& folder)> whenReady,
                                    std::function<void()> cancelled = {});
    // The dialog the user sees, for selectDefaultFolder and for tests that drive it.
    static QFileDialog* create();
    // Stores a chosen folder and runs the follow-up (what happens after the dialog's OK).
    static void chosen(const Hooks& hooks, const QString& folder,
                       const std::function<void(const QString& folder)>& whenReady);
};

} // namespace glimra
