// The preferences window: opening it, choosing a tab, and the ways in from the tray and the hub.
#include "app/AppDelegate.h"

#include "app/AppLogic.h"
#include "app/StatusMenu.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/PrefWindowController.h"

#include <QSystemTrayIcon>
#include <QTabWidget>

namespace glimra {

void AppDelegate::openPreferencesWindow() {
    AppLogic& hub = AppLogic::shared();
    if (!wcPreferences) {
        wcPreferences = std::make_unique<PrefWindowController>();
        hub.winPreferences = wcPreferences.get();
    }
    // The window's own taskbar entry stands for the application while it is open, so there is
    // no application-wide switch to make; the window itself is brought forward.
    wcPreferences->show();
    wcPreferences->raise();
    wcPreferences->activateWindow();
    Telemetry::shared().event(QStringLiteral("preferences"));
}

void AppDelegate::openPreferencesTab(const QString& word) {
    openPreferencesWindow();
    if (!wcPreferences) return;
    QTabWidget* tabs = wcPreferences->findChild<QTabWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (!tabs) return;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i).toLower().contains(word)) tabs->setCurrentIndex(i);
}

void AppDelegate::installPreferences() {
    StatusMenu::shared().showPreferencesHook = [this] { openPreferencesWindow(); };
    AppLogic::shared().openPreferencesHook = [this] { openPreferencesWindow(); };
    AppLogic::shared().openPreferencesTabHook = [this](const QString& word) { openPreferencesTab(word); };
    // Hiding the tray icon keeps it (and its menu) for when it is shown again.
    Settings::shared().statusBarIconHook = [](bool visible) {
        StatusMenu& menu = StatusMenu::shared();
        if (visible) menu.createStatusItem();
        if (menu.statusBarIcon) menu.statusBarIcon->setVisible(visible);
    };
}

} // namespace glimra
