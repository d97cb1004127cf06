#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace glimra::test {

// Runs the event loop until `done` is true or the time is up; returns `done()`.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);
// Runs the event loop for a while.
void spin(int ms);
// The newest queued usage event of that type, or an empty record.
QVariantMap lastEvent(const QString& type);
// How many usage events of that type are queued.
int countEvents(const QString& type);
// Whether the error log holds that entry.
bool oopsed(const QString& function, const QString& message);
// This process's resident memory in kilobytes (VmRSS), as the kernel counts it.
qint64 residentKb();
// This test process's private folder (home, config, data, runtime, tmp below it).
QString sandbox();

// Sets an environment variable (or unsets it, for a null value) for as long as it lives, then
// puts back what was there, so that a failing test leaves none behind for the next.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name;
    bool wasSet;
    QByteArray before;
};

} // namespace glimra::test
