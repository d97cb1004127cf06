#include "support/TestUtil.h"

#include "core/Telemetry.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

namespace glimra::test {

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void spin(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

QVariantMap lastEvent(const QString& type) {
    const QVariantList events = Telemetry::shared().events();
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->toMap().value(QStringLiteral("type")).toString() == type) return it->toMap();
    return {};
}

QString sandbox() { return qEnvironmentVariable("GLIMRA_TEST_SANDBOX"); }

} // namespace glimra::test
