#include "app/StatusMenu.h"

#include "app/AppLogic.h"
#include "core/Telemetry.h"
#include "platform/Autostart.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace glimra {

namespace {

StatusMenu* sharedMenu = nullptr;

void dropSharedMenu() {
    delete sharedMenu;
    sharedMenu = nullptr;
}

} // namespace

StatusMenu& StatusMenu::shared() {
    static StatusMenu* m = [] {
        sharedMenu = new StatusMenu();
        qAddPostRoutine(dropSharedMenu);
        return sharedMenu;
    }();
    return *m;
}

StatusMenu::StatusMenu() = default;
StatusMenu::~StatusMenu() = default;

void StatusMenu::ensureIcon() {
    if (statusBarIcon) return;
    statusBarIcon = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/icons/glimra.svg")));
    statusBarIcon->setToolTip(QStringLiteral("Glimra"));
    connect(statusBarIcon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why != QSystemTrayIcon::Trigger) return;
                if (libraryMode && libraryPopoverHook)
                    libraryPopoverHook(QStringLiteral("menu"));
                else if (menu)
                    menu->popup(statusBarIcon->geometry().bottomLeft());
            });
    statusBarIcon->show();
}

void StatusMenu::buildStatusMenu() {
    libraryMode = false;
    menu = std::make_unique<QMenu>();
    QAction* show = menu->addAction(QStringLiteral("Open Editor"));
    connect(show, &QAction::triggered, this, [] {
        Telemetry::shared().setPreset(QStringLiteral("show"),
                                      {{QStringLiteral("method"), QStringLiteral("menu")}});
        AppLogic::shared().showMainWindow();
    });
    menu->addSeparator();
    itemAutostart = menu->addAction(QStringLiteral("Launch at Startup"));
    itemAutostart->setCheckable(true);
    itemAutostart->setChecked(Autostart::isEnabled());
    connect(itemAutostart, &QAction::toggled, this, &StatusMenu::launchAtStartup);
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Quit Glimra"));
    connect(quit, &QAction::triggered, this, [] {
        Telemetry::shared().setPreset(QStringLiteral("quit"),
                                      {{QStringLiteral("method"), QStringLiteral("menu")}});
        QCoreApplication::quit();
    });
    ensureIcon();
    statusBarIcon->setContextMenu(menu.get());
}

void StatusMenu::setupLibraryMode() {
    // Without the library's popover the menu stays, so the app can always be reached and quit.
    buildStatusMenu();
    libraryMode = true;
}

void StatusMenu::launchAtStartup(bool enabled) {
    const bool ok = Autostart::setEnabled(enabled, QCoreApplication::applicationFilePath());
    if (!ok)
        Telemetry::shared().oops(QStringLiteral("launchAtStartup(_:)"),
                                 QStringLiteral("Can't change the autostart entry"));
    if (itemAutostart) {
        const QSignalBlocker block(itemAutostart);
        itemAutostart->setChecked(Autostart::isEnabled());
    }
    Telemetry::shared().event(QStringLiteral("launchAtStartup"),
                              {{QStringLiteral("enabled"), Autostart::isEnabled()}});
}

} // namespace glimra
