/*
 * Gathers a reply's bytes on each readyRead and stops the transfer by two routes: a declared
 * length over the cap, or more bytes than the cap actually arriving. Both set the flag before
 * abort(), since abort() can run the finished handlers at once and they must already see it.
 */
#include "platform/BoundedReply.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace glimra {

BoundedReply::BoundedReply(QNetworkReply* reply, qint64 cap) : QObject(reply), reply(reply), cap(cap) {
    // Connected before the caller's own handlers see the end: the last bytes are read first.
    connect(reply, &QNetworkReply::metaDataChanged, this, &BoundedReply::checkLength);
    connect(reply, &QNetworkReply::readyRead, this, &BoundedReply::read);
}

BoundedReply* BoundedReply::attach(QNetworkReply* reply, qint64 cap) {
    return new BoundedReply(reply, cap);
}

const QByteArray& BoundedReply::all() {
    read();
    return body;
}

void BoundedReply::checkLength() {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!overflowed && length.isValid() && length.toLongLong() > cap) {
        overflowed = true;
        reply->abort();
    }
}

void BoundedReply::read() {
    if (overflowed) return;
    const qint64 room = cap - body.size();
    // Asks for one byte more than fits, so that overflow can be told from an exact fit: with a cap
    // of 10 and 8 bytes held it reads up to 3, and an 11th byte means too much.
    body += reply->read(room + 1);
    if (body.size() > cap) {
        overflowed = true;
        body.truncate(cap);
        reply->abort();
    }
}

} // namespace glimra
