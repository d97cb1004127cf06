/*
 * Works out the web service's address: the environment variable comes first, then the built-in
 * text, and the chosen one must pass acceptable(). A rejected environment value does not fall back
 * to the built-in one, and endpoint() then gives nothing either.
 */
#include "platform/ServiceUrl.h"

#include <QHostAddress>

namespace glimra {

bool ServiceUrl::acceptable(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) return true;
    // No name is looked up: a host that is not a literal address gives a null QHostAddress and is
    // refused.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QUrl> ServiceUrl::base() {
    QString text = qEnvironmentVariable("GLIMRA_SERVICE_URL");
    if (text.isEmpty()) text = QStringLiteral(GLIMRA_SERVICE_URL);
    if (text.isEmpty()) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!acceptable(url)) return std::nullopt;
    return url;
}

std::optional<QUrl> ServiceUrl::endpoint(const QString& path) {
    auto url = base();
    if (!url) return std::nullopt;
    QString basePath = url->path();
    while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
    // A base path of "/api/" with "telemetry.php" or "/telemetry.php" gives "/api/telemetry.php".
    url->setPath(basePath + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
    return url;
}

} // namespace glimra
