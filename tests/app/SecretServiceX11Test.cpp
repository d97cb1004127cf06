// A glimra process on a session bus whose Secret Service never answers (a keyring waiting on
// an unlock prompt): the start, the tray, the hotkeys and the links must not wait on it.
#include "platform/SecretStore.h"

#include "support/GlimraProcess.h"
#include "support/PrivateBus.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

TEST(SecretService, ASilentKeyringDoesNotHoldUpTheStartOrTheLinks) {
    const QString helper = QStringLiteral(GLIMRA_BINARY_DIR "/tests/glimra-test-silent-service");
    if (!QFileInfo::exists(helper)) GTEST_SKIP() << "built without libsecret: no keyring is asked";
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    QProcess keyring;
    keyring.start(helper, {QStringLiteral("org.freedesktop.secrets")});
    ASSERT_TRUE(waitFor([&] { return keyring.canReadLine(); }, 5000));
    ASSERT_TRUE(bus.owned(QStringLiteral("org.freedesktop.secrets")));

    QElapsedTimer clock;
    clock.start();
    GlimraProcess glimra;
    // A single unanswered call would take the bus's 25 s; the start must not wait on any.
    EXPECT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"), 15000)) << glimra.log.toStdString();
    GlimraProcess link({QStringLiteral("glimra://settings/token=t0k3nFromALink")});
    EXPECT_TRUE(link.finished(5000));
    EXPECT_TRUE(glimra.saw(QStringLiteral("NOTE: URL command \"settings/token\""), 10000))
        << glimra.log.toStdString();
    EXPECT_LT(clock.elapsed(), 20000);
    keyring.kill();
    keyring.waitForFinished(3000);
}
