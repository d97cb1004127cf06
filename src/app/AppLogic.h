#pragma once

#include <QByteArray>
#include <QColor>
#include <QCursor>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QScreen;
class QTimer;
class QWidget;

namespace glimra {

// The hub: the editor window and the other windows, the current screenshot, the colour
// readout, the named cursors and the pinned windows. One instance, made on first use.
class AppLogic : public QObject {
    Q_OBJECT
public:
    static AppLogic& shared();
    AppLogic();
    ~AppLogic() override;

    QString colorDisplayString = QStringLiteral("#FFFFFF");
    QString colorCopyString = QStringLiteral("#FFFFFF");
    QColor colorValue = QColor::fromRgbF(1, 1, 1, 1);
    QString tempFolder;
    QHash<QString, QCursor> cursors;
    QString openedURL;
    std::optional<QImage> imgPrecompiled;
    std::optional<QImage> imgSource;
    // The raw pixel copy of the current screenshot: blue, green, red, alpha; rows from the
    // top, `bytesPerRow` apart. Guarded by `lockImageData`.
    QByteArray pixels;
    int bytesPerRow = 0;
    QString latestVersion;
    QString currentCursor = QStringLiteral("default");
    std::optional<QDateTime> screenshotDate;
    QMap<QString, QString> metadata;
    std::function<void()> notificationAction;
    QPointer<QWidget> winMain;
    QPointer<QWidget> winPreferences;
    QPointer<QObject> wcPreview;
    QPointer<QScreen> lastActiveScreen;
    double lastActiveTime = 0;
    bool hideWhenExitFS = false;
    std::unique_ptr<QTimer> tmrSelectionStatusChange;
    QString currentSelectionMode;
    bool cursorUpdating = true;
    QPointer<QWidget> winOverlay;
    std::mutex lockImageData;
    int saveAttempts = 0;
    std::optional<QString> folderWithAccessURL;
    QString lastOCROriginal;
    QMap<int, QPointer<QObject>> pins;

    // Installed by the owners of later subsystems.
    std::function<void()> versionCheckHook;                            // the version check
    std::function<void(const QString& folder)> createLibraryHook;      // the screenshot library
    std::function<bool(const QImage& image, bool soft)> loadImageHook; // the editor's part of a load
    std::function<bool(const QString& host, const QString& command, const std::optional<QString>& value,
                       const QMap<QString, QString>& parameters)>
        urlCommandHook; // commands beyond "show"; true when handled
    std::function<void(const QString& command, const std::optional<QString>& value)> companionHook;

    static constexpr int versionCheckDelaySeconds = 300;

    // Editor window.
    void showMainWindow();
    void hideMainWindow();

    // Image intake.
    bool openImage(const QString& file);
    bool loadImage(const QImage& image, bool soft);

    // URL commands of the "glimra" scheme.
    void handleURLCommand(const QString& host, const QString& command, const std::optional<QString>& value,
                          const QMap<QString, QString>& parameters);

private:
    void makeCursors();
    void findEditorWindow();
    void recordVersionChange();
    void reveal();
};

} // namespace glimra
