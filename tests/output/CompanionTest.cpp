#include "output/Companion.h"
#include "output/TestHub.h"

#include "core/Crypti.h"
#include "core/Settings.h"
#include "output/ImageSaver.h"
#include "output/OutputRoad.h"
#include "platform/Xattr.h"
#include "support/TestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <utime.h>

using namespace glimra;
using test::TestHub;

namespace {

// A quarter is exact in binary, so the time prints as 1700000000.25 and differences such as 29
// seconds come out exact.
constexpr double now = 1700000000.25;

// The order of the members matters: the road is built on the hub, and the companion is a reference
// into the road.
struct Handoff : ::testing::Test {
    TestHub hub;
    OutputRoad road{hub};
    Companion& companion = road.companion();
    void SetUp() override {
        companion.clock = [] { return now; };
        Settings::shared().setUploadMode(QStringLiteral("cloud"));
    }
    // Encrypts with the key the companion code uses, as a genuine answer would be. A failed
    // encryption gives an empty string.
    QString seal(const QString& text) {
        return Crypti::encrypt(text, Settings::shared().handoffKey()).value_or(QString());
    }
};

} // namespace

TEST(CompanionEncoding, OnlyLettersAndDigitsStay) {
    // Stricter than usual URL encoding, which leaves - . _ and ~ alone. Other characters are
    // escaped byte by byte in UTF-8, so the one letter \xc3\xa9 becomes two escapes.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"aZ09", "aZ09"},
        {"+/=", "%2B%2F%3D"},
        {"a-b_c.d~ e", "a%2Db%5Fc%2Ed%7E%20e"},
        {"\xc3\xa9", "%C3%A9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Companion::percentEncode(QString::fromUtf8(c.in)), QLatin1String(c.out)) << c.in;
    // The time always carries a decimal part: a whole second is written with .0.
    EXPECT_EQ(Companion::payload(1700000000.25, QStringLiteral("a.png")),
              QStringLiteral("1700000000.25:a.png"));
    EXPECT_EQ(Companion::payload(1700000000, QStringLiteral("a.png")), QStringLiteral("1700000000.0:a.png"));
}

TEST_F(Handoff, TheImageGoesIntoTheSharedFolderAndItsNameIntoASealedURL) {
    const QString folder = test::sandbox() + QStringLiteral("/shared-container");
    QDir().mkpath(folder);
    hub.sharedFolder = folder;
    // Earlier hand-offs: one from two days ago goes, one from an hour ago stays.
    const double real = double(QDateTime::currentSecsSinceEpoch());
    // The ages count back from the real time, not from the companion's fixed clock. Two days are
    // 172800 seconds, beyond the one-day limit of the cleanup; one hour is well within it.
    for (const auto& [name, age] : {std::pair{"old.png", 2 * 86400.0}, std::pair{"recent.png", 3600.0}}) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        utimbuf times{};
        times.actime = times.modtime = time_t(real - age);
        utime(QFile::encodeName(f.fileName()).constData(), &times);
    }
    companion.dorvImage();
    // Sorting by name puts capitals before small letters, so the new SCR- file comes first and
    // recent.png second.
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(files[1], QStringLiteral("recent.png"));
    const QString handed = files[0];
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^SCR-20240107-[0-9a-z]{3}\\.png$")).match(handed).hasMatch())
        << handed.toStdString();
    // The saved file also carries the extended attribute that marks it as a screen capture.
    EXPECT_EQ(Xattr::get(folder + QLatin1Char('/') + handed, QString::fromLatin1(ImageSaver::markAttribute)),
              ImageSaver::screenCaptureMark());
    EXPECT_EQ(QImage(folder + QLatin1Char('/') + handed).pixel(25, 25), qRgb(255, 0, 0));

    // The hand-off must use the hub's companion route and not the one for ordinary links.
    ASSERT_EQ(hub.companionURLs.size(), 1);
    EXPECT_TRUE(hub.openedURLs.isEmpty());
    const QString url = hub.companionURLs[0];
    ASSERT_TRUE(url.startsWith(QLatin1String("dorv://upload=")));
    const QString encoded = url.mid(14);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^([A-Za-z0-9]|%[0-9A-F]{2})+$")).match(encoded).hasMatch());
    // The escapes must be undone before decrypting, the reverse of the order used for sending.
    const QString sealed = QString::fromUtf8(QByteArray::fromPercentEncoding(encoded.toLatin1()));
    // The payload holds the clock's time and the bare file name, without the folder's path.
    EXPECT_EQ(Crypti::decrypt(sealed, Settings::shared().handoffKey()),
              QStringLiteral("1700000000.25:") + handed);
}

TEST_F(Handoff, WithoutASharedFolderNothingHappens) {
    // The folder is optional; without one there is no place to leave the file, so no URL may be
    // sent either.
    hub.sharedFolder.reset();
    companion.dorvImage();
    EXPECT_TRUE(hub.companionURLs.isEmpty());
}

TEST_F(Handoff, ReadyShowsTheAddressOnlyWhenFreshSealedAndOnTheWeb) {
    // The answer's age must stay below 30 seconds: 1700000000.25 - 1699999971.25 is 29 and passes,
    // while 1699999970.25 gives 30 and fails. The text is split at its first colon only, so a port
    // or a colon in the address survives. Cases without a button still get the success notice,
    // just without an address to open.
    const struct {
        const char* label;
        std::optional<QString> value; // already sealed
        bool button;
        const char* opens;
    } cases[] = {
        {"29 s old", seal(QStringLiteral("1699999971.25:https://store.example/a.png")), true,
         "https://store.example/a.png"},
        {"30 s old", seal(QStringLiteral("1699999970.25:https://store.example/a.png")), false, ""},
        {"colons kept", seal(QStringLiteral("1700000000:https://store.example:8443/a:b.png")), true,
         "https://store.example:8443/a:b.png"},
        {"no time", seal(QStringLiteral("https://store.example/a.png")), false, ""},
        {"not a web address", seal(QStringLiteral("1700000000:httpx://store.example/a.png")), false, ""},
        {"a local file", seal(QStringLiteral("1700000000:file:///etc/passwd")), false, ""},
        {"not sealed", QStringLiteral("1700000000:https://store.example/a.png"), false, ""},
        {"no value", std::nullopt, false, ""},
    };
    const QString folder = test::sandbox() + QStringLiteral("/shared-ready");
    QDir().mkpath(folder);
    hub.sharedFolder = folder;
    for (const auto& c : cases) {
        // Each answer uses up the waiting upload, so every case needs a hand-off of its own.
        companion.dorvImage(); // an upload waiting for its answer
        hub.notices.clear();
        hub.openedURLs.clear();
        companion.handleCompanionCommand(QStringLiteral("dorv/ready"), c.value);
        ASSERT_EQ(hub.notices.size(), 1) << c.label;
        EXPECT_EQ(hub.notices[0].title, QStringLiteral("Upload Succeeded")) << c.label;
        EXPECT_EQ(hub.notices[0].message, QStringLiteral("The image uploaded to your custom storage"));
        EXPECT_EQ(hub.notices[0].button.isEmpty(), !c.button) << c.label;
        // Button text and action go together: either both are set or neither is.
        EXPECT_EQ(bool(hub.notices[0].action), c.button) << c.label;
        if (c.button) {
            hub.notices[0].action();
            ASSERT_EQ(hub.openedURLs.size(), 1) << c.label;
            EXPECT_EQ(hub.openedURLs[0].toString(), QLatin1String(c.opens)) << c.label;
        }
    }
}

TEST_F(Handoff, ReadyCountsOnlyAsTheAnswerToAWaitingUpload) {
    const QString folder = test::sandbox() + QStringLiteral("/shared-waiting");
    QDir().mkpath(folder);
    hub.sharedFolder = folder;
    // A local copy that the companion reads by reference, so the test can let time pass between
    // hand-off and answer.
    double clock = now;
    companion.clock = [&] { return clock; };
    // Seals the address with the current time, so it is always fresh, and the number of notices
    // depends only on whether an upload is waiting.
    auto ready = [&] {
        hub.notices.clear();
        companion.handleCompanionCommand(
            QStringLiteral("dorv/ready"),
            seal(QString::number(clock, 'f', 2) + QStringLiteral(":https://store.example/a.png")));
        return hub.notices.size();
    };
    EXPECT_EQ(ready(), 0); // nothing was handed off
    companion.dorvImage();
    EXPECT_EQ(ready(), 1);
    EXPECT_EQ(ready(), 0); // answered already
    companion.dorvImage();
    companion.handleCompanionCommand(QStringLiteral("dorv/fail"), std::nullopt);
    EXPECT_EQ(ready(), 0); // the failure was its answer
    companion.dorvImage();
    // Exactly the maximum age is already too late; the hand-off further down, answered one second
    // earlier than that, still counts.
    clock += Companion::pendingMaxAge;
    EXPECT_EQ(ready(), 0); // waited too long
    // A new hand-off starts its wait at the clock's present time, so the expired one doesn't
    // matter.
    companion.dorvImage();
    clock += Companion::pendingMaxAge - 1;
    EXPECT_EQ(ready(), 1);
    // With links switched off, not even a waited-for answer shows.
    Settings::shared().setAllowDeeplinks(false);
    companion.dorvImage();
    EXPECT_EQ(ready(), 0);
    Settings::shared().setAllowDeeplinks(true);
    // There was no new hand-off: the answer ignored while links were off did not use up the
    // waiting upload.
    EXPECT_EQ(ready(), 1);
}

TEST_F(Handoff, ConnectAndDisconnect) {
    hub.confirmAnswer = false;
    companion.handleCompanionCommand(QStringLiteral("dorv/connect"), std::nullopt);
    EXPECT_EQ(Settings::shared().uploadMode(), QStringLiteral("cloud"));
    EXPECT_TRUE(hub.companionURLs.isEmpty());

    hub.confirmAnswer = true;
    companion.handleCompanionCommand(QStringLiteral("dorv/connect"), std::nullopt);
    // Sent twice on purpose: when already connected, the companion is not asked about again but
    // still gets its connected reply.
    companion.handleCompanionCommand(QStringLiteral("dorv/connect"), std::nullopt);
    EXPECT_EQ(Settings::shared().uploadMode(), QStringLiteral("dorv"));
    EXPECT_EQ(hub.confirms.size(), 2); // the refused one and the first accepted; once connected no more
    EXPECT_EQ(hub.companionURLs, (QStringList{QStringLiteral("dorv://glimra/connected"),
                                              QStringLiteral("dorv://glimra/connected")}));

    // Leaving the companion is asked too: a refusal changes nothing and answers nothing.
    hub.confirmAnswer = false;
    companion.handleCompanionCommand(QStringLiteral("dorv/disconnect"), std::nullopt);
    EXPECT_EQ(Settings::shared().uploadMode(), QStringLiteral("dorv"));
    EXPECT_EQ(hub.confirms.size(), 3);
    EXPECT_EQ(hub.confirms.last(), QStringLiteral("Stop uploading with Marquill?"));
    EXPECT_EQ(hub.companionURLs.size(), 2);
    hub.confirmAnswer = true;
    companion.handleCompanionCommand(QStringLiteral("dorv/disconnect"), std::nullopt);
    EXPECT_EQ(Settings::shared().uploadMode(), QStringLiteral("cloud"));
    EXPECT_EQ(hub.companionURLs.last(), QStringLiteral("dorv://glimra/disconnected"));
    // Once disconnected there is nothing to ask.
    companion.handleCompanionCommand(QStringLiteral("dorv/disconnect"), std::nullopt);
    // Four questions in all: connect refused and accepted, disconnect refused and accepted.
    EXPECT_EQ(hub.confirms.size(), 4);
    // Two connected and two disconnected replies; the last disconnect was answered although there
    // was nothing left to change.
    EXPECT_EQ(hub.companionURLs.size(), 4);

    // The failure and off commands each raise one warning, the failure even with no upload
    // waiting. The unknown command and the pong are ignored without a reply.
    companion.handleCompanionCommand(QStringLiteral("dorv/fail"), std::nullopt);
    companion.handleCompanionCommand(QStringLiteral("dorv/off"), std::nullopt);
    companion.handleCompanionCommand(QStringLiteral("dorv/whatever"), QStringLiteral("x"));
    companion.handleCompanionCommand(QStringLiteral("dorv/pong"), std::nullopt);
    EXPECT_EQ(
        hub.warnings,
        (QStringList{
            QStringLiteral("Upload Failed!: For better or worse, we failed to put the file in your storage"),
            QStringLiteral("Upload Integration is Off: Enable Glimra integration in Marquill")}));
    EXPECT_EQ(hub.companionURLs.size(), 4);
    EXPECT_TRUE(hub.openedURLs.isEmpty());
    EXPECT_TRUE(hub.notices.isEmpty());
}
