#pragma once

#include "output/FinalImage.h"
#include "output/ImageSaver.h"

#include <QDateTime>
#include <QMap>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace glimra {

// What the output road needs of the hub that owns the current screenshot. The hub
// implements it; members with a body have a sound answer while their subsystem is absent
// (no library yet: nothing to index; no backdrop: no paddings).
class OutputHub {
public:
    virtual ~OutputHub() = default;

    // The current screenshot with the editor's painters; nothing when none is open.
    virtual std::optional<CompileRequest> compileRequest() = 0;
    // The pixel size of the cropped screenshot; empty when none is open.
    virtual QSize imageSize() const = 0;
    virtual std::optional<QDateTime> screenshotDate() const = 0;
    // The capture metadata ("app", "autoName", ...), changed on the main thread only.
    virtual QMap<QString, QString>& metadata() = 0;
    virtual double dpr() const = 0;
    // The file the screenshot was opened from; empty for captures.
    virtual QString openedURL() const { return {}; }

    virtual int objectsCount() const { return 0; }
    virtual QString typesSummary() const { return {}; }
    virtual QString texts() const { return {}; }
    virtual qint64 canvasPixelCount() const { return qint64(imageSize().width()) * imageSize().height(); }
    virtual QVariantMap backdropTelemetry() const { return {{QStringLiteral("insetmax"), 0}}; }
    virtual JpegRule jpegRule() const { return {}; }

    // The image cut to the crop tool's selection, or the image itself without one.
    virtual std::optional<QImage> preCrop(const QImage& image) { return image; }
    // Clears the crop tool's selection and redraws the editor at once.
    virtual void resetSelection() {}

    virtual void hideMainWindow() = 0;
    virtual void showMainWindow() = 0;
    virtual void showFirstHideHint() {}

    // The folder chosen in the folder chooser during this run.
    virtual std::optional<QString> folderWithAccessURL() const = 0;
    // Asks for the screenshot folder, stores it and then calls whenReady; calls cancelled
    // instead when the user cancels or the folder can't change now.
    virtual void selectDefaultFolder(std::function<void(const QString& folder)> whenReady,
                                     std::function<void()> cancelled = {}) = 0;

    // The screenshot library. indexFile runs on a background queue; the rest on the main thread.
    virtual bool libraryExists() const { return false; }
    virtual void indexFile(const QString& /*path*/, const QMap<QString, QString>& /*metadata*/) {}
    virtual bool libraryHasRecord(const QString& /*fileName*/) const { return false; }
    virtual void reindexFile(const QString& /*path*/) {}
    virtual void dropThumbnail(const QString& /*path*/) {}
    virtual void reloadGallery() {}

    // Notices. `action` runs when the user clicks the notice's button.
    virtual void notify(const QString& title, const QString& message, const QString& button,
                        std::function<void()> action) = 0;
    virtual void warn(const QString& title, const QString& message) = 0;
    virtual void alert(const QString& title, const QString& message) = 0;

    struct SaveAsChoice {
        QString path;
        QString format; // "png" or "jpeg", as picked in the dialog
    };
    // The Save As dialog; the default is the application's own (SaveAsDialog).
    virtual std::optional<SaveAsChoice> showSaveAsPanel(const std::optional<QString>& folder,
                                                        const QString& name);
    // Shows the saved file in the file manager.
    virtual void revealFile(const QString& path);

    // The one-field question; "" when cancelled.
    virtual QString promptText(const QString& title, const QString& message, const QString& defaultText);
    // "Ok" or "Cancel"; the answer arrives later on the main thread.
    virtual void confirm(const QString& title, const QString& message, std::function<void(bool ok)> answer);
    // Replaces the clipboard's content with plain text.
    virtual void copyText(const QString& text);
    // Hands a web page to the desktop; false when it can't.
    virtual bool openURL(const QUrl& url);
    // Hands a "dorv:" URL to the companion uploader through the desktop's scheme handlers. The
    // text is passed as it is: its host part carries the payload, which QUrl can't hold.
    virtual bool openCompanionURL(const QString& text);
    // The tray menu's "Manage Uploads" item follows whether a token is stored.
    virtual void setUploadsItemVisible(bool /*visible*/) {}
    // The folder shared with the companion uploader; nothing when it can't be had.
    virtual std::optional<QString> companionFolder();
};

} // namespace glimra
