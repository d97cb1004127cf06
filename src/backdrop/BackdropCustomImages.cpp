// The backdrop panel's custom images: the desktop picture and the pictures the user added,
// kept as a full-size and a thumbnail JPEG in the application's data folder.
#include "backdrop/BackdropViewController.h"

#include "app/AppLogic.h"
#include "backdrop/Backdrop.h"
#include "backdrop/BgHelper.h"
#include "backdrop/CtrlRadioImage.h"
#include "canvas/CtrlHelper.h"
#include "canvas/Undo.h"
#include "capture/Capturer.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "core/Util.h"
#include "output/ImageSaver.h"
#include "platform/DispatchQueue.h"
#include "platform/ImageLoader.h"
#include "ui/CtrlWrappedStack.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace glimra {

namespace {

// The two files of one picture differ in this prefix only, with the same stamp and extension, so
// swapping prefixes leads from one to the other.
const QString fullPrefix = QStringLiteral("backdrop-fs-");
const QString thumbPrefix = QStringLiteral("backdrop-th-");

void oops(const char* function, const char* message) {
    Telemetry::shared().oops(QLatin1String(function), QLatin1String(message));
}

QString thumbnailPathOf(const QString& fullPath) {
    QString p = fullPath;
    return p.replace(fullPrefix, thumbPrefix);
}

// Within the editor's limits: a backdrop is held and drawn with the screenshot.
QImage readImage(const QString& path) {
    const QImage image = ImageLoader::read(path).image;
    // A failed read stays a null image, which is what the callers test for.
    return image.isNull() ? QImage() : imgNS2CG(image);
}

// Names that begin with `prefix`, sorted by name (which is save order); hidden files skipped.
std::optional<QStringList> namesWithPrefix(const QString& folder, const QString& prefix) {
    const QDir dir(folder);
    // An unreadable folder gives nothing, a readable one without matches an empty list; callers
    // report only the first as an error.
    if (!dir.exists() || !dir.isReadable()) return std::nullopt;
    QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&prefix](const QString& n) { return !n.startsWith(prefix); }),
                names.end());
    // Stamps are ten-digit second counts, so plain text order is also oldest to newest. Trimming
    // and listing both depend on that.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

QString BackdropViewController::appSupportFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An empty result stands for failure throughout, and callers have to test for it before
    // building a path.
    if (folder.isEmpty()) return {};
    // The per-user data folder need not exist yet on a fresh account.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) return {};
    return folder;
}

QSize BackdropViewController::thumbnailSize(const QSize& image) {
    if (image.width() <= 0 || image.height() <= 0) return {};
    const double r = double(image.width()) / image.height();
    // Covers the 114 x 76 cell instead of fitting inside it. 1600 x 900 would be only 64 high at
    // width 114, so it becomes 135 x 76; 600 x 800 becomes 114 x 152; 1200 x 800 matches exactly.
    if (114 / r < 76) return QSize(int(76 * r), 76);
    return QSize(114, int(114 / r));
}

bool BackdropViewController::loadNewFile(const QString& file, const QString& method) {
    const char* fn = "loadNewFile(file:method:)";
    timerStart(QStringLiteral("Load Custom File"));
    const QImage bitmap = readImage(file);
    if (bitmap.isNull()) {
        oops(fn, "Failed to open image file");
        return false;
    }
    return loadNewImage(bitmap, method);
}

bool BackdropViewController::loadNewImage(const QImage& bitmap, const QString& method) {
    // Both halves run on the calling thread here. They are separate so that the measuring and file
    // writing can be done elsewhere and the result passed in.
    return loadNewImage(bitmap, prepareCustomImage(bitmap), method);
}

PreparedBackdrop BackdropViewController::prepareCustomImage(const QImage& bitmap) {
    PreparedBackdrop files;
    // Measured first, so the average is there even when the folder is missing or saving fails.
    files.average = BgHelper::averageColor(bitmap);
    const QString folder = appSupportFolder();
    if (folder.isEmpty()) {
        // Not set as an error: the picture can still be shown, it just is not kept.
        files.noFolder = true;
        return files;
    }
    // Two images saved at once would both take the same free stamp.
    static std::mutex saving;
    // Held until both files are written, because a stamp counts as taken only once a file bears
    // it.
    std::scoped_lock lock(saving);
    // Two images added within one second would share a name, and the second would silently
    // replace the first: the stamp moves on to the next free second instead.
    qint64 seconds = std::llround(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    // Either file blocks a stamp, so a leftover thumbnail never gets paired with a new picture.
    // With 1700000000 and 1700000001 taken, the next image gets 1700000002.
    while (QFileInfo::exists(
               QDir(folder).filePath(fullPrefix + QString::number(seconds) + QStringLiteral(".jpeg"))) ||
           QFileInfo::exists(
               QDir(folder).filePath(thumbPrefix + QString::number(seconds) + QStringLiteral(".jpeg"))))
        ++seconds;
    const QString stamp = QString::number(seconds);
    const auto full =
        ImageSaver::saveImageAsJPEG(bitmap, fullPrefix + stamp + QStringLiteral(".jpeg"), folder, 0.99);
    if (!full) {
        files.error = "Failed to save backdrop";
        return files;
    }
    const QSize size = thumbnailSize(bitmap.size());
    const auto thumb = Util::rescaleImage(bitmap, true, size.width(), size.height());
    if (!thumb) {
        files.error = "Failed to create thumbnail";
        return files;
    }
    ImageSaver::saveImageAsJPEG(*thumb, thumbPrefix + stamp + QStringLiteral(".jpeg"), folder, 0.9);
    // Filled in only after the thumbnail was made; with an error or without a folder no path is
    // handed on.
    files.full = *full;
    return files;
}

bool BackdropViewController::loadNewImage(const QImage& bitmap, const PreparedBackdrop& prepared,
                                          const QString& method) {
    const char* fn = "loadNewFile(file:method:)";
    Backdrop& b = Backdrop::shared();
    // Tested before anything changes, so a failed save leaves the current backdrop and the list as
    // they were.
    if (prepared.error) {
        oops(fn, prepared.error);
        return false;
    }
    const QString folder = appSupportFolder();
    if (prepared.noFolder || folder.isEmpty()) {
        oops(fn, "Failed to get app support folder, huh");
    } else {
        // Runs when the new files are already on disk, so they count towards the limit. Both
        // prefixes get the same limit, which drops a picture and its thumbnail together.
        deleteOlderBdrFiles(folder, QStringLiteral("backdrop-fs"), customImagesLimit);
        deleteOlderBdrFiles(folder, QStringLiteral("backdrop-th"), customImagesLimit);
        // New pictures go to the end, so trimming from the front drops the oldest. With a limit of
        // N, "wallpaper" and N pictures grow to N + 2 entries; trimming takes "wallpaper" and the
        // oldest picture, and the entry put back in front makes N + 1.
        imageLib.append(prepared.full);
        while (imageLib.size() > customImagesLimit)
            imageLib.removeFirst();
        if (imageLib.isEmpty() || imageLib.front() != QLatin1String("wallpaper"))
            imageLib.prepend(QStringLiteral("wallpaper"));
        reloadImageSwatches();
        b.c.filepath = prepared.full;
        b.c.name = QStringLiteral("custom-image");
    }
    {
        // The braces limit the lock to the assignment, and it is released before setupImage and
        // setup run.
        std::scoped_lock lock(b.lockFileLoading);
        b.backdropImage = bitmap;
    }
    b.c.mode = QStringLiteral("image");
    b.c.colors = QStringLiteral("#000000,#000000");
    b.c.stops.clear();
    b.c.noise = 0.03;
    // Passing the average on saves measuring the whole picture a second time.
    b.setupImage(prepared.average);
    b.setup(false);
    // Comes after the configuration and setup, so the undo snapshot holds the new picture's
    // settings.
    Undo::shared().saveState(QString());
    Telemetry::shared().event(QStringLiteral("backdrop:loadImage"), {{QStringLiteral("method"), method}});
    timerEnd(QStringLiteral("Load Custom File"));
    // A picture dropped on the canvas margin shows its tab in an open panel.
    updateControls();
    return true;
}

QStringList BackdropViewController::listCustomImages(const QString& folder, bool& listed) {
    QStringList lib{QStringLiteral("wallpaper")};
    const auto thumbs = namesWithPrefix(folder, thumbPrefix);
    // Tells an unreadable folder from one without pictures; the returned list has "wallpaper" in
    // both cases.
    listed = thumbs.has_value();
    if (!thumbs) return lib;
    const int limit = 6;
    // Names run from oldest to newest, so the tail is the newest: with 9 thumbnails and a limit of
    // 6, the first 3 are skipped.
    const QStringList newest = thumbs->mid(std::max(0, int(thumbs->size()) - limit));
    for (const QString& name : newest) {
        QString fullName = name;
        fullName.replace(thumbPrefix, fullPrefix);
        const QString full = QDir(folder).filePath(fullName);
        // A thumbnail whose picture is gone still counts among the newest.
        if (QFileInfo(full).isFile()) lib.append(full);
    }
    return lib;
}

std::vector<BackdropViewController::ImageEntry>
BackdropViewController::readImageEntries(const QStringList& lib) {
    std::vector<ImageEntry> out;
    for (int i = 0; i < lib.size(); ++i) {
        ImageEntry e;
        // The tag is the index in the list, the one that deleteCustomImage later uses to find the
        // path. Entries therefore have to be installed together with the list they were read from.
        // This method works on its argument and not on imageLib, so the background scan can call
        // it.
        e.tag = i;
        e.path = lib[i];
        e.wallpaper = lib[i] == QLatin1String("wallpaper");
        if (e.wallpaper) {
            const QImage wallpaper = Capturer::getWallpaper(0);
            if (!wallpaper.isNull() && wallpaper.width() > 0) {
                timerStart(QStringLiteral("Resize Wallpaper"));
                // Scaled to a width of 114 with the height in proportion: 1920 x 1080 gives about
                // 114 x 64. The width test above also guards this division.
                e.thumbnail = Util::rescaleImage(wallpaper, false, 114,
                                                 double(wallpaper.height()) * 114 / wallpaper.width())
                                  .value_or(QImage());
                timerEnd(QStringLiteral("Resize Wallpaper"));
            }
        } else {
            e.thumbnail = readImage(thumbnailPathOf(lib[i]));
        }
        out.push_back(std::move(e));
    }
    return out;
}

void BackdropViewController::scanCustomImages() {
    const QString folder = appSupportFolder();
    if (!folder.isEmpty()) {
        bool listed = false;
        // An unreadable folder leaves "wallpaper" as the only entry. Without a folder the list
        // stays as it is, and the swatches are rebuilt from it.
        imageLib = listCustomImages(folder, listed);
        if (!listed) oops("scanCustomImages()", "Error while scanning app support folder for backdrops");
    }
    reloadImageSwatches();
}

void BackdropViewController::scanAndLoadCustomImages() {
    // Off the main thread and a little later, so the panel shows before any file is read.
    QPointer<BackdropViewController> self(this);
    DispatchQueue::global(DispatchQueue::QoS::Background).asyncAfter(std::chrono::milliseconds(500), [self] {
        timerStart(QStringLiteral("Scan + Load custom backdrops"));
        const QString folder = appSupportFolder();
        // Starts as true so that a missing folder, where no scan takes place, is not reported as a
        // failed scan.
        bool listed = true;
        std::optional<QStringList> lib;
        if (!folder.isEmpty()) lib = listCustomImages(folder, listed);
        if (!listed) oops("scanCustomImages()", "Error while scanning app support folder for backdrops");
        // The thumbnails are read here; the list and the swatches change on the main thread.
        std::optional<std::vector<ImageEntry>> entries;
        if (lib) entries = readImageEntries(*lib);
        DispatchQueue::main().async([self, lib, entries] {
            // The panel may have been closed during the delay or the reading. The QPointer is then
            // null, and it is tested on the main thread, where widgets are destroyed.
            if (!self) return;
            // The list and its swatches are replaced in one step on the main thread, so a click
            // cannot meet tags that belong to the other list.
            if (lib) self->imageLib = *lib;
            // Without a folder there are no entries from the worker, and the current list is read
            // here instead.
            self->installImageSwatches(entries ? *entries : readImageEntries(self->imageLib));
        });
        timerEnd(QStringLiteral("Scan + Load custom backdrops"));
    });
}

void BackdropViewController::reloadImageSwatches() {
    installImageSwatches(readImageEntries(imageLib));
}

void BackdropViewController::installImageSwatches(const std::vector<ImageEntry>& entries) {
    if (!wsImages) return;
    // The old swatches go once the event in hand is over: one of them may be its sender.
    for (QWidget* w : wsImages->subviews()) {
        w->hide();
        // Detached at once, so that only the new swatches remain in wsImages when it is measured
        // again at the end.
        w->setParent(nullptr);
        w->deleteLater();
    }
    for (const ImageEntry& e : entries) {
        if (e.thumbnail.isNull()) continue; // a gap in the tags, never a shift
        auto* s = new CtrlRadioImage;
        QImage shown = e.thumbnail;
        shown.setDevicePixelRatio(2); // a 114 x 76 thumbnail fills a 57 x 38 cell
        s->image = shown;
        s->tag = e.tag;
        s->setToolTip(e.wallpaper ? QStringLiteral("Desktop picture") : QFileInfo(e.path).fileName());
        // The captured pointer cannot dangle: Qt drops the connection when the swatch is
        // destroyed.
        connect(s, &QAbstractButton::clicked, this, [this, s] { onImageClick(s); });
        // The desktop picture gets no "Forget" entry, because it has no files of its own in the
        // data folder.
        if (!e.wallpaper) {
            auto* forget = new QAction(QStringLiteral("Forget"), s);
            forget->setObjectName(QStringLiteral("miForget"));
            // deleteCustomImage receives just the action, so the index travels along as a
            // property.
            forget->setProperty("tag", e.tag);
            connect(forget, &QAction::triggered, this, [this, forget] { deleteCustomImage(forget); });
            s->addAction(forget);
            s->setContextMenuPolicy(Qt::ActionsContextMenu);
        }
        s->setParent(wsImages);
        s->show();
    }
    CtrlRadioImage* more = makeMoreButton(&BackdropViewController::onImageClick);
    more->setParent(wsImages);
    more->show();
    wsImages->invalidateIntrinsicContentSize();
}

void BackdropViewController::deleteCustomImage(QAction* sender) {
    if (!sender) return;
    bool ok = false;
    const int tag = sender->property("tag").toInt(&ok);
    // `ok` is false when the property is missing. The range test covers a list that has become
    // shorter since the menu was built.
    if (!ok || tag < 0 || tag >= imageLib.size()) return;
    const QString full = imageLib[tag];
    const QString thumb = thumbnailPathOf(full);
    // The thumbnail is removed only after the picture is gone, and the entry leaves the list only
    // when both removals succeeded.
    if (QFile::remove(full) && QFile::remove(thumb))
        imageLib.removeAt(tag);
    else
        oops("deleteCustomImage(_:)", "Can't delete files from App Support");
    Telemetry::shared().event(QStringLiteral("backdrop:forget-image"));
    // Rebuilding renews the tags as well: once entry 2 is gone, the former entry 3 answers to 2.
    reloadImageSwatches();
}

void BackdropViewController::deleteOlderBdrFiles(const QString& folder, const QString& prefix, int limit) {
    const char* fn = "deleteOlderBdrFiles(folder:prefix:limit:)";
    const auto names = namesWithPrefix(folder, prefix);
    if (!names) {
        oops(fn, "Error while removing older files");
        return;
    }
    // Nine names with a limit of 6 leave 3 to remove, indices 0 to 2, the oldest. With fewer names
    // than the limit the result is negative and the loop does not run; a negative limit counts as
    // 0.
    const int excess = int(names->size()) - std::max(limit, 0);
    for (int i = 0; i < excess; ++i)
        if (!QFile::remove(QDir(folder).filePath(names->at(i)))) {
            // Stops at the first file that cannot be removed, so one call makes one report.
            oops(fn, "Error while removing older files");
            return;
        }
}

} // namespace glimra
