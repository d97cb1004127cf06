#include "app/AppDelegate.h"

#include "app/AppLogic.h"
#include "app/StatusMenu.h"
#include "app/UrlCommand.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Str.h"
#include "core/Telemetry.h"
#include "library/LibPopover.h"
#include "output/Exporter.h"
#include "output/ImageSaver.h"
#include "output/Updater.h"
#include "platform/Autostart.h"
#include "platform/DispatchQueue.h"
#include "platform/ImageLoader.h"
#include "platform/PngEncoder.h"
#include "platform/ScreenGrabber.h"
#include "platform/SignalWatcher.h"
#include "platform/SingleInstance.h"
#include "platform/TextRecognizer.h"
#include "platform/UserDefaults.h"
#include "ui/MainWindowController.h"
#include "ui/PrefWindowController.h"
#include "ui/ViewController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace glimra {

namespace {

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// "scheme:..." with a scheme of two or more letters (so "C:" style or plain paths are files).
bool looksLikeUrl(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(text).hasMatch();
}

// What a hand-over is logged as: the command words of URLs and the number of files. The rest
// of a URL can carry a token, and it would land in the session's journal.
QString handedSummary(const QStringList& messages) {
    QStringList words;
    int files = 0;
    for (const QString& message : messages) {
        if (!looksLikeUrl(message)) {
            ++files;
            continue;
        }
        // The command word as the running copy reads it: up to "?" or "=", without the scheme.
        QString command = message;
        for (const QChar stop : {QLatin1Char('?'), QLatin1Char('='), QLatin1Char('#')})
            if (const qsizetype at = command.indexOf(stop); at >= 0) command.truncate(at);
        if (const qsizetype sep = command.indexOf(QLatin1String("://")); sep >= 0)
            command = command.mid(sep + 3);
        words << QLatin1Char('"') + Str::clipped(command, 80) + QLatin1Char('"');
    }
    if (files == 1) words << QStringLiteral("1 file");
    if (files > 1) words << QString::number(files) + QStringLiteral(" files");
    return words.join(QStringLiteral(", "));
}

// Set once the events are stored on the way out.
std::atomic<bool> queueStored{false};

void storeQueueNow() {
    console(QStringLiteral("NOTE: leaving without the event loop; storing the event queue"));
    Telemetry::shared().storeQueue();
    UserDefaults::standard().synchronize();
}

// Any other exit() on the way: the events queued since the last store are kept then too.
void storeQueueAtExit() {
    if (queueStored.exchange(true)) return;
    storeQueueNow();
}

// When the X server goes away Qt warns, then calls exit() from inside the event loop. exit()
// tears down globals that work still running on other threads uses (image plug-ins, the text
// engine): the process would crash, at times halfway through writing the settings. The
// warning is the last moment at which everything is still whole: the work under way gets a
// moment to finish, the settings and events are stored, and the process leaves without
// running destructors under those threads.
void leaveWithoutDisplay() {
    if (queueStored.exchange(true)) return;
    // From a worker that met the broken connection itself, waiting for the workers would wait on itself.
    if (::gettid() == ::getpid()) {
        AppLogic::shared().quitting = true;
        TextRecognizer::stopAll();
        DispatchQueue::waitForBackgroundWork(3000);
    }
    storeQueueNow();
    std::fflush(nullptr);
    std::_Exit(1);
}

QtMessageHandler qtHandler = nullptr;

void watchForLostDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt hands back its default handler when none was installed before.
    qtHandler(type, context, message);
    // Both of Qt's X11 paths (its own check of the connection, and Xlib's I/O error) say this
    // just before they end the process.
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke")))
        leaveWithoutDisplay();
}

} // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() = default;

QStringList AppDelegate::messagesFromArguments(const QStringList& arguments, const QString& workingDir) {
    QStringList out;
    for (const QString& arg : arguments) {
        if (arg.isEmpty()) continue;
        if (looksLikeUrl(arg)) {
            const QUrl url(arg);
            out << (url.isLocalFile() ? url.toLocalFile() : arg);
        } else {
            out << QDir::cleanPath(QDir(workingDir).absoluteFilePath(arg));
        }
    }
    if (out.isEmpty()) out << QStringLiteral("glimra://show");
    return out;
}

int AppDelegate::applicationDidFinishLaunching(const QStringList& arguments) {
    // 1. One running copy per user.
    const QStringList messages = messagesFromArguments(arguments, QDir::currentPath());
    instance = std::make_unique<SingleInstance>();
    const SingleInstance::Role role = instance->start(arguments.isEmpty() ? QStringList() : messages);
    if (!instance->note.isEmpty()) console(QStringLiteral("NOTE: ") + instance->note);
    switch (role) {
    case SingleInstance::Role::Secondary:
        // The running copy owns the event queue and the temporary folder; this one leaves
        // them alone so the two never overwrite each other's stored events.
        console(QStringLiteral("NOTE: Glimra is already running; handed over: ") +
                (arguments.isEmpty() ? QStringLiteral("reopen") : handedSummary(messages)));
        return 0;
    case SingleInstance::Role::HandOffFailed:
        console(QStringLiteral("ERROR: Glimra is already running, but nothing was handed over"));
        return 1;
    case SingleInstance::Role::Failed:
        Telemetry::shared().oops(QStringLiteral("applicationDidFinishLaunching(_:)"),
                                 QStringLiteral("Can't listen on ") + instance->socketPath());
        break;
    case SingleInstance::Role::Primary:
        instance->onMessages = [this](const QStringList& handed, int refused) {
            // Glimra started again without anything to open (nothing handed over): the
            // desktop's way of asking the running copy to come back.
            if (handed.isEmpty() && refused == 0) {
                applicationShouldHandleReopen(AppLogic::shared().winMain &&
                                              AppLogic::shared().winMain->isVisible());
                return;
            }
            handleMessages(handed, refused);
        };
        break;
    }

    // Large images (a long scrolling capture, a big photo) open everywhere, the clipboard too.
    ImageLoader::install();

    // Registered after the settings and the event queue exist, so it runs before they go.
    UserDefaults::standard();
    Telemetry::shared();
    std::atexit(storeQueueAtExit);
    static const bool watching = (qtHandler = qInstallMessageHandler(watchForLostDisplay), true);
    (void)watching;
    // A settings file damaged by another program while we run: the settings are kept and
    // written back, and the user hears where the damaged copy went.
    UserDefaults::setCorruptionReporter([](const QString& movedTo) {
        DispatchQueue::main().async([movedTo] {
            Telemetry::shared().oops(QStringLiteral("UserDefaults(filePath:)"),
                                     QStringLiteral("Damaged settings file kept as ") +
                                         QFileInfo(movedTo).fileName());
            if (QFileInfo(movedTo).isDir())
                Notifier::shared().warn(QStringLiteral("Settings file was replaced by a folder"),
                                        QStringLiteral("Your settings are kept. The folder was moved to ") +
                                            movedTo);
            else
                Notifier::shared().warn(
                    QStringLiteral("Settings file was damaged"),
                    QStringLiteral("Your settings are kept. The damaged file was moved to ") + movedTo);
        });
    });
    // Set aside at start, before the user could be told: what it held is not read.
    if (const QString movedTo = UserDefaults::standard().movedAside(); !movedTo.isEmpty()) {
        DispatchQueue::main().async([movedTo] {
            const bool folder = QFileInfo(movedTo).isDir();
            Notifier::shared().warn(folder ? QStringLiteral("Settings file was replaced by a folder")
                                           : QStringLiteral("Settings file was damaged"),
                                    QStringLiteral("Glimra starts with its default settings. ") +
                                        (folder ? QStringLiteral("The folder was moved to ")
                                                : QStringLiteral("The damaged file was moved to ")) +
                                        movedTo);
        });
    }

    // Shutdown runs through the event loop, also for the signals of a logout or kill.
    signals_ = std::make_unique<SignalWatcher>(std::initializer_list<int>{SIGTERM, SIGINT, SIGHUP});
    // Not quit(): that asks every window first, and a question waiting for its answer refuses.
    // A logout does not wait for answers; exit() leaves every loop, and the shutdown still runs.
    signals_->onSignal = [](int) {
        AppLogic::shared().quitting = true;
        QCoreApplication::exit(0);
    };
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);

    // The editor window exists before the hub looks for it.
    editor = std::make_unique<MainWindowController>();
    editor->onCloseRequest = [] { AppLogic::shared().hideMainWindow(); };
    new ViewController(*editor); // owned by the window
    miInsert = AppLogic::shared().miInsert;

    // 2. Launch at login.
    Autostart::migrate(UserDefaults::standard());

    // The hotkeys' shortcuts are known before the tray menu shows them.
    if (!registerHotkey) installGlobalHotkeys();

    installPreferences();

    // 3. The tray, with the library's popover for library mode.
    LibPopover::install();
    if (Settings::shared().libEnabled())
        StatusMenu::shared().setupLibraryMode();
    else
        StatusMenu::shared().buildStatusMenu();

    // 4. Hotkeys, in this order.
    for (const char* name : hotkeyNames)
        if (registerHotkey) registerHotkey(QLatin1String(name));

    // The editor greets a plain launch with its intro.
    if (arguments.isEmpty()) showAtLaunch();

    // Activation notes, unless showing or hiding the editor caused them.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            Telemetry::shared().eventUnlessLast(QStringLiteral("show"), QStringLiteral("active"));
        else if (state == Qt::ApplicationInactive)
            Telemetry::shared().eventUnlessLast(QStringLiteral("hide"), QStringLiteral("inactive"));
    });

    // This copy's own URLs and files arrive like those of a later copy, once running.
    if (!arguments.isEmpty()) {
        const QStringList own = messages;
        QTimer::singleShot(0, this, [this, own] { handleMessages(own); });
    }
    // The font database loads lazily, on the first text drawn: about 100 ms that would otherwise
    // land on the first capture. Load it once the launch is done, while the user is idle.
    // The same goes for the capture path: the X connection and its shared memory, the pixel
    // copy's buffer, the PNG encoder's threads, the JPEG plug-in and the editor's window.
    QTimer::singleShot(0, this, [this] {
        QFontMetrics(QApplication::font()).height();
        // The editor's X window is made now, unmapped, so that showing it after a capture only maps it.
        if (editor) editor->winId();
        // Sizing the hidden editor to a capture measures its menu bar and toolbar, and asks the
        // screen for its work area: both are slow the first time.
        AppLogic::shared().mainWindowChrome();
        ScreenGrabber::shared().prepare();
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen) screen->availableGeometry();
        const QSize pixels = screen ? screen->geometry().size() * screen->devicePixelRatio() : QSize();
        DispatchQueue::global().async([pixels] {
            AppLogic::shared().preparePixelBuffer(pixels);
            PngEncoder::warmUp(pixels);
            QImage blank(8, 8, QImage::Format_RGB32);
            blank.fill(Qt::white);
            ImageSaver::encodeJpeg(blank, 92, 1.0, true);
        });
    });
    warnWithoutPrivateFolder(role == SingleInstance::Role::Primary && !instance->listening());
    console(QStringLiteral("NOTE: Glimra is ready"));
    return -1;
}

void AppDelegate::warnWithoutPrivateFolder(bool withoutOne) {
    // Told once until a private folder can be had again: every launch meanwhile is a copy of
    // its own, and each would say the same.
    const QString told = QStringLiteral("instanceFolderWarned");
    UserDefaults& defaults = UserDefaults::standard();
    if (!withoutOne) {
        if (defaults.hasObject(told)) defaults.remove(told);
        return;
    }
    if (defaults.boolean(told)) return;
    defaults.setBool(told, true);
    QTimer::singleShot(0, this, [] {
        Notifier::shared().warn(
            QStringLiteral("Glimra can't keep to one running copy"),
            QStringLiteral("No private folder for its socket could be had, so links and launchers start "
                           "copies of their own. Make XDG_RUNTIME_DIR a folder only you can use."));
    });
}

void AppDelegate::handleMessages(const QStringList& messages, int refused) {
    // A bounded number at once: thousands of captures would keep the app busy for minutes.
    const qsizetype kept = std::min<qsizetype>(messages.size(), SingleInstance::maxMessages);
    refused += int(messages.size() - kept);
    if (refused > 0) {
        console(QStringLiteral("NOTE: %1 of %2 handed-over links and files left out")
                    .arg(refused)
                    .arg(kept + refused));
        Notifier::shared().warn(QStringLiteral("Too many links at once"),
                                QStringLiteral("Glimra took the first %1 of the %2 links and files handed to "
                                               "it at once and left out the rest.")
                                    .arg(kept)
                                    .arg(kept + refused));
    }
    runHanded(std::make_shared<std::deque<QString>>(messages.begin(), messages.begin() + kept));
}

void AppDelegate::runHanded(const std::shared_ptr<std::deque<QString>>& left) {
    // Once a quit is asked for, nothing more of what was handed over starts.
    if (left->empty() || AppLogic::shared().quitting) return;
    const QString message = left->front();
    left->pop_front();
    if (looksLikeUrl(message))
        handleGetURLEvent(message);
    else
        openFile(message);
    // The next one from the event loop: a signal, a quit or another hand-over is taken between two.
    if (!left->empty()) QTimer::singleShot(0, this, [this, left] { runHanded(left); });
}

void AppDelegate::handleGetURLEvent(const QString& urlString) {
    const auto parsed = UrlCommand::parse(urlString);
    if (!parsed) return;
    // Only the command word is logged: values can carry a token.
    console(QStringLiteral("NOTE: URL command \"") + parsed->command + QLatin1Char('"'));
    AppLogic::shared().handleURLCommand(parsed->host, parsed->command, parsed->value, parsed->parameters);
}

bool AppDelegate::openFile(const QString& path) {
    Telemetry::shared().setPreset(QStringLiteral("openImage"),
                                  {{QStringLiteral("method"), QStringLiteral("SendTo")}});
    // Read in the background: a tall image would stop the event loop for a second.
    AppLogic::shared().openImageInBackground(path, [this](bool ok) {
        if (!ok) return;
        AppLogic::shared().showMainWindow();
        forbidAutohide = true;
    });
    return true;
}

void AppDelegate::showAtLaunch() {
    Settings& settings = Settings::shared();
    const bool visited = settings.getBool(QStringLiteral("everVisitedHotkeys"), false);
    const bool update = Updater::shared().isUpdateAvailable();
    // Someone who has set Glimra up and turned the intro off starts in the tray alone.
    if (visited && !update && settings.showIntro() != 1) return;
    AppLogic& hub = AppLogic::shared();
    hub.showMainWindow();
    // Started at login: the intro steps aside after a moment, unless the user is already at
    // work in it (an opened file, the preferences).
    if (visited && !update && Autostart::isEnabled())
        QTimer::singleShot(autohideMs, this, [this] {
            AppLogic& hub = AppLogic::shared();
            if (forbidAutohide || (hub.winPreferences && hub.winPreferences->isVisible())) return;
            hub.hideMainWindow();
        });
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    console(QStringLiteral("applicationShouldHandleReopen ") +
            (hasVisibleWindows ? QStringLiteral("true") : QStringLiteral("false")));
    AppLogic& hub = AppLogic::shared();
    if (!hub.winMain || hub.winMain->isVisible() || (hub.winPreferences && hub.winPreferences->isVisible()))
        return true;
    hub.showMainWindow();
    return true;
}

void AppDelegate::applicationWillTerminate() {
    if (terminated) return;
    terminated = true;
    AppLogic::shared().quitting = true;
    // Indexing still reading text would hold up the exit; the library reads those files again later.
    TextRecognizer::stopAll();
    Exporter::cleanupTempFolder();
    Telemetry::shared().event(QStringLiteral("quit"));
    Telemetry::shared().storeQueue();
    UserDefaults::standard().synchronize();
    queueStored = true;
}

} // namespace glimra
