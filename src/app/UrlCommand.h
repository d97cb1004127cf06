#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace glimra {

// One "glimra://" URL taken apart: the host (only the companion family looks at it), the
// command word ("grab/area"), the text after the first "=" and the query items.
struct UrlCommand {
    QString host;
    QString command;
    std::optional<QString> value;
    QMap<QString, QString> parameters;

    // Nothing for a URL of another scheme, or one that cannot be read (reported to the error log).
    static std::optional<UrlCommand> parse(const QString& urlText);
};

} // namespace glimra
