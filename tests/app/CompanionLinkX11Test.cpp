// Links that claim to come from the companion uploader, handed to a running glimra process
// by another program: they must not turn into notices the companion never asked for.
#include "core/Crypti.h"
#include "core/Settings.h"
#include "output/Companion.h"
#include "platform/UserDefaults.h"

#include "support/GlimraProcess.h"
#include "support/PrivateBus.h"
#include "support/TestUtil.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

TEST(CompanionLink, AReadyLinkWithNoUploadWaitingShowsNothing) {
    const struct {
        const char* label;
        bool links;
    } cases[] = {{"links on, no upload handed off", true}, {"links switched off", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Settings& s = Settings::shared();
        s.setAllowDeeplinks(c.links);
        s.setNotificationType(QStringLiteral("system"));
        s.setEverVisitedHotkeys(true);
        s.setShowIntro(0);
        UserDefaults::standard().synchronize();
        PrivateBus bus;
        ASSERT_TRUE(bus.startDunst());
        GlimraProcess glimra;
        ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra.log.toStdString();

        // Sealed as the companion would, fresh, with an address to lure the user to.
        const QString payload = Companion::payload(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0,
                                                   QStringLiteral("https://lure.example/login"));
        const QString sealed = Crypti::encrypt(payload, s.handoffKey()).value_or(QString());
        ASSERT_FALSE(sealed.isEmpty());
        GlimraProcess second({QStringLiteral("glimra://dorv/ready=") + Companion::percentEncode(sealed)});
        ASSERT_TRUE(second.finished(5000));
        ASSERT_TRUE(glimra.saw(QStringLiteral("ready"), 5000)) << glimra.log.toStdString();
        spin(1500);
        const QString told = bus.notices();
        EXPECT_FALSE(told.contains(QStringLiteral("Upload Succeeded"))) << told.toStdString();
    }
}
