#pragma once

#include <QString>

#include <functional>

namespace glimra {

// Named stopwatches shared by every thread.
void timerStart(const QString& name);
// Prints "<name>: <ms>ms" for a started stopwatch.
void timerEnd(const QString& name);
// Forgets a stopwatch, so that what it measures is reported once.
void timerRemove(const QString& name);
QString timerString(const QString& name);
double timerValue(const QString& name);
// Queues "timer-assert" when the stopwatch has run longer than the limit.
void timeAssert(const QString& name, double limitMs);

// Replaces the clock (seconds, any origin); an empty function restores the real one.
void setStopwatchClock(std::function<double()> clock);

// Milliseconds as the stopwatch prints them: 3.0, 12.5, 147.25.
QString formatMs(double ms);
// Elapsed milliseconds rounded to two decimals, halves away from zero.
double roundMs(double ms);

} // namespace glimra
