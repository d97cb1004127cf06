/*
 * Asks the user where to save an image and in which of two formats. run() builds the dialog with
 * create(), shows it modally, then turns the selected file and the selected filter into a Choice.
 * The two filter strings link the steps: create() preselects one from the proposed name, and
 * pickedFormat() compares the selection with the same constant afterwards.
 */
#include "output/SaveAsDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace glimra {

namespace {

const QString pngFilter = QStringLiteral("png (*.png)");
const QString jpegFilter = QStringLiteral("jpeg (*.jpeg *.jpg)");

} // namespace

QString SaveAsDialog::formatFor(const QString& proposedName) {
    const QString ext = QFileInfo(proposedName).suffix().toLower();
    return ext == QLatin1String("jpeg") || ext == QLatin1String("jpg") ? QStringLiteral("jpeg")
                                                                       : QStringLiteral("png");
}

// Only an exact match with the jpeg filter text gives "jpeg"; any other selection counts as png.
QString SaveAsDialog::pickedFormat(const QFileDialog& dialog) {
    return dialog.selectedNameFilter() == jpegFilter ? QStringLiteral("jpeg") : QStringLiteral("png");
}

QFileDialog* SaveAsDialog::create(const std::optional<QString>& folder, const QString& name,
                                  QWidget* parent) {
    auto* dialog = new QFileDialog(parent, QStringLiteral("Save As"));
    // Closing must not delete the dialog, because run() holds it in a unique_ptr and still reads
    // the file and filter after exec() returns.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // Qt's own dialog, so the format list behaves the same on every desktop.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    dialog->setLabelText(QFileDialog::FileType, QStringLiteral("Format:"));
    dialog->setNameFilters({pngFilter, jpegFilter});
    const QString format = formatFor(name);
    dialog->selectNameFilter(format == QLatin1String("jpeg") ? jpegFilter : pngFilter);
    // A folder that is missing or no longer a directory is ignored, and the dialog keeps its own
    // starting place.
    if (folder && QFileInfo(*folder).isDir()) dialog->setDirectory(*folder);
    dialog->selectFile(name);
    // Picking a format swaps the typed name's extension (QFileDialog does this itself).
    return dialog;
}

std::optional<SaveAsDialog::Choice> SaveAsDialog::run(const std::optional<QString>& folder,
                                                      const QString& name, QWidget* parent) {
    std::unique_ptr<QFileDialog> dialog(create(folder, name, parent));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
    const QString format = pickedFormat(*dialog);
    QString path = dialog->selectedFiles().constFirst();
    // A name without an image extension gets the picked format's.
    const QString ext = QFileInfo(path).suffix().toLower();
    // An unknown suffix is kept as part of the name: with png picked, "shot" becomes "shot.png"
    // and "shot.v2" becomes "shot.v2.png".
    if (ext != QLatin1String("png") && ext != QLatin1String("jpeg") && ext != QLatin1String("jpg"))
        path += QLatin1Char('.') + format;
    return Choice{path, format};
}

} // namespace glimra
