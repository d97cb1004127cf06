/*
 * Writes the image to a temporary file and runs a drag that carries it. The image and name come
 * from the drag handle if it holds them, otherwise from the hub's callbacks, whose absence is
 * tolerated. Each step that fails before the drag is created returns none, so no drag starts
 * without a file behind it.
 */
#include "ui/FileDraggOut.h"

#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "output/Exporter.h"
#include "output/ImageSaver.h"
#include "platform/TempFolder.h"
#include "ui/CtrlDragOut.h"

#include <QDrag>
#include <QIcon>
#include <QMimeData>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace glimra {

// One shared instance, created on first use. The callbacks put into it stay for later drags.
FileDraggOut::Hub& FileDraggOut::hub() {
    static Hub instance;
    return instance;
}

QMimeData* FileDraggOut::makeMimeData(const QString& file, const QImage& image) {
    auto* mime = new QMimeData();
    mime->setUrls({QUrl::fromLocalFile(file)});
    // Targets that take pictures rather than files get the pixels too.
    if (!image.isNull()) mime->setImageData(image);
    // The caller takes ownership; in initiate() it passes to the QDrag.
    return mime;
}

std::optional<QString> FileDraggOut::initiate(QWidget* view) {
    const QString fn = QStringLiteral("initiate(view:event:)");
    Hub& h = hub();
    auto* handle = qobject_cast<CtrlDragOut*>(view);
    std::optional<QImage> image;
    if (handle && handle->holdImage && !handle->holdImage->isNull())
        image = handle->holdImage;
    else if (h.compileImage)
        image = h.compileImage();
    // Covers both a missing callback and a callback that yields no image or a null one.
    if (!image || image->isNull()) {
        Telemetry::shared().oops(fn, QStringLiteral("No image to save"));
        return std::nullopt;
    }
    // An empty held name counts as none. Without a fileName callback the name is an empty string.
    const QString name = handle && handle->holdName && !handle->holdName->isEmpty()
                             ? *handle->holdName
                             : (h.fileName ? h.fileName() : QString());

    timerStart(QStringLiteral("Save Temp File"));
    const std::optional<QString> folder = Exporter::ensureTempFolder();
    if (!folder) {
        Telemetry::shared().oops(fn, QStringLiteral("No temporary folder"));
        Notifier::shared().warn(QStringLiteral("Can't drag the image out"), TempFolder::problem());
        return std::nullopt;
    }
    const double dpr = h.dpr ? h.dpr() : 1.0;
    const ImageSaver::Result saved =
        ImageSaver::saveTempImage(*image, name, false, *folder, Settings::shared().saveFormat(), dpr);
    if (!saved.path) return std::nullopt;

    auto* drag = new QDrag(view);
    drag->setMimeData(makeMimeData(*saved.path, *image));
    // The pixmap is rendered at the view's pixel ratio, so the icon stays sharp on scaled screens
    // while keeping its logical size.
    const qreal scale = view->devicePixelRatioF();
    QPixmap icon =
        QIcon(QStringLiteral(":/icons/44-ico-draggable-file.svg")).pixmap(QSize(iconSize, iconSize), scale);
    drag->setPixmap(icon);
    // The icon's lower-left corner sits at the pointer, as it did where the drag began.
    drag->setHotSpot(QPoint(0, iconSize - 1));

    QVariantMap data = h.exportEventData ? h.exportEventData() : QVariantMap();
    data.insert(QStringLiteral("timer"), timerString(QStringLiteral("Save Temp File")));
    Telemetry::shared().event(QStringLiteral("dragout"), data);
    // The editor steps aside once the drag runs, so the drop target behind it is reachable.
    if (h.hideMainWindow) QTimer::singleShot(0, view, [hide = h.hideMainWindow] { hide(); });
    drag->exec(sourceOperationMask(false), Qt::CopyAction);
    // The result of exec() is not looked at: the path is returned for a cancelled drag as well.
    return saved.path;
}

} // namespace glimra
