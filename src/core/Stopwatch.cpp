/*
 * Measures named time spans and reports them on stdout or, for overruns, to Telemetry as well.
 * timerStart files the current time under a name in one mutex-guarded table, and the other calls
 * look that name up. Reading or ending a timer leaves its entry in place, so it keeps running
 * until timerRemove or a new timerStart.
 */
#include "core/Stopwatch.h"

#include "core/Telemetry.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace glimra {

namespace {

std::function<double()>& clockOverride() {
    static std::function<double()> clock;
    return clock;
}

// Seconds from the override if one is set, else from the steady clock, which changes to the system
// time do not move.
double now() {
    if (clockOverride()) return clockOverride()();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Table {
    std::mutex lock;
    std::unordered_map<QString, double> starts;
};

Table& table() {
    static Table t;
    return t;
}

// Gives nothing for a name that was not started, which lets timeAssert tell that from a time of 0.
std::optional<double> elapsed(const QString& name, double at) {
    auto& t = table();
    std::scoped_lock lock(t.lock);
    auto it = t.starts.find(name);
    if (it == t.starts.end()) return std::nullopt;
    return roundMs((at - it->second) * 1000.0);
}

} // namespace

void setStopwatchClock(std::function<double()> clock) { clockOverride() = std::move(clock); }

double roundMs(double ms) { return std::round(ms * 100.0) / 100.0; }

QString formatMs(double ms) {
    // The 'f' format avoids exponents; a whole number such as 3 comes out without a point and gets
    // ".0".
    QString text = QString::number(ms, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

void timerStart(const QString& name) {
    // Read before locking, so that waiting for the mutex is not measured.
    const double at = now();
    auto& t = table();
    std::scoped_lock lock(t.lock);
    t.starts[name] = at;
}

void timerEnd(const QString& name) {
    const double at = now();
    auto& t = table();
    std::scoped_lock lock(t.lock);
    auto it = t.starts.find(name);
    if (it == t.starts.end()) return;
    const double ms = roundMs((at - it->second) * 1000.0);
    std::fprintf(stdout, "%s: %sms\n", qPrintable(name), qPrintable(formatMs(ms)));
    std::fflush(stdout);
}

void timerRemove(const QString& name) {
    auto& t = table();
    std::scoped_lock lock(t.lock);
    t.starts.erase(name);
}

QString timerString(const QString& name) { return formatMs(elapsed(name, now()).value_or(0.0)); }

double timerValue(const QString& name) { return elapsed(name, now()).value_or(0.0); }

void timeAssert(const QString& name, double limitMs) {
    const auto ms = elapsed(name, now());
    if (!ms) {
        std::fprintf(stdout, "Time Assert: timer %s wasn't started\n", qPrintable(name));
        std::fflush(stdout);
        return;
    }
    // The rounded time is compared: with a limit of 4, 4.004 ms counts as 4.0 and passes.
    if (*ms <= limitMs) return;
    Telemetry::shared().eventRep(QStringLiteral("timer-assert"),
                                 {{QStringLiteral("timername"), name}, {QStringLiteral("timer"), *ms}});
    std::fprintf(stdout, "Time Assert: timer %s took %sms\n", qPrintable(name), qPrintable(formatMs(*ms)));
    std::fflush(stdout);
}

} // namespace glimra
