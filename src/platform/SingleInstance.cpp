#include "platform/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimra {

namespace {

constexpr char ack = '\x06';

// Only this user's processes may talk to each other: checked on both ends of the socket.
bool peerIsThisUser(QLocalSocket* socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

// Why the folder holding the socket could let another user listen in our place; "" when it
// is a real folder of ours that nobody else may write to.
QString unsafeFolder(const QString& folder) {
    struct stat st {};
    if (lstat(QFile::encodeName(folder).constData(), &st) != 0) return QStringLiteral("it is missing");
    if (S_ISLNK(st.st_mode)) return QStringLiteral("it is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("it is not a folder");
    if (st.st_uid != getuid()) return QStringLiteral("it belongs to another user");
    if (st.st_mode & (S_IRWXG | S_IRWXO)) return QStringLiteral("others may use it");
    return {};
}

struct Decoded {
    QStringList messages;
    int refused = 0;
};

// The hand-over as a later copy writes it (a QDataStream string list, version 6.4): a count, then
// for each text its length in bytes (0xFFFFFFFF for a null text) and its UTF-16 code units, all
// big-endian. QDataStream would make room for the count a message declares before looking for
// the bytes; here every count and length is checked against what arrived first, and the texts
// after the first `keep` are checked and counted but not made: a message costs its own bytes.
std::optional<Decoded> decodeMessages(const QByteArray& payload, int keep) {
    const auto* bytes = reinterpret_cast<const uchar*>(payload.constData());
    const qsizetype size = payload.size();
    qsizetype at = 0;
    auto take = [&](quint32& value) {
        if (size - at < 4) return false;
        value = qFromBigEndian<quint32>(bytes + at);
        at += 4;
        return true;
    };
    quint32 count = 0;
    if (!take(count)) return std::nullopt;
    // Each text takes at least the four bytes of its length.
    if (count > quint64(size - at) / 4) return std::nullopt;
    Decoded out;
    out.messages.reserve(std::min<qsizetype>(count, keep));
    for (quint32 i = 0; i < count; ++i) {
        quint32 length = 0;
        if (!take(length)) return std::nullopt;
        const bool kept = out.messages.size() < keep;
        if (!kept) ++out.refused;
        if (length == 0xFFFFFFFFu) {
            if (kept) out.messages << QString();
            continue;
        }
        if (length % 2 != 0 || length > quint64(size - at)) return std::nullopt;
        if (kept) {
            QString text(qsizetype(length / 2), Qt::Uninitialized);
            qFromBigEndian<char16_t>(bytes + at, qsizetype(length / 2), text.data());
            out.messages << text;
        }
        at += length;
    }
    if (at != size) return std::nullopt;
    return out;
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), path(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    const QString uid = QString::number(getuid());
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString inRuntime =
        QFile::decodeName(runtime) + QStringLiteral("/glimra-") + uid + QStringLiteral(".sock");
    if (!runtime.isEmpty() && unsafeFolder(QFile::decodeName(runtime)).isEmpty()) return inRuntime;
    // The shared temporary folder is open to everyone: the socket gets a private folder there.
    const QString folder = QDir::tempPath() + QStringLiteral("/glimra-") + uid + QStringLiteral("-instance");
    mkdir(QFile::encodeName(folder).constData(), 0700);
    const QString inTemp = folder + QStringLiteral("/glimra.sock");
    if (unsafeFolder(folder).isEmpty()) return inTemp;
    // Someone else holds that name (or the runtime folder is open to others): a folder with a
    // name nobody can guess, recorded where the next copy finds it.
    if (const QString fallback = recordedFolder(); !fallback.isEmpty())
        return fallback + QStringLiteral("/glimra.sock");
    // No private folder: the caller learns why from start().
    return runtime.isEmpty() ? inTemp : inRuntime;
}

QString SingleInstance::recordedFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) return {};
    const QString own = cache + QStringLiteral("/glimra");
    QDir().mkpath(cache);
    mkdir(QFile::encodeName(own).constData(), 0700);
    // The record says where the socket is: only we may write it.
    if (!unsafeFolder(own).isEmpty()) return {};
    const QString record = own + QStringLiteral("/instance-folder");
    // Two copies starting at once make one folder, not one each.
    QLockFile lock(record + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(2000)) return {};
    const QString prefix = QStringLiteral("glimra-") + QString::number(getuid()) + QLatin1Char('-');
    {
        QFile file(record);
        if (file.open(QIODevice::ReadOnly)) {
            const QString folder = QString::fromUtf8(file.readAll()).trimmed();
            if (QFileInfo(folder).fileName().startsWith(prefix) && unsafeFolder(folder).isEmpty())
                return folder;
        }
    }
    QByteArray made =
        QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!mkdtemp(made.data())) return {};
    const QString folder = QFile::decodeName(made);
    QSaveFile file(record);
    if (!file.open(QIODevice::WriteOnly) || file.write(folder.toUtf8()) < 0 || !file.commit()) {
        rmdir(made.constData());
        return {};
    }
    return folder;
}

SingleInstance::Role SingleInstance::start(const QStringList& messages, int timeoutMs) {
    note.clear();
    if (const QString why = unsafeFolder(QFileInfo(path).absolutePath()); !why.isEmpty()) {
        // Whoever listens there may not be us: nothing is handed over, and this copy does not
        // listen there either.
        note = QStringLiteral("The folder of ") + path + QStringLiteral(" is not private (") + why +
               QStringLiteral("): starting without handing over");
        return Role::Primary;
    }
    // The lock keeps two copies starting at once from both taking over the socket.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(timeoutMs)) {
        // Someone holds the lock for long: try to reach them anyway.
        const HandOff result = handOff(messages, timeoutMs);
        if (result == HandOff::Refused) return Role::HandOffFailed;
        if (result == HandOff::Done) return Role::Secondary;
        if (result == HandOff::NotOurs) return listen() ? Role::Primary : Role::Failed;
        return Role::Failed;
    }
    switch (handOff(messages, timeoutMs)) {
    case HandOff::Done:
        return Role::Secondary;
    case HandOff::Refused:
        return Role::HandOffFailed;
    case HandOff::NotOurs:
    case HandOff::NobodyListens:
        break;
    }
    return listen() ? Role::Primary : Role::Failed;
}

SingleInstance::HandOff SingleInstance::handOff(const QStringList& messages, int timeoutMs) {
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << messages;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    // Only a socket nobody listens on counts as stale.
    if (!socket.waitForConnected(timeoutMs)) return HandOff::NobodyListens;
    if (!peerIsThisUser(&socket)) {
        socket.abort();
        note = QStringLiteral("Another user listens on ") + path +
               QStringLiteral(": starting without handing over");
        return HandOff::NotOurs;
    }
    if (payload.size() > maxMessageBytes) {
        socket.abort();
        note = QStringLiteral("Can't hand over to the running copy: the message is too large (") +
               QString::number(payload.size()) + QStringLiteral(" bytes, at most ") +
               QString::number(maxMessageBytes) + QLatin1Char(')');
        return HandOff::Refused;
    }
    QByteArray frame;
    {
        QDataStream out(&frame, QIODevice::WriteOnly);
        out << quint32(payload.size());
    }
    frame += payload;
    socket.write(frame);
    socket.waitForBytesWritten(timeoutMs);
    // The running copy answers once it has the whole message. A copy that is busy (a long
    // wait on its main thread) reads it later: it is alive, so it is never taken over.
    const int ackWaitMs = std::min(timeoutMs, 1000);
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(ackWaitMs)) break;
    char reply = 0;
    if (!socket.getChar(&reply) || reply != ack) {
        // A copy that closed the connection without an answer refused the message.
        if (socket.state() != QLocalSocket::ConnectedState) {
            note = QStringLiteral("The running copy refused the hand-over");
            return HandOff::Refused;
        }
        std::fprintf(stderr, "NOTE: the running copy did not confirm the hand-over yet\n");
    }
    socket.disconnectFromServer();
    return HandOff::Done;
}

bool SingleInstance::listen() {
    // Nobody answered, so a socket file here belongs to a copy that is gone.
    QLocalServer::removeServer(path);
    server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        server.reset();
        return false;
    }
    connect(server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Nothing beyond one whole message is taken in: the rest waits in the system's buffer.
        socket->setReadBufferSize(4 + maxMessageBytes);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A later copy sends its whole message at once. A connection that has not within a few
        // seconds is no hand-over; kept, such connections would use up the process's files.
        QTimer::singleShot(handOverTimeoutMs, socket, [this, socket] {
            if (socket->property("done").toBool()) return;
            readFrom(socket);
            if (socket->property("done").toBool()) return;
            socket->abort();
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0) readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket) {
    if (socket->property("done").toBool()) return;
    if (socket->bytesAvailable() < 4) return;
    QByteArray head = socket->peek(4);
    quint32 size = 0;
    {
        QDataStream in(head);
        in >> size;
    }
    if (size > maxMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(4 + size)) return;
    socket->read(4);
    const std::optional<Decoded> decoded = decodeMessages(socket->read(size), maxMessages);
    socket->setProperty("done", true);
    if (!decoded) {
        socket->abort();
        return;
    }
    const QStringList messages = decoded->messages;
    const int refused = decoded->refused;
    socket->putChar(ack);
    socket->flush();
    // The hand-over is over once answered: the later copy leaves, and its socket goes.
    socket->disconnectFromServer();
    // A command may wait on the user in a loop of its own (a capture, a dialog). Run inside this
    // handler, it would outlive the socket that called it: it runs from the event loop instead.
    QMetaObject::invokeMethod(
        this,
        [this, messages, refused] {
            if (onMessages) onMessages(messages, refused);
        },
        Qt::QueuedConnection);
}

} // namespace glimra
