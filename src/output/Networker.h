#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace glimra {

// The small HTTP toolkit of the upload and the leaderboard: multipart bodies built part by
// part, a multipart POST, a JSON POST and a value picked out of a JSON reply.
class Networker {
public:
    // Reply bytes and no error, or no bytes and an error text. Callbacks run later on the main
    // thread; the early failures (an address that can't be used) answer before the call returns.
    using Callback = std::function<void(std::optional<QByteArray> data, std::optional<QString> error)>;

    // One per run: "----iOSURLSessionBoundary." and 16 random hexadecimal digits.
    static const QString& boundary();

    static QByteArray appendFilePart(const QString& name, const QString& fileName, const QString& contentType,
                                     const QByteArray& bytes);
    static QByteArray appendFieldPart(const QString& name, const QString& value);

    // Appends the closing line and POSTs the body as multipart/form-data (30 s time-out).
    static void postMultipart(const QString& url, QByteArray body, Callback callback);
    // POSTs the payload as compact sorted-key JSON (60 s time-out).
    static void postJSON(const QString& url, const QMap<QString, QString>& payload, Callback callback);

    // The value at a dotted key path ("a.b") as text; nothing (and one log entry) when the
    // reply holds no text or number there.
    static std::optional<QString> jsonPath(const QByteArray& data, const QString& path);

    // An address a request may go to: https, or http to this machine. Upload bodies carry the
    // user's token, which must never travel in clear across a network.
    static bool usableAddress(const QString& url);

    // Without a byte for this long a request fails; so it does past its deadline, however
    // slowly bytes still come.
    static constexpr int multipartTimeoutMs = 30000;
    static constexpr int jsonTimeoutMs = 60000;
    static constexpr int multipartDeadlineMs = 300000;
    static constexpr int jsonDeadlineMs = 120000;
    // Replies are small JSON documents; a longer one is cut off and reported as an error.
    static constexpr qint64 maxReplyBytes = 1 << 20;
};

} // namespace glimra
