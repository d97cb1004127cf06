#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace glimra {

// The EXIF user comment of JPEG data, over exiv2.
class ExifComment {
public:
    // The JPEG with its user comment set; nothing when exiv2 cannot read or write it.
    static std::optional<QByteArray> withUserComment(const QByteArray& jpeg, const QString& comment,
                                                     QString* error = nullptr);
    // The user comment of an image file; nothing when it has none.
    static std::optional<QString> userComment(const QString& path);
};

} // namespace glimra
