/*
 * Pins down how UrlCommand::parse splits a glimra URL into command, optional value, parameters and
 * host. A table of accepted URLs checks the splitting, and a separate test checks the host. The
 * last test covers rejected input, telling a foreign scheme, which is dropped silently, from
 * broken URLs, each of which leaves an event in the shared Telemetry.
 */
#include "app/UrlCommand.h"

#include "core/Telemetry.h"

#include <gtest/gtest.h>

using namespace glimra;

TEST(UrlCommand, CommandWordsValuesAndParameters) {
    const struct {
        const char* url;
        const char* command;
        // The text after the first '=', to the end of the URL: "delayed=5&then=copy" gives
        // "5&then=copy". An escape that decodes to invalid UTF-8 (%FF) leaves it absent, yet the
        // parse succeeds.
        const char* value; // nullptr: absent
        // Parameters come only from the part after '?', so "delayed=5&then=copy" has none. A bare
        // "then" at the end leaves none either, even after "then=copy".
        const char* then;  // nullptr: no "then" parameter
    } cases[] = {
        {"GLIMRA://GRAB/AREA", "grab/area", nullptr, nullptr},
        {"glimra://grab/area/", "grab/area", nullptr, nullptr},
        {"glimra:///grab/fullscreen", "grab/fullscreen", nullptr, nullptr},
        {"glimra://", "", nullptr, nullptr},
        {"glimra:show", "glimra:show", nullptr, nullptr},
        {"glimra://grab/delayed=5", "grab/delayed", "5", nullptr},
        {"glimra://grab/delayed=5&then=copy", "grab/delayed", "5&then=copy", nullptr},
        {"glimra://grab/delayed?then=copy", "grab/delayed", "copy", "copy"},
        {"glimra://grab/fullscreen?then=COPY,Save", "grab/fullscreen", "COPY,Save", "COPY,Save"},
        {"glimra://grab/fullscreen?then", "grab/fullscreen", nullptr, nullptr},
        {"glimra://grab/fullscreen?then=copy&then", "grab/fullscreen", "copy&then", nullptr},
        {"glimra://lib/search?search=caf%C3%A9", "lib/search", "café", nullptr},
        {"glimra://settings/token=ab%FF", "settings/token", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto parsed = UrlCommand::parse(QString::fromUtf8(c.url));
        ASSERT_TRUE(parsed.has_value()) << c.url;
        EXPECT_EQ(parsed->command, QString::fromUtf8(c.command)) << c.url;
        if (c.value)
            EXPECT_EQ(parsed->value, QString::fromUtf8(c.value)) << c.url;
        else
            EXPECT_FALSE(parsed->value.has_value()) << c.url;
        // A lookup of a missing key would give an empty string, so absence is checked with
        // contains().
        if (c.then)
            EXPECT_EQ(parsed->parameters.value(QStringLiteral("then")), QString::fromUtf8(c.then)) << c.url;
        else
            EXPECT_FALSE(parsed->parameters.contains(QStringLiteral("then"))) << c.url;
    }
    // Dereferenced unchecked: the loop has already asserted that this URL parses.
    EXPECT_EQ(UrlCommand::parse(QStringLiteral("glimra://lib/search?search=caf%C3%A9"))->parameters.value(
                  QStringLiteral("search")),
              QStringLiteral("café"));
}

TEST(UrlCommand, HostOnlyTellsTheCompanionFamily) {
    EXPECT_EQ(UrlCommand::parse(QStringLiteral("glimra://dorv/connect"))->host, QStringLiteral("dorv"));
    EXPECT_EQ(UrlCommand::parse(QStringLiteral("glimra://dorv/connect"))->command, QStringLiteral("dorv/connect"));
    // The host keeps its case, while the command is lowercased.
    EXPECT_EQ(UrlCommand::parse(QStringLiteral("glimra://DORV/connect"))->host, QStringLiteral("DORV"));
    EXPECT_EQ(UrlCommand::parse(QStringLiteral("glimra://"))->host, QString());
}

TEST(UrlCommand, OtherSchemesAreIgnoredAndBrokenUrlsReported) {
    EXPECT_FALSE(UrlCommand::parse(QStringLiteral("https://example.com/grab/area")).has_value());
    // The count of three below relies on this log starting empty.
    EXPECT_TRUE(Telemetry::shared().events().isEmpty());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UrlCommand::parse(QString()).has_value());
    EXPECT_FALSE(UrlCommand::parse(QStringLiteral("no scheme here")).has_value());
    // A truncated escape fails the whole parse, unlike the complete but undecodable %FF above.
    EXPECT_FALSE(UrlCommand::parse(QStringLiteral("glimra://settings/token=ab%2")).has_value());
    ::testing::internal::GetCapturedStderr();
    const QVariantList events = Telemetry::shared().events();
    // Fatal on a mismatch, so the indexing below stays in range. Events follow the order of the
    // calls.
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[2].toMap().value(QStringLiteral("message")).toString(),
              QStringLiteral("Invalid url: glimra://settings/token=ab%2"));
    EXPECT_EQ(events[0].toMap().value(QStringLiteral("message")).toString(), QStringLiteral("Failed to get urlString"));
    EXPECT_EQ(events[1].toMap().value(QStringLiteral("message")).toString(),
              QStringLiteral("Failed to unpack url.scheme"));
}
