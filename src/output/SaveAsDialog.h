#pragma once

#include <QString>

#include <optional>

class QFileDialog;
class QWidget;

namespace glimra {

// The Save As dialog: a place, a name and one of two formats, "png" or "jpeg".
class SaveAsDialog {
public:
    struct Choice {
        QString path;
        QString format;
    };
    // "jpeg" when the proposed name ends in .jpeg or .jpg (any case), else "png".
    static QString formatFor(const QString& proposedName);
    // Runs modally; nothing when the user cancels.
    static std::optional<Choice> run(const std::optional<QString>& folder, const QString& name,
                                     QWidget* parent = nullptr);
    // The dialog the user sees, for run() and for tests that drive it.
    static QFileDialog* create(const std::optional<QString>& folder, const QString& name, QWidget* parent);
    static QString pickedFormat(const QFileDialog& dialog);
};

} // namespace glimra
