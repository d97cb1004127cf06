#pragma once

#include <QByteArray>
#include <QObject>

class QNetworkReply;

namespace glimra {

// Collects a network reply's body as it arrives, up to a cap. A reply that announces or sends
// more is aborted at once, so a hostile or broken server can never fill the memory. Owned by
// the reply; attach it right after starting the request.
class BoundedReply : public QObject {
    Q_OBJECT
public:
    static BoundedReply* attach(QNetworkReply* reply, qint64 cap);

    // The body read so far, with whatever the reply still holds (all of it once the reply has
    // finished and did not overflow).
    const QByteArray& all();
    // True when the reply went past the cap and was aborted.
    bool overflowed = false;

private:
    BoundedReply(QNetworkReply* reply, qint64 cap);
    void read();

    QByteArray body;
    void checkLength();

    QNetworkReply* reply;
    qint64 cap;
};

} // namespace glimra
