#include "app/AppLogic.h"

#include "core/ColorFormats.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "output/Exporter.h"
#include "ui/MainWindowController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace glimra {

namespace {

AppLogic* sharedHub = nullptr;

// Windows and cursors must go while the application still exists.
void dropSharedHub() {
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
    static AppLogic* hub = [] {
        sharedHub = new AppLogic();
        qAddPostRoutine(dropSharedHub);
        return sharedHub;
    }();
    return *hub;
}

AppLogic::AppLogic() {
    notificationAction = [] { console("smartwater"); };
    makeCursors();
    Telemetry::shared().event(QStringLiteral("launch"),
                              {{QStringLiteral("screens"), int(QGuiApplication::screens().size())}});
    findEditorWindow();
    if (const auto folder = Settings::shared().defaultFolderURL(); folder && createLibraryHook)
        createLibraryHook(*folder);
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

void AppLogic::showMainWindow() {
    Notifier::shared().hideNow();
    QTimer::singleShot(10, this, &AppLogic::reveal);
}

void AppLogic::reveal() {
    if (winMain) {
        winMain->setWindowOpacity(1.0);
        winMain->show();
        winMain->raise();
        winMain->activateWindow();
        QPointer<QWidget> window = winMain;
        QTimer::singleShot(20, this, [window] {
            if (window) window->activateWindow();
        });
    }
    const QWidget* first = QApplication::topLevelWidgets().value(0);
    const bool darkMode =
        (first ? first->palette() : QGuiApplication::palette()).color(QPalette::Window).lightness() < 128;
    Telemetry::shared().event(QStringLiteral("show"), {{QStringLiteral("darkMode"), darkMode}});
}

void AppLogic::hideMainWindow() {
    if (!winMain) return;
    if (winMain->isFullScreen()) {
        hideWhenExitFS = true;
        winMain->showNormal();
        QTimer::singleShot(0, this, [this] {
            hideWhenExitFS = false;
            hideMainWindow();
        });
        return;
    }
    lastActiveTime = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    lastActiveScreen = winMain->screen();
    winMain->hide();
    Telemetry::shared().event(QStringLiteral("hide"));
}

bool AppLogic::openImage(const QString& file) {
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QImage image = QFileInfo(file).isFile() ? reader.read() : QImage();
    if (image.isNull()) {
        Telemetry::shared().oops(QStringLiteral("openImage(file:)"),
                                 QStringLiteral("Failed to open image file"));
        return false;
    }
    if (!loadImage(image, false)) return false;
    Telemetry::shared().event(QStringLiteral("openImage"), {{QStringLiteral("width"), image.width()},
                                                            {QStringLiteral("height"), image.height()}});
    metadata.insert(QStringLiteral("mode"), QStringLiteral("file"));
    openedURL = file;
    return true;
}

bool AppLogic::loadImage(const QImage& image, bool soft) {
    if (image.isNull()) return false;
    {
        std::scoped_lock guard(lockImageData);
        const QImage bgra = image.convertToFormat(QImage::Format_ARGB32);
        // Format_ARGB32 on a little-endian machine is blue, green, red, alpha in memory.
        pixels = QByteArray(reinterpret_cast<const char*>(bgra.constBits()), bgra.sizeInBytes());
        bytesPerRow = int(bgra.bytesPerLine());
        imgSource = image;
    }
    imgPrecompiled.reset();
    openedURL.clear(); // a new screenshot no longer belongs to a file (openImage sets it again)
    screenshotDate = QDateTime::currentDateTime();
    metadata = {{QStringLiteral("timestamp"), QString::number(QDateTime::currentSecsSinceEpoch())}};
    if (loadImageHook) return loadImageHook(image, soft);
    return true;
}

void AppLogic::handleURLCommand(const QString& host, const QString& command,
                                const std::optional<QString>& value,
                                const QMap<QString, QString>& parameters) {
    if (host == QLatin1String("dorv")) {
        if (companionHook) companionHook(command, value);
        return;
    }
    if (!Settings::shared().allowDeeplinks()) {
        Notifier::shared().warn(
            QStringLiteral("Glimra: URL Scheme (deeplinks) is disabled"),
            QStringLiteral("You could enable URL Scheme in Settings, on the Advanced tab"));
        return;
    }
    if (parameters.contains(QStringLiteral("then"))) {
        // Items are not trimmed: " save" is no action.
        const QStringList items = parameters.value(QStringLiteral("then")).toLower().split(QLatin1Char(','));
        bool any = false;
        for (const char* word : {"copy", "save", "edit", "thumbnail", "pin"})
            any = any || items.contains(QLatin1String(word));
        if (!any)
            Notifier::shared().warn(
                QStringLiteral("Unrecognized \"then\" parameter"),
                QStringLiteral("Available options: \"copy\", \"save\", \"edit\", \"pin\", or a "
                               "comma-separated combination"));
    }
    if (command.isEmpty() || command == QLatin1String("show")) {
        showMainWindow();
        return;
    }
    if (urlCommandHook && urlCommandHook(host, command, value, parameters)) return;
    Notifier::shared().warn(QStringLiteral("Glimra: command is not recognized"),
                            QStringLiteral("Unknown URL Scheme command:\n") + command);
}

} // namespace glimra
