/*
 * Helpers shared by the tests: waits that keep Qt's events running, a reading of this process's
 * resident memory, lookups in the recorded telemetry events, and an environment variable changed
 * for the length of a scope.
 */
#include "support/TestUtil.h"

#include "core/Telemetry.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>

namespace glimra::test {

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // Asked once more when time is up, so a condition that came true during the last pass
        // still counts. done must therefore bear being called repeatedly.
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

qint64 residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // A line "VmRSS:   5120 kB" gives 5120: the label's six characters are cut, then the part
    // before the next space is taken.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QVariantMap lastEvent(const QString& type) {
    const QVariantList events = Telemetry::shared().events();
    // Searched from the end, so the match nearest the end of the list wins; an empty map means
    // there was none.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->toMap().value(QStringLiteral("type")).toString() == type) return it->toMap();
    return {};
}

int countEvents(const QString& type) {
    int n = 0;
    for (const QVariant& e : Telemetry::shared().events())
        n += e.toMap().value(QStringLiteral("type")).toString() == type;
    return n;
}

// Type, function and message must all match within one event.
bool oopsed(const QString& function, const QString& message) {
    for (const QVariant& v : Telemetry::shared().events()) {
        const QVariantMap e = v.toMap();
        if (e.value(QStringLiteral("type")) == QStringLiteral("oops") &&
            e.value(QStringLiteral("function")) == function && e.value(QStringLiteral("message")) == message)
            return true;
    }
    return false;
}

QString sandbox() { return qEnvironmentVariable("GLIMRA_TEST_SANDBOX"); }

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : name(name), wasSet(qEnvironmentVariableIsSet(name)), before(qgetenv(name)) {
    // A null value removes the variable, while an empty but non-null one sets it to empty.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

// Scopes nested on the same name must end in reverse order for the first value to come back.
ScopedEnv::~ScopedEnv() {
    if (wasSet)
        qputenv(name, before);
    else
        qunsetenv(name);
}

} // namespace glimra::test
