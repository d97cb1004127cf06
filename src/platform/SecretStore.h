#pragma once

#include <QString>

namespace glimra {

// Secrets (the upload token) go to the desktop's Secret Service when one runs, otherwise to
// a file under the user's data folder that only the user can read. Never to the defaults.
class SecretStore {
public:
    static QString read(const QString& name);
    static bool write(const QString& name, const QString& value);
    static QString fallbackPath();
};

} // namespace glimra
