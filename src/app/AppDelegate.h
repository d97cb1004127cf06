#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <deque>
#include <functional>
#include <memory>

class QAction;

namespace glimra {

class MainWindowController;
class PrefWindowController;
class SignalWatcher;
class SingleInstance;

// Process start-up and shutdown: one running copy per user, URLs and files that arrive as
// arguments or from a later copy, the tray, hotkey registration, and a shutdown that keeps
// the unsent events (also on SIGTERM, SIGINT and SIGHUP).
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;

    // Runs the launch; returns the exit code when this process should leave now (a copy
    // is already running), or -1 to go on into the event loop.
    int applicationDidFinishLaunching(const QStringList& arguments);
    void applicationWillTerminate();

    // A URL of the "glimra" scheme, as the system would deliver it.
    void handleGetURLEvent(const QString& urlString);
    // A file sent to the application. It is read in the background and shown when ready, so
    // the result only says that it was taken.
    bool openFile(const QString& path);
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // The editor at a launch without arguments: shown with its intro, hidden at once when
    // the intro is turned off, or hidden after a moment when started at login.
    void showAtLaunch();
    static constexpr int autohideMs = 750;
    // What a later copy hands over, or this copy's own arguments: at most
    // SingleInstance::maxMessages of them (`refused`: how many more were left out already),
    // carried out in order, one per turn of the event loop.
    void handleMessages(const QStringList& messages, int refused = 0);

    // Turns process arguments into what is handed over: URLs as they are, files as
    // absolute paths; "glimra://show" when there are none.
    static QStringList messagesFromArguments(const QStringList& arguments, const QString& workingDir);

    static constexpr std::array<const char*, 10> hotkeyNames = {
        "fullscreen", "window", "anyWindow", "area",          "repeatArea",
        "scrolling",  "reopen", "ocr",       "loadClipboard", "library"};
    // Registers the key-down handler of one named shortcut; the launch installs the global
    // hotkeys here unless a caller put its own.
    std::function<void(const QString& name)> registerHotkey;
    // What a hotkey does, by name.
    static void hotkeyPressed(const QString& name);
    // The global hotkeys with their defaults, and the warning for a shortcut another program holds.
    void installGlobalHotkeys();

    // The preferences window, made on first use and kept; a tab is chosen by a word of its label.
    void openPreferencesWindow();
    void openPreferencesTab(const QString& word);
    // The tray's and the hub's ways into the preferences, and the tray icon's switch.
    void installPreferences();
    std::unique_ptr<PrefWindowController> wcPreferences;

    bool forbidAutohide = false;
    QPointer<QAction> miInsert;

    std::unique_ptr<MainWindowController> editor;

private:
    void runHanded(const std::shared_ptr<std::deque<QString>>& left);
    // Tells the user when this copy could find no private folder for its socket.
    void warnWithoutPrivateFolder(bool withoutOne);

    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<SignalWatcher> signals_;
    bool terminated = false;
    QStringList refusedHotkeys;
};

} // namespace glimra
