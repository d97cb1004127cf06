#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace glimra {

// The tray icon and its menu.
class StatusMenu : public QObject {
    Q_OBJECT
public:
    static StatusMenu& shared();
    StatusMenu();
    ~StatusMenu() override;

    // The icon shows the menu.
    void buildStatusMenu();
    // The icon opens the screenshot library (when the library installed its popover).
    void setupLibraryMode();
    void launchAtStartup(bool enabled);

    std::unique_ptr<QSystemTrayIcon> statusBarIcon;
    std::unique_ptr<QMenu> menu;
    QPointer<QAction> itemAutostart;
    bool libraryMode = false;

    // Installed by the library: opens its popover; the argument is the method text.
    std::function<void(const QString& method)> libraryPopoverHook;

private:
    void ensureIcon();
};

} // namespace glimra
