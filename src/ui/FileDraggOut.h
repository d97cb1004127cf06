#pragma once

#include <QImage>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class QMimeData;
class QWidget;

namespace glimra {

// Drags the current screenshot out of the application as a PNG (or JPEG) file: the image is
// written to the temporary folder under a template name, and the drag carries that file's
// URL together with the image itself.
class FileDraggOut {
public:
    // What a drag needs of the editor; installed by the editor's view controller.
    struct Hub {
        std::function<std::optional<QImage>()> compileImage; // the final image, or none
        std::function<QString()> fileName;                   // the template name, no extension
        std::function<QVariantMap()> exportEventData;
        std::function<void()> hideMainWindow;
        std::function<double()> dpr;
    };
    static Hub& hub();

    // Starts a drag from `view` under the pointer. The image and name are those a
    // `CtrlDragOut` holds, else the editor's. Returns the file written, or none when no
    // drag started. The call returns once the drop has happened or was cancelled.
    static std::optional<QString> initiate(QWidget* view);

    // The allowed operation for a drop: a copy outside the application, nothing inside it.
    static Qt::DropActions sourceOperationMask(bool insideApplication) {
        return insideApplication ? Qt::IgnoreAction : Qt::CopyAction;
    }
    // The mime data of a drag of `file` showing `image`.
    static QMimeData* makeMimeData(const QString& file, const QImage& image);

    static constexpr int iconSize = 44;
};

} // namespace glimra
