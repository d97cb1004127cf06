#include "output/OutputHub.h"

#include "output/SaveAsDialog.h"
#include "platform/FileManager.h"

namespace glimra {

std::optional<OutputHub::SaveAsChoice> OutputHub::showSaveAsPanel(const std::optional<QString>& folder,
                                                                  const QString& name) {
    const auto choice = SaveAsDialog::run(folder, name);
    if (!choice) return std::nullopt;
    return SaveAsChoice{choice->path, choice->format};
}

void OutputHub::revealFile(const QString& path) {
    FileManager::revealFile(path);
}

} // namespace glimra
