/*
 * Runs delayed callbacks on single-shot Qt timers, kept in a table by handle until they fire, are
 * cancelled or the clock is destroyed.
 */
#include "core/NoticeClock.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace glimra {

namespace {

class SystemNoticeClock final : public NoticeClock {
public:
    double now() const override { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

    int after(double seconds, std::function<void()> body) override {
        const int handle = ++lastHandle;
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, handle, timer, body = std::move(body)] {
            // Forgotten before the body runs, so a body that cancels its own handle finds nothing.
            // Deletion is deferred because the timer is still emitting.
            timers.remove(handle);
            timer->deleteLater();
            body();
        });
        timers.insert(handle, timer);
        // A negative delay counts as zero; 0.2 seconds becomes 200 ms.
        timer->start(int(std::llround(std::max(0.0, seconds) * 1000.0)));
        return handle;
    }

    void cancel(int handle) override {
        if (QTimer* timer = timers.take(handle)) {
            timer->stop();
            timer->deleteLater();
        }
    }

    // Callbacks still pending are dropped without running.
    ~SystemNoticeClock() override {
        for (QTimer* t : std::as_const(timers))
            delete t;
    }

private:
    int lastHandle = 0;
    QHash<int, QTimer*> timers;
};

} // namespace

std::unique_ptr<NoticeClock> NoticeClock::system() {
    return std::make_unique<SystemNoticeClock>();
}

} // namespace glimra
