#include "output/OutputRoad.h"

#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "output/ClipboardWriter.h"
#include "output/Companion.h"
#include "output/Exporter.h"
#include "output/FileNameTemplate.h"
#include "output/GifMaker.h"
#include "output/UploadRoad.h"
#include "platform/DispatchQueue.h"
#include "platform/RoadTrace.h"
#include "platform/ThreadPriority.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>

namespace glimra {

namespace {

void console(const char* line) {
    std::fprintf(stderr, "%s\n", line);
}

// The file manager is "Files" on this desktop.
const QString openFinderTitle = QStringLiteral("Click to open in Files");

// Quick saves run on a queue of their own, one after another in the order they were asked
// for: the shared pool also carries work that waits (the library's text recognition), and a
// save must never sit behind it. Each save already spreads its encoding over every core.
DispatchQueue& saveQueue() {
    static DispatchQueue queue(QStringLiteral("QueueIdentificationSave"));
    return queue;
}

// Indexing of saved files waits for text recognition, which itself needs the shared pool for
// its image work: it runs here, one file at a time, never on that pool. What is still queued
// when the program quits is skipped; the library's next scan picks those files up.
DispatchQueue& indexQueue() {
    static DispatchQueue queue(QStringLiteral("QueueLibraryIndex"));
    return queue;
}

std::atomic<bool> quitting{false};

void watchForQuit() {
    static const bool watched = [] {
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { quitting = true; });
        return true;
    }();
    (void)watched;
}

} // namespace

OutputRoad::OutputRoad(OutputHub& hub)
    : hub(hub), companionRoad(std::make_unique<Companion>(hub, *this)),
      uploadRoad(std::make_unique<UploadRoad>(hub, *this, *companionRoad)) {}

OutputRoad::~OutputRoad() = default;

void OutputRoad::printImage() {
    const std::optional<QImage> image = compileImage();
    if (!image) return;
    Telemetry::shared().event(QStringLiteral("print"), exportEventData());
    Exporter::printImage(*image);
}

QVariantMap OutputRoad::exportEventData(const QVariantMap& extra) const {
    const QSize size = hub.imageSize();
    const double canvasmp = std::round(double(hub.canvasPixelCount()) / 100000.0) / 10.0;
    QVariantMap data{
        {QStringLiteral("objectsCount"), hub.objectsCount()},
        {QStringLiteral("objects"), hub.typesSummary()},
        {QStringLiteral("width"), size.isEmpty() ? 0 : size.width()},
        {QStringLiteral("height"), size.isEmpty() ? 0 : size.height()},
        {QStringLiteral("canvasmp"), canvasmp},
        {QStringLiteral("backdrop"), QStringLiteral("off")},
        {QStringLiteral("overwriteAllowed"), Settings::shared().autosaveOverwrite()},
    };
    const QVariantMap backdrop = hub.backdropTelemetry();
    for (auto it = backdrop.begin(); it != backdrop.end(); ++it)
        data.insert(it.key(), it.value());
    for (auto it = extra.begin(); it != extra.end(); ++it)
        data.insert(it.key(), it.value());
    return data;
}

std::optional<QImage> OutputRoad::compileImage() {
    std::optional<CompileRequest> request = hub.compileRequest();
    if (request && !request->eventData) request->eventData = [this] { return exportEventData(); };
    return FinalImage::compile(request);
}

QString OutputRoad::templateName() {
    const QDateTime moment = hub.screenshotDate().value_or(QDateTime::currentDateTime());
    return FileNameTemplate::fileName(moment, hub.metadata().value(QStringLiteral("app")));
}

void OutputRoad::copyImage(bool selection, bool dontHide) {
    if (hub.imageSize().isEmpty()) {
        console("NOTE: No image to copy");
        if (!dontHide) hub.hideMainWindow();
        return;
    }
    if (!selection) {
        if (!dontHide) hub.hideMainWindow();
        hub.showFirstHideHint();
    }
    // The clipboard keeps what it holds until the new image is ready, so a failed copy
    // loses nothing.
    std::optional<QImage> image = compileImage();
    if (!image) {
        Telemetry::shared().oops(QStringLiteral("copyImage(selection:dontHide:)"),
                                 QStringLiteral("No image to copy"));
        if (copyFinished) copyFinished(false);
        return;
    }
    if (selection) {
        if (auto cut = hub.preCrop(*image)) image = std::move(cut);
    }
    ClipboardWriter::copyToClipboard(*image, hub.dpr(), copyFinished);
    if (selection) hub.resetSelection();
    Telemetry::shared().event(QStringLiteral("copyImage"), exportEventData());
}

void OutputRoad::saveImage(bool quiet, bool dontHide) {
    if (hub.imageSize().isEmpty()) {
        console("NOTE: No image to save");
        return;
    }
    const QString opened = hub.openedURL();
    if (!opened.isEmpty()) {
        Telemetry::shared().event(QStringLiteral("saveImage"), exportEventData());
        const QFileInfo info(opened);
        saveImageAs(info.absolutePath(), info.fileName());
        return;
    }
    std::optional<QString> folder = Settings::shared().defaultFolderURL();
    // The folder chosen earlier in this run counts only while it is still a folder: a save
    // never quietly makes a deleted folder again.
    if (!folder) {
        folder = hub.folderWithAccessURL();
        if (folder && !QFileInfo(*folder).isDir()) folder.reset();
    }
    if (folder) {
        saveImageToFolder(*folder, quiet, dontHide);
        return;
    }
    // No folder to save into: the capture is compiled now and waits for the chooser, so a
    // capture that comes while it is open can't take its place.
    std::optional<PendingSave> job = prepareSave(quiet, true);
    if (!job) {
        Telemetry::shared().oops(QStringLiteral("saveToFolder(url:)"), QStringLiteral("No image to save"));
        saveFailed(std::nullopt, QString(), QStringLiteral("No image to save"));
        return;
    }
    job->hide = !dontHide;
    keepUnsaved(std::move(*job));
    if (choosingFolder) return;
    const QString stored = Settings::shared().storedFolderPath();
    if (!stored.isEmpty()) {
        const QFileInfo gone(stored);
        hub.warn(QStringLiteral("Choose a new screenshot folder"),
                 gone.exists() ? QStringLiteral("The screenshot folder ") + stored +
                                     QStringLiteral(" is no longer a folder: a file has taken its place.")
                               : QStringLiteral("The screenshot folder ") + stored +
                                     QStringLiteral(" no longer exists."));
    }
    askForFolder();
}

std::optional<OutputRoad::PendingSave> OutputRoad::prepareSave(bool quiet, bool dontHide) {
    Telemetry::shared().event(
        QStringLiteral("saveImage"),
        exportEventData({{QStringLiteral("filenameMacros"),
                          FileNameTemplate::placeholders(Settings::shared().getString(
                              QStringLiteral("fileNameTemplate"),
                              QString::fromLatin1(FileNameTemplate::defaultTemplate)))}}));
    // The editor's objects belong to the main thread: the image is compiled here, before the
    // editor hides, and only the finished pixels travel to the save queue.
    const std::optional<QImage> image = compileImage();
    RoadTrace::mark("final");
    if (!dontHide) hub.hideMainWindow();
    auto& meta = hub.metadata();
    const QSize size = hub.imageSize();
    meta.insert(QStringLiteral("width"), QString::number(size.width()));
    meta.insert(QStringLiteral("height"), QString::number(size.height()));
    meta.insert(QStringLiteral("dpr"), QString::number(hub.dpr(), 'f', 1));
    meta.insert(QStringLiteral("labels"), hub.texts());
    meta.insert(QStringLiteral("objects"), hub.typesSummary());
    if (!image) return std::nullopt;
    PendingSave job;
    job.image = *image;
    const bool named = meta.contains(QStringLiteral("autoName"));
    job.overwrite = named && Settings::shared().autosaveOverwrite();
    job.name = named ? meta.value(QStringLiteral("autoName")) : templateName();
    job.recordName = !named;
    job.quiet = quiet;
    job.hide = !dontHide;
    // With saves queued, the editor may hold a newer capture by the time this one is written:
    // the name is then not recorded, and the library gets this capture's own metadata.
    job.captured = hub.screenshotDate();
    job.meta = meta;
    return job;
}

void OutputRoad::saveImageToFolder(const QString& folder, bool quiet, bool dontHide) {
    if (hub.imageSize().isEmpty()) return;
    std::optional<PendingSave> job = prepareSave(quiet, dontHide);
    if (!job) {
        Telemetry::shared().oops(QStringLiteral("saveToFolder(url:)"), QStringLiteral("No image to save"));
        saveFailed(std::nullopt, folder, QStringLiteral("No image to save"));
        return;
    }
    // A capture kept from a failed save is saved again now, as the editor shows it: the kept
    // copy must not follow as a second file.
    if (job->captured)
        unsaved.removeIf([&](const PendingSave& kept) { return kept.captured == job->captured; });
    backgroundSaveProcess(*job, folder);
}

void OutputRoad::backgroundSaveProcess(const PendingSave& job, const QString& folder) {
    const QString saveFormat = Settings::shared().saveFormat();
    const bool downscale = Settings::shared().downscaleOnSave();
    const bool libEnabled = Settings::shared().libEnabled();
    const JpegRule rule = hub.jpegRule();
    const double dpr = hub.dpr();
    watchForQuit();
    const std::weak_ptr<int> alive = lifetime;
    // Until the file is written, the user waits for it.
    auto waiting = std::make_shared<ThreadPriority::UserWait>();
    saveQueue().async([this, alive, job, folder, saveFormat, downscale, libEnabled, rule, dpr,
                       waiting = std::move(waiting)]() mutable {
        RoadTrace::mark("saving");
        QImage out = job.image;
        double outDpr = dpr;
        if (downscale && dpr >= 2.0) {
            out = FinalImage::resize(job.image, job.image.width() / 2, 0);
            outDpr = 1.0;
        }
        const ImageSaver::Result result =
            ImageSaver::saveImgToFolder(out, job.name, folder, job.overwrite, saveFormat, rule, outDpr);
        waiting.reset();
        DispatchQueue::main().async([this, alive, result, folder, libEnabled, job] {
            if (alive.expired()) return;
            const bool sameCapture = hub.screenshotDate() == job.captured;
            auto& meta = hub.metadata();
            if (job.recordName && sameCapture) {
                if (result.path)
                    meta.insert(QStringLiteral("autoName"), QFileInfo(*result.path).completeBaseName());
                else
                    meta.remove(QStringLiteral("autoName"));
            }
            if (result.path) {
                const QString path = *result.path;
                if (libEnabled && hub.libraryExists()) {
                    const QMap<QString, QString> copy = sameCapture ? meta : job.meta;
                    indexQueue().async([this, alive, path, copy] {
                        if (quitting || alive.expired()) return;
                        timerStart(QStringLiteral("lib:indexShot"));
                        hub.indexFile(path, copy);
                        Telemetry::shared().event(
                            QStringLiteral("lib:indexShot"),
                            {{QStringLiteral("timer"), timerString(QStringLiteral("lib:indexShot"))}});
                        DispatchQueue::main().async([this, alive, path] {
                            if (alive.expired()) return;
                            hub.dropThumbnail(path);
                            hub.reloadGallery();
                        });
                    });
                }
                if (!job.quiet)
                    hub.notify(openFinderTitle, path, QStringLiteral("Files"), [this, path] {
                        Telemetry::shared().event(QStringLiteral("notificationClick"),
                                                  {{QStringLiteral("action"), QStringLiteral("openFinder")}});
                        hub.revealFile(path);
                        hub.hideMainWindow();
                    });
                // Room again: captures still waiting from an earlier failure follow this one.
                if (!unsaved.isEmpty() && !choosingFolder) saveUnsavedInto(QFileInfo(path).absolutePath());
            } else {
                saveFailed(job, folder, result.error);
            }
            if (saveFinished) saveFinished(result);
        });
    });
}

void OutputRoad::keepUnsaved(PendingSave job) {
    if (job.captured)
        unsaved.removeIf([&](const PendingSave& kept) { return kept.captured == job.captured; });
    unsaved.append(std::move(job));
}

void OutputRoad::saveUnsavedInto(const QString& folder) {
    const QList<PendingSave> jobs = std::exchange(unsaved, {});
    bool hide = false;
    for (const PendingSave& job : jobs)
        hide = hide || job.hide;
    if (hide) hub.hideMainWindow();
    for (const PendingSave& job : jobs)
        backgroundSaveProcess(job, folder);
}

void OutputRoad::askForFolder() {
    if (choosingFolder) return;
    choosingFolder = true;
    const std::weak_ptr<int> alive = lifetime;
    hub.selectDefaultFolder(
        [this, alive](const QString& chosen) {
            if (alive.expired()) return;
            choosingFolder = false;
            saveUnsavedInto(chosen);
        },
        [this, alive] {
            if (alive.expired()) return;
            choosingFolder = false;
            // The editor's own capture stays there and waits with the earlier ones: the next
            // capture takes the editor's place, and it must not take this one with it. All of
            // them follow the next save that succeeds.
            const std::optional<QDateTime> shown = hub.screenshotDate();
            const int earlier =
                int(std::count_if(unsaved.begin(), unsaved.end(),
                                  [&](const PendingSave& kept) { return kept.captured != shown; }));
            hub.showMainWindow();
            hub.warn(QStringLiteral("Screenshot not saved"),
                     earlier == 0
                         ? QStringLiteral("It stays in the editor, and is kept and saved with the next "
                                          "screenshot that is saved.")
                         : QStringLiteral("It stays in the editor. It and %1 earlier %2 kept and saved with "
                                          "the next screenshot that is saved.")
                               .arg(earlier)
                               .arg(earlier == 1 ? QStringLiteral("capture are")
                                                 : QStringLiteral("captures are")));
        });
}

void OutputRoad::saveFailed(std::optional<PendingSave> job, const QString& folder, const QString& error) {
    Telemetry::shared().oops(QStringLiteral("backgroundSaveProcess(url:scopedURL:quiet:)"),
                             QStringLiteral("Can't save file, attempt ") + QString::number(saveAttempts));
    hub.showMainWindow();
    // The image stays in the editor; the user always hears why the save failed.
    hub.warn(QStringLiteral("Can't save file"), error);
    if (!job) return; // nothing could be compiled: there is nothing to keep or retry
    job->quiet = false;
    job->hide = true;
    keepUnsaved(std::move(*job));
    // The chooser that is open already takes this capture too.
    if (choosingFolder) return;
    ++saveAttempts;
    if (saveAttempts > 1) {
        saveAttempts = 0;
        return;
    }
    // One retry into another folder. The stored folder stays: a full disk or a folder that
    // is briefly unreachable must not cost the user their setting; only a folder they pick
    // replaces it.
    const std::optional<QString> other = hub.folderWithAccessURL();
    if (other && QDir(*other).absolutePath() != QDir(folder).absolutePath()) {
        saveUnsavedInto(*other);
        return;
    }
    askForFolder();
}

void OutputRoad::saveImageAs(const std::optional<QString>& folder, const QString& name) {
    if (hub.imageSize().isEmpty()) {
        console("NOTE: No image to save");
        return;
    }
    const auto choice = hub.showSaveAsPanel(folder, name);
    if (!choice) return;
    Telemetry::shared().event(
        QStringLiteral("saveImageAs"),
        exportEventData({{QStringLiteral("format"), QFileInfo(choice->path).suffix()}}));
    std::optional<QImage> image = compileImage();
    hub.hideMainWindow();
    ImageSaver::Result result;
    if (image) {
        double dpr = hub.dpr();
        if (Settings::shared().downscaleOnSave() && hub.openedURL().isEmpty() && dpr >= 2.0) {
            image = FinalImage::resize(*image, image->width() / 2, 0);
            dpr = 1.0;
        }
        result = ImageSaver::saveToFileAs(*image, choice->path, choice->format, dpr);
    } else {
        Telemetry::shared().oops(QStringLiteral("saveToFileAs(url:)"), QStringLiteral("No image to save"));
        result.error = QStringLiteral("No image to save");
    }
    if (!result.path) {
        Telemetry::shared().oops(QStringLiteral("saveImageAs(folder:name:)"),
                                 QStringLiteral("Can't save file"));
        hub.showMainWindow();
        hub.warn(QStringLiteral("Failed to save file"), result.error);
        return;
    }
    const QString path = *result.path;
    hub.notify(openFinderTitle, path, QStringLiteral("Files"), [this, path] {
        Telemetry::shared().event(QStringLiteral("notificationClick"),
                                  {{QStringLiteral("action"), QStringLiteral("openFinder")}});
        hub.revealFile(path);
        hub.hideMainWindow();
    });
    const std::optional<QString> defaultFolder = Settings::shared().defaultFolderURL();
    if (defaultFolder && QDir(*defaultFolder).absolutePath() == QFileInfo(path).absolutePath() &&
        hub.libraryExists()) {
        if (hub.libraryHasRecord(QFileInfo(path).fileName())) {
            hub.reindexFile(path);
            hub.dropThumbnail(path);
        } else {
            hub.indexFile(path, hub.metadata());
        }
        hub.reloadGallery();
    }
}

void OutputRoad::saveGIF(const QImage& img1, const QImage& img2, double delay,
                         const std::optional<QString>& folder) {
    if (!folder) {
        hub.selectDefaultFolder(
            [this, img1, img2, delay](const QString& chosen) { saveGIF(img1, img2, delay, chosen); });
        return;
    }
    const ImageSaver::Result result =
        GifMaker::saveGIFToFolder(img1, img2, delay, *folder, [this] { return templateName(); });
    if (!result.path) {
        Telemetry::shared().oops(QStringLiteral("saveGIF(img1:img2:delay:urlFolder:)"),
                                 QStringLiteral("Can't save GIF file"));
        hub.warn(QStringLiteral("Can't save file"),
                 result.error.isEmpty() ? QStringLiteral("Something's wronger") : result.error);
        hub.showMainWindow();
        ++saveAttempts;
        if (saveAttempts >= 2) {
            saveAttempts = 0;
            return;
        }
        // As with quick saves, the stored folder stays; the retry asks for another one.
        hub.selectDefaultFolder(
            [this, img1, img2, delay](const QString& chosen) { saveGIF(img1, img2, delay, chosen); });
        return;
    }
    const QVariantMap base = exportEventData();
    Telemetry::shared().event(QStringLiteral("saveGIF"),
                              {{QStringLiteral("objectsCount"), base.value(QStringLiteral("objectsCount"))},
                               {QStringLiteral("objects"), base.value(QStringLiteral("objects"))}});
    if (!Settings::shared().ever(QStringLiteral("CreatedGIF"))) {
        hub.alert(
            QStringLiteral("\"Before/After\" Gif generation"),
            QStringLiteral(
                "This feature creates an animation of two alternating frames: the image overlay, and "
                "the screenshot under the overlay. ") +
                QStringLiteral("\n\n") +
                QStringLiteral(
                    "For better result, align overlay and the background using the transparency mode."));
    } else {
        hub.hideMainWindow();
    }
    Settings::shared().defaults().setBool(QStringLiteral("everCreatedGIF"), true);
    const QString path = *result.path;
    hub.notify(openFinderTitle, path, QStringLiteral("Open Files"), [this, path] {
        Telemetry::shared().event(QStringLiteral("notificationClick"),
                                  {{QStringLiteral("action"), QStringLiteral("openFinder")}});
        hub.revealFile(path);
    });
}

} // namespace glimra
