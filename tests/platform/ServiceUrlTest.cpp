/*
 * Checks which service addresses are accepted and how the address from the environment is joined
 * with a path.
 */
#include "platform/ServiceUrl.h"

#include <gtest/gtest.h>

using namespace glimra;

TEST(ServiceUrl, OnlyHttpsOrLoopbackHttp) {
    const struct {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://glimra.example", true}, {"http://127.0.0.1:8080", true}, {"http://localhost:1", true},
        {"http://[::1]:9", true},         {"http://example.com", false},   {"ftp://127.0.0.1", false},
        {"http://10.0.0.1", false},       {"not a url", false},            {"https://", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ServiceUrl::acceptable(QUrl(QString::fromUtf8(c.url))), c.ok) << c.url;
}

TEST(ServiceUrl, EnvironmentOverridesAndPathsJoin) {
    qputenv("GLIMRA_SERVICE_URL", "http://127.0.0.1:4567/base/");
    // The base ends in a slash and the path begins with one, yet the result has a single slash
    // between them.
    EXPECT_EQ(ServiceUrl::endpoint(QStringLiteral("/telemetry.php"))->toString(),
              QStringLiteral("http://127.0.0.1:4567/base/telemetry.php"));
    // An override that is not acceptable leaves no base at all, not a default one.
    qputenv("GLIMRA_SERVICE_URL", "http://example.com");
    EXPECT_FALSE(ServiceUrl::base().has_value());
    // Later tests in this process would otherwise see it.
    qunsetenv("GLIMRA_SERVICE_URL");
}
