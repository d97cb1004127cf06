#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace glimra {

class TrayConfetti;

// The tray icon and everything shown from it: the full menu, the compact menu (for the library
// window), the success flash, launch at login and the links to the product's pages.
class StatusMenu : public QObject {
    Q_OBJECT
public:
    static StatusMenu& shared();
    // Deletes the shared one; the next shared() makes a new one, as a new process would (tests).
    static void dropShared();
    StatusMenu();
    ~StatusMenu() override;

    void createStatusItem();
    // The icon shows the full menu.
    void buildStatusMenu();
    // Built for the library window's menu button; attached to nothing.
    std::unique_ptr<QMenu> buildCompactMenu();
    // The icon opens the screenshot library (when the library installed its popover).
    void setupLibraryMode();
    // The success icon for 1.5 s after the last flash.
    void flashSuccess();
    // Toggles launch at login.
    void launchAtStartup();

    // Menu actions; each passes the method "menu".
    void show();
    void quit();
    void grabFullscreen();
    void grabArea();
    void grabAreaRepeat();
    void grabWindow();
    void grabWindowInteractive();
    void grabScrolling();
    void grabScrollingUp();
    void grabScrollingManual();
    void grabDelayedAction();
    void instantOCR();
    void openFileAction();
    void openFromClipboardAction();
    void gotoNewVersion();
    void gotoUploads();
    void gotoTwitter();
    void gotoBug();
    void gotoSuggestion();
    void gotoCoffee();

    // "?utm_source=App&v=" with the version code and the event counter in base 36.
    static QString pageQuery(int versionCode, qint64 localEventCounter);
    // A page of the product's web site; nothing when no site is configured.
    static std::optional<QUrl> pageUrl(const QString& page, bool withQuery);
    // The Linux text of a hotkey's shortcut ("Shift+Ctrl+1"), "" without one.
    static QString shortcutText(const QString& hotkeyName);

    std::unique_ptr<QSystemTrayIcon> statusBarIcon;
    std::unique_ptr<QMenu> menu;
    QPointer<QAction> itemAutostart;
    QPointer<QAction> itemNewVersion;
    QPointer<QAction> itemGoToUploads;
    QPointer<QAction> itemScrollingManual;
    std::unique_ptr<QTimer> tmrStatusRevert;
    // The burst around the icon after a success, and its removal 3.0 s later.
    std::unique_ptr<TrayConfetti> lconfetti;
    std::unique_ptr<QTimer> killConfetti;
    static constexpr int confettiMs = 3000;
    bool libraryMode = false;

    // Installed by the library: opens its popover (the argument is the method text), and
    // searches its gallery.
    std::function<void(const QString& method)> libraryPopoverHook;
    std::function<void(const QString& text)> librarySearchHook;
    std::function<void()> libraryPopoverCloseHook;
    // A click on the icon in library mode: opens the popover, or closes it when shown.
    std::function<void()> libraryPopoverToggleHook;
    // Installed by the owners: whether an update is available and its action, the preferences.
    std::function<bool()> updateAvailableHook;
    std::function<void(const QString& method)> suggestAutoupdateHook;
    std::function<void()> showPreferencesHook;
    // Opens a web page; tests replace it.
    std::function<void(const QUrl& url)> openPage;

    static constexpr int flashMs = 1500;
    static constexpr int delayedCaptureSeconds = 3;

private:
    QAction* addItem(QMenu* menu, const QString& title, const QString& hotkey, void (StatusMenu::*action)());
    void addTail(QMenu* menu);
    void openLink(const char* event, const QString& page, bool withQuery);
};

} // namespace glimra
