#pragma once

#include "platform/DispatchQueue.h"

#include <utility>

namespace glimra {

// A value that every thread reads and writes through its own serial queue.
template <class T>
class Atomic {
public:
    explicit Atomic(T initial = T{}) : value(std::move(initial)) {}

    T get() const {
        T out;
        queue.sync([&] { out = value; });
        return out;
    }
    void set(T newValue) {
        queue.sync([&] { value = std::move(newValue); });
    }
    // Read-modify-write in one step on the queue.
    template <class F>
    void mutate(F&& f) {
        queue.sync([&] { f(value); });
    }

private:
    mutable DispatchQueue queue{QStringLiteral("QueueIdentificationAtomic")};
    T value;
};

} // namespace glimra
