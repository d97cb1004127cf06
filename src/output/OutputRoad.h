#pragma once

#include "output/OutputHub.h"

#include <QImage>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace glimra {

class Companion;
class UploadRoad;

// The hub's save and copy commands: where the final image goes and what the user is told.
// Every entry point runs on the main thread; compiling happens there too (it reads the
// editor's objects), while encoding and writing run on background queues. The road lives as
// long as its hub, which is the whole run: background saves report back to it.
class OutputRoad {
public:
    explicit OutputRoad(OutputHub& hub);
    ~OutputRoad();

    // The common fields of every output event, with `extra` winning.
    QVariantMap exportEventData(const QVariantMap& extra = {}) const;

    void copyImage(bool selection, bool dontHide);
    void saveImage(bool quiet, bool dontHide);
    void saveImageToFolder(const QString& folder, bool quiet, bool dontHide);
    void saveImageAs(const std::optional<QString>& folder, const QString& name);
    void saveGIF(const QImage& img1, const QImage& img2, double delay, const std::optional<QString>& folder);

    // The compiled final image of the current screenshot.
    std::optional<QImage> compileImage();

    // Prints the final image on one page (the print dialog first).
    void printImage();
    // The upload command and the companion uploader's hand-off and callbacks.
    UploadRoad& uploads() { return *uploadRoad; }
    Companion& companion() { return *companionRoad; }

    int saveAttempts = 0;
    // Captures whose save failed or that wait for a folder: each is kept, compiled, until it is
    // saved; one folder chooser serves them all.
    int unsavedCount() const { return int(unsaved.size()); }

    // Runs after each quick save has finished on the main thread (tests, the preview window).
    std::function<void(const ImageSaver::Result&)> saveFinished;
    // Runs when a copy has reached the clipboard (or failed to).
    std::function<void(bool placed)> copyFinished;

private:
    // Answers that come back from the workers find the road still there (an editor closed
    // while its save was under way takes its road with it).
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
    // One quick save: the finished pixels and what the library and the editor learn of it.
    struct PendingSave {
        QImage image;
        QString name;
        bool overwrite = false;
        bool recordName = false;
        bool quiet = false;
        bool hide = false; // hide the editor once a folder was chosen for it
        std::optional<QDateTime> captured;
        QMap<QString, QString> meta;
    };
    std::optional<PendingSave> prepareSave(bool quiet, bool dontHide);
    void backgroundSaveProcess(const PendingSave& job, const QString& folder);
    void saveFailed(std::optional<PendingSave> job, const QString& folder, const QString& error);
    // Keeps the job until it is saved; a save asked again for the same capture replaces it.
    void keepUnsaved(PendingSave job);
    // Opens the folder chooser unless it is open already; the chosen folder takes every
    // waiting capture.
    void askForFolder();
    void saveUnsavedInto(const QString& folder);
    QString templateName();

    QList<PendingSave> unsaved;
    bool choosingFolder = false;

    OutputHub& hub;
    std::unique_ptr<Companion> companionRoad;
    std::unique_ptr<UploadRoad> uploadRoad;
};

} // namespace glimra
