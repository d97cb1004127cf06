#pragma once

#include <functional>
#include <memory>

namespace glimra {

// Time and one-shot timers for the notices, so their timings can be driven by a test.
class NoticeClock {
public:
    virtual ~NoticeClock() = default;
    // Seconds since 1970.
    virtual double now() const = 0;
    // Runs `body` once after `seconds` on the main thread; returns a handle above 0.
    virtual int after(double seconds, std::function<void()> body) = 0;
    // Cancels a pending timer; unknown or finished handles are ignored.
    virtual void cancel(int handle) = 0;

    // The wall clock and the Qt event loop.
    static std::unique_ptr<NoticeClock> system();
};

} // namespace glimra
