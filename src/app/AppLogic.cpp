#include "app/AppLogic.h"

#include "capture/Capturer.h"
#include "core/ColorFormats.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "output/Announcer.h"
#include "library/ScreenLib.h"
#include "output/Exporter.h"
#include "platform/DispatchQueue.h"
#include "ui/MainWindowController.h"
#include "ui/PinWindowController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace glimra {

namespace {

AppLogic* sharedHub = nullptr;

// Windows and cursors must go while the application still exists.
void dropSharedHub() {
    // Background work (the canvas colour, the selection's contrast, indexing) reads the hub's
    // pixels: let it finish before they go, bounded so a stuck task cannot hold up the exit.
    DispatchQueue::waitForBackgroundWork(5000);
    delete sharedHub;
    sharedHub = nullptr;
}

void console(const char* line) {
    std::fprintf(stderr, "%s\n", line);
}

struct CursorSpec {
    const char* image;
    int hotX;
    int hotY;
    const char* key;
};

constexpr CursorSpec cursorTable[] = {
    {"cursor-move", 13, 13, "move"},           {"cursor-l-resize", 13, 13, "l-resize"},
    {"cursor-t-resize", 13, 13, "t-resize"},   {"cursor-tl-resize", 13, 13, "tl-resize"},
    {"cursor-bl-resize", 13, 13, "bl-resize"}, {"cursor-point", 2, 2, "point"},
    {"cursor-zoom", 13, 13, "zoom"},           {"cursor-pen", 15, 15, "pen"},
};

} // namespace

AppLogic& AppLogic::shared() {
    if (!sharedHub) {
        static const bool routine = (qAddPostRoutine(dropSharedHub), true);
        (void)routine;
        sharedHub = new AppLogic();
    }
    return *sharedHub;
}

void AppLogic::dropShared() {
    if (sharedHub) dropSharedHub();
}

AppLogic::AppLogic() : psa(std::make_unique<Announcer>()) {
    notificationAction = [] { console("smartwater"); };
    installNetwork();
    makeCursors();
    Telemetry::shared().event(QStringLiteral("launch"),
                              {{QStringLiteral("screens"), int(QGuiApplication::screens().size())}});
    findEditorWindow();
    if (const auto folder = Settings::shared().defaultFolderURL()) {
        // Loaded now so that saves are indexed even before the library window first opens.
        ScreenLib::makeShared(*folder).load();
        if (createLibraryHook) createLibraryHook(*folder);
    }
    recordVersionChange();
    // One check, 300 s after start, whether or not the editor is ever shown.
    auto* versionCheck = new QTimer(this);
    versionCheck->setObjectName(QStringLiteral("versionCheck"));
    versionCheck->setSingleShot(true);
    connect(versionCheck, &QTimer::timeout, this, [this, versionCheck] {
        versionCheck->deleteLater();
        if (versionCheckHook) versionCheckHook();
    });
    versionCheck->start(versionCheckDelaySeconds * 1000);
    Exporter::cleanupTempFolder();

    // The hooks outlive nothing: once this hub is gone they answer "none".
    const QPointer<AppLogic> self(this);
    colorSourceImageHook() = [self]() -> const QImage* {
        return self && self->imgSource ? &*self->imgSource : nullptr;
    };
    Notifier& notifier = Notifier::shared();
    // A dialog over a selection could not be answered (the selection holds the pointer), and
    // its modal loop would keep the capture from finishing until it was.
    Notifier::dialogsHeld = [] { return captureInProgress(); };
    // The capture engines' notices (no temporary folder, no area to repeat, no windows) are
    // the user's to see, not only the log's.
    Capturer::notifyHook = [](const QString& title, const QString& message) {
        Notifier::shared().notify(title, message);
    };
    notifier.noticeViewSource = [self]() -> QWidget* {
        auto* editor = self ? qobject_cast<MainWindowController*>(self->winMain.data()) : nullptr;
        return editor ? editor->viewNotification.data() : nullptr;
    };
    notifier.lastActiveSource = [self] {
        return self ? std::pair<double, QScreen*>(self->lastActiveTime, self->lastActiveScreen)
                    : std::pair<double, QScreen*>(0, nullptr);
    };
    console("AppLogic initialized");
}

AppLogic::~AppLogic() = default;

void AppLogic::terminate() {
    // As QCoreApplication::quit(): nothing to end before the event loop runs.
    if (QThread::currentThread()->loopLevel() == 0) return;
    quitting = true;
    // What QCoreApplication::quit() sends, kept to learn its answer: a window that refuses to
    // close (a question waiting for its answer) keeps the app running, and captures with it.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    if (!quit.isAccepted()) quitting = false;
}

void AppLogic::makeCursors() {
    for (const auto& c : cursorTable) {
        const QPixmap image(QStringLiteral(":/cursors/%1.svg").arg(QLatin1String(c.image)));
        if (image.isNull()) continue;
        cursors.insert(QLatin1String(c.key), QCursor(image, c.hotX, c.hotY));
    }
}

void AppLogic::findEditorWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindowController*>(w)) winMain = w;
}

void AppLogic::recordVersionChange() {
    Settings& settings = Settings::shared();
    const int old = settings.activeAppVersion();
    const int current = Telemetry::shared().vc;
    if (old == current) return;
    if (current < old)
        Telemetry::shared().event(QStringLiteral("version-downgrade"), {{QStringLiteral("oldVC"), old}});
    if (old != 0 && old < current)
        Telemetry::shared().event(QStringLiteral("version-upgrade"), {{QStringLiteral("oldVC"), old}});
    settings.setActiveAppVersion(current);
}

} // namespace glimra
