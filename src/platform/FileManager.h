#pragma once

#include <QString>

namespace glimra {

// The desktop's file manager.
class FileManager {
public:
    // Shows the file selected in a file manager window (org.freedesktop.FileManager1),
    // falling back to opening its folder when no file manager answers.
    static void revealFile(const QString& path);
};

} // namespace glimra
