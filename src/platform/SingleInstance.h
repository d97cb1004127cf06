#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace glimra {

// One running copy per user. The first copy listens on a per-user local socket; a later
// copy hands its messages (URLs and file paths) to it and leaves. A socket left behind by
// a copy that crashed is detected (nobody answers) and taken over. Nothing is handed to a
// listener of another user, or through a folder others could write to.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // HandOffFailed: a copy runs but did not take the messages (too large, or refused).
    enum class Role { Primary, Secondary, Failed, HandOffFailed };

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `messages` to a running copy (Secondary) or becomes the running copy (Primary).
    Role start(const QStringList& messages, int timeoutMs = 2000);

    // Messages handed over by later copies, on the main thread: at most maxMessages of one
    // hand-over, and how many more it held (read and checked, but not kept).
    std::function<void(const QStringList& messages, int refused)> onMessages;

    QString socketPath() const { return path; }
    // Whether later copies can reach this one.
    bool listening() const { return server != nullptr; }
    // Why the last start did not hand over as expected; "" when all went well.
    QString note;
    // In the runtime folder, else in a private folder of the temporary folder; when neither is
    // private, in a folder of an unguessable name, recorded in the cache folder. When none can
    // be had, a path that start() refuses (and says why).
    static QString defaultSocketPath();
    // The largest hand-over (all messages, as sent) a running copy accepts.
    static constexpr qint64 maxMessageBytes = 1 << 20;
    // The most messages (links, files) one hand-over delivers.
    static constexpr int maxMessages = 20;
    // How long a connection may take to deliver its whole message before it is closed.
    static constexpr int handOverTimeoutMs = 5000;

private:
    enum class HandOff { Done, NobodyListens, NotOurs, Refused };
    HandOff handOff(const QStringList& messages, int timeoutMs);
    bool listen();
    // The folder made for the socket when the usual ones are not private, made on first use;
    // "" when none can be had.
    static QString recordedFolder();
    void accept();
    void readFrom(QLocalSocket* socket);

    QString path;
    std::unique_ptr<QLocalServer> server;
};

} // namespace glimra
