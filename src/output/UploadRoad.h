#pragma once

#include "output/OutputHub.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace glimra {

class Companion;
class OutputRoad;

// The hub's upload command: the final image goes to the image service with the user's token,
// or to the companion uploader once it has connected; the address that comes back lands on
// the clipboard. Also the address of the page of past uploads.
class UploadRoad {
public:
    UploadRoad(OutputHub& hub, OutputRoad& road, Companion& companion);

    void uploadImage();
    using Callback = std::function<void(const QString& address, const QString& error)>;
    // Compiles, encodes and sends; the callback runs at most once, on the main thread.
    void upload(const QString& token, Callback callback);

    struct Reply {
        QString address;
        QString error; // "" on success
    };
    static Reply readReply(const QByteArray& body);
    // An image address longer than this is no address a service hands out.
    static constexpr qsizetype maxAddressChars = 2048;
    // The custom "uploadEndpoint" when one is stored, else the service's "/api/upload.php".
    static QString uploadAddress(bool* isDefault = nullptr);

    // "code" of the past-uploads page: seconds, tag and digest joined by ".".
    static QString galleryCode(const QString& token, qint64 seconds, int random);
    static QString galleryTag(int random, const QString& token);
    static std::optional<QUrl> galleryURL(const QString& token, qint64 seconds, int random);
    // Opens the page of past uploads with `open`; false without a token or an address.
    static bool gotoUploads(const QString& method, const std::function<bool(const QUrl&)>& open);

    static constexpr double limitMB = 2.0;

    // Runs after each upload's outcome has been shown (tests).
    std::function<void(const QString& address, const QString& error)> uploadFinished;

private:
    void uploaded(const QString& address, const QString& error);

    OutputHub& hub;
    OutputRoad& road;
    Companion& companion;
};

} // namespace glimra
