#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>
#include <memory>

class QSocketNotifier;

namespace glimra {

// Turns POSIX signals (SIGTERM, SIGINT, SIGHUP) into calls on the Qt main thread: the
// handler only writes the signal number into a pipe, and the event loop reads it.
class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(std::initializer_list<int> signals, QObject* parent = nullptr);
    ~SignalWatcher() override;

    std::function<void(int signal)> onSignal;

    bool isValid() const { return notifier != nullptr; }

private:
    void readPipe();
    std::unique_ptr<QSocketNotifier> notifier;
};

} // namespace glimra
