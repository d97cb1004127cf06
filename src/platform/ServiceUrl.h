#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace glimra {

// The product's web service: built in with GLIMRA_SERVICE_URL, overridable at run time by
// the environment variable of the same name. Only https, or plain http to a loopback host,
// is accepted; anything else means that no service is configured.
class ServiceUrl {
public:
    static std::optional<QUrl> base();
    // `base()` with `path` ("/telemetry.php") appended; nothing when no service is configured.
    static std::optional<QUrl> endpoint(const QString& path);
    static bool acceptable(const QUrl& url);
};

} // namespace glimra
