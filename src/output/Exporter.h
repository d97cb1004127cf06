#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace glimra {

// Output of the final image. For now: the application's temporary folder and its cleanup.
class Exporter {
public:
    // The private temporary folder (see TempFolder); created 0700 on demand.
    static QString tempFolderPath();
    static std::optional<QString> ensureTempFolder();

    // Deletes the entries of `url` (none: the temporary folder) older than a day, not
    // descending into subfolders (an old subfolder goes with its content).
    static void cleanupTempFolder(const std::optional<QString>& url = std::nullopt);

    static constexpr double maxTempAge = 86400;
    // Seconds since 1970; tests install their own.
    static std::function<double()>& clock();
};

} // namespace glimra
