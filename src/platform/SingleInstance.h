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
// a copy that crashed is detected (nobody answers) and taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { Primary, Secondary, Failed };

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `messages` to a running copy (Secondary) or becomes the running copy (Primary).
    Role start(const QStringList& messages, int timeoutMs = 2000);

    // Messages handed over by later copies, on the main thread.
    std::function<void(const QStringList& messages)> onMessages;

    QString socketPath() const { return path; }
    static QString defaultSocketPath();

private:
    bool handOff(const QStringList& messages, int timeoutMs);
    bool listen();
    void accept();
    void readFrom(QLocalSocket* socket);

    QString path;
    std::unique_ptr<QLocalServer> server;
};

} // namespace glimra
