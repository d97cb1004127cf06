#include "output/SaveAsDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

namespace glimra {

namespace {

const QString pngFilter = QStringLiteral("png (*.png)");
const QString jpegFilter = QStringLiteral("jpeg (*.jpeg *.jpg)");

} // namespace

QString SaveAsDialog::formatFor(const QString& proposedName) {
    const QString ext = QFileInfo(proposedName).suffix().toLower();
    return ext == QLatin1String("jpeg") || ext == QLatin1String("jpg") ? QStringLiteral("jpeg") : QStringLiteral("png");
}

QString SaveAsDialog::pickedFormat(const QFileDialog& dialog) {
    return dialog.selectedNameFilter() == jpegFilter ? QStringLiteral("jpeg") : QStringLiteral("png");
}

QFileDialog* SaveAsDialog::create(const std::optional<QString>& folder, const QString& name, QWidget* parent) {
    auto* dialog = new QFileDialog(parent, QStringLiteral("Save As"));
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
    dialog->setDefaultSuffix(format);
    if (folder && QFileInfo(*folder).isDir()) dialog->setDirectory(*folder);
    dialog->selectFile(name);
    // Picking a format gives the typed name that format's extension.
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString& filter) {
        const QString suffix = filter == jpegFilter ? QStringLiteral("jpeg") : QStringLiteral("png");
        dialog->setDefaultSuffix(suffix);
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            const QString typed = edit->text();
            if (typed.isEmpty()) return;
            const QFileInfo info(typed);
            const QString ext = info.suffix().toLower();
            const bool known = ext == QLatin1String("png") || ext == QLatin1String("jpeg") || ext == QLatin1String("jpg");
            const QString base = known ? typed.left(typed.size() - info.suffix().size() - 1) : typed;
            edit->setText(base + QLatin1Char('.') + suffix);
        }
    });
    return dialog;
}

std::optional<SaveAsDialog::Choice> SaveAsDialog::run(const std::optional<QString>& folder, const QString& name,
                                                      QWidget* parent) {
    std::unique_ptr<QFileDialog> dialog(create(folder, name, parent));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
    return Choice{dialog->selectedFiles().constFirst(), pickedFormat(*dialog)};
}

} // namespace glimra
