#pragma once

#include <QString>

#include <optional>

namespace glimra {

// The application's private temporary folder: $XDG_RUNTIME_DIR/glimra, or the system
// temporary folder plus "glimra-<uid>" when there is no runtime folder. The shared /tmp
// is open to every user, so the folder must be ours, 0700 and not a symlink.
class TempFolder {
public:
    // Where the folder is (whether or not it exists).
    static QString path();
    // Creates the folder when missing and checks it; nothing when it is missing and cannot
    // be made, or is not a private folder of this user.
    static std::optional<QString> ensure();
    // Why the folder can't be used, for the user ("" when it can): it is a link, a file or
    // another user's folder.
    static QString problem();
    // True when `dir` exists as a real folder owned by this user (mode tightened to 0700).
    static bool isPrivateFolder(const QString& dir);
};

} // namespace glimra
