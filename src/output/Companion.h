#pragma once

#include "output/OutputHub.h"

#include <QString>

#include <functional>
#include <optional>

namespace glimra {

class OutputRoad;

// The hand-off to the companion uploader Marquill: the final image goes into the folder the
// two programs share, and a "dorv://upload=" URL with a sealed payload tells the companion
// its name. The companion answers with "glimra://dorv/..." URLs, handled here too.
class Companion {
public:
    Companion(OutputHub& hub, OutputRoad& road);

    void dorvImage();
    // One callback: "dorv/connect", "dorv/disconnect", "dorv/pong", "dorv/ready", "dorv/fail",
    // "dorv/off"; anything else does nothing.
    void handleCompanionCommand(const QString& command, const std::optional<QString>& value);

    // Only ASCII letters and digits stay; every other byte of the UTF-8 text becomes %XX.
    static QString percentEncode(const QString& text);
    // Seconds since 1970 as the shortest decimal that reads back the same, ":" and the name.
    static QString payload(double now, const QString& fileName);
    static QString handoffURL(const QString& sealedPayload);
    // The address in a "ready" value, or "" when it can't be opened or is 30 s old or older.
    static QString readyAddress(const std::optional<QString>& value, const QString& key, double now);

    static constexpr double readyMaxAge = 30;
    // A hand-off waits this long for the companion's "ready" or "fail"; any link can claim
    // to be one, so only an answer to an upload still waiting counts.
    static constexpr double pendingMaxAge = 600;
    static constexpr double limitMB = 2.0;

    // Seconds since 1970; tests install their own.
    std::function<double()> clock;

private:
    double now() const;

    OutputHub& hub;
    OutputRoad& road;
    // When the last hand-off went to the companion; nothing once it was answered.
    std::optional<double> pendingSince;
};

} // namespace glimra
