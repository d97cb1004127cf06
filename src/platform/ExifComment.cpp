/*
 * Writes and reads the EXIF user comment through exiv2. Writing works on a JPEG held in memory and
 * returns a new byte array, while reading opens a file by path. Both set the library up first and
 * turn its exceptions into an empty result.
 */
#include "platform/ExifComment.h"

#include <QFile>

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace glimra {

namespace {

// exiv2's XMP support must be set up once before threads use it; saves run in parallel.
void initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
    });
}

} // namespace

std::optional<QByteArray> ExifComment::withUserComment(const QByteArray& jpeg, const QString& comment,
                                                       QString* error) {
    initialise();
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()),
                                               long(jpeg.size()));
        if (!image.get()) return std::nullopt;
        // Loads the existing metadata first, so that writing it back keeps the other tags.
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        // exiv2 takes the leading charset word as the comment's encoding, not as text: "shot" goes
        // in as "charset=Ascii shot".
        exif["Exif.Photo.UserComment"] = std::string("charset=Ascii ") + comment.toStdString();
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0) return std::nullopt;
        QByteArray out(qsizetype(io.size()), Qt::Uninitialized);
        io.seek(0, Exiv2::BasicIo::beg);
        const long read = io.read(reinterpret_cast<Exiv2::byte*>(out.data()), long(out.size()));
        io.close();
        // The buffer starts uninitialised, so a short read must not be returned.
        if (read != long(out.size())) return std::nullopt;
        return out;
    } catch (const std::exception& e) {
        // Only exceptions fill the error text; the other failures return nothing and leave it
        // untouched.
        if (error) *error = QString::fromLocal8Bit(e.what());
        return std::nullopt;
    }
}

std::optional<QString> ExifComment::userComment(const QString& path) {
    initialise();
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.UserComment"));
        if (it == exif.end()) return std::nullopt;
        // CommentValue::comment() drops the charset prefix.
        const auto* value = dynamic_cast<const Exiv2::CommentValue*>(&it->value());
        // A value of another type is returned as exiv2 prints it.
        return QString::fromStdString(value ? value->comment() : it->toString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace glimra
