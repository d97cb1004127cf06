/*
 * Checks stored settings from both ends: values are read and set through Settings::shared(), while
 * UserDefaults and SecretStore are inspected directly to see what was really written. Setters can
 * also queue a telemetry event, so several tests look at the end of that queue for the type and
 * value reported. Settings, defaults store and event queue are shared by the whole process, so
 * expectations about defaults and counts hold only when a test starts from fresh state.
 */
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"

#include "support/FreshState.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Needs at least one queued event, because QList::last() must not be called on an empty list.
QVariantMap lastEvent() { return Telemetry::shared().events().last().toMap(); }

} // namespace

TEST(Settings, FirstReadStoresTheDefault) {
    auto& d = UserDefaults::standard();
    // This has to come before the getter: the first read writes the default into the store, after
    // which the key exists.
    EXPECT_FALSE(d.hasObject(QStringLiteral("libLimit")));
    EXPECT_EQ(Settings::shared().libLimit(), 10000);
    EXPECT_EQ(d.integer(QStringLiteral("libLimit")), 10000);
    EXPECT_EQ(Settings::shared().fileNameTemplate(), QStringLiteral("SCR-%Y%m%d-%t"));
    EXPECT_EQ(d.string(QStringLiteral("fileNameTemplate")), QStringLiteral("SCR-%Y%m%d-%t"));
    EXPECT_TRUE(Settings::shared().afterGrabShow());
    EXPECT_EQ(d.boolean(QStringLiteral("afterGrabShow")), true);
}

TEST(Settings, TheCacheIsTheTruthForTheRun) {
    EXPECT_EQ(Settings::shared().scrollingSpeed(), 2);
    // Writes behind the back of Settings. The read above has already cached 2, so the stored 4
    // goes unseen.
    UserDefaults::standard().setInteger(QStringLiteral("scrollingSpeed"), 4);
    EXPECT_EQ(Settings::shared().scrollingSpeed(), 2);
}

TEST(Settings, WrongTypesFallBackToTheDefault) {
    // Both unusable values are stored before the first read of their setting, since a value
    // already in the cache would hide them.
    UserDefaults::standard().setString(QStringLiteral("scrollingMax"), QStringLiteral("lots"));
    EXPECT_EQ(Settings::shared().scrollingMax(), 20000);
    UserDefaults::standard().setData(QStringLiteral("saveFormat"), QByteArray("x"));
    EXPECT_EQ(Settings::shared().saveFormat(), QStringLiteral("Auto"));
}

TEST(Settings, SetterKinds) {
    auto& s = Settings::shared();
    s.setRealPixels(true);
    EXPECT_EQ(lastEvent().value(QStringLiteral("type")).toString(), QStringLiteral("setting-realPixels"));
    EXPECT_EQ(lastEvent().value(QStringLiteral("setting")), QVariant(true));
    EXPECT_TRUE(s.realPixels());

    s.setScrollingMax(12000);
    EXPECT_EQ(lastEvent().value(QStringLiteral("setting")), QVariant(12000));

    // The queue length is compared instead of the last event, because a quiet setter leaves the
    // previous event in place and only the count shows that nothing was added.
    const auto before = Telemetry::shared().events().size();
    s.setDefaultColor(QStringLiteral("#00FF00"));
    EXPECT_EQ(Telemetry::shared().events().size(), before); // quiet

    s.setDefaultFolder(QStringLiteral("/home/someone/Pictures"));
    EXPECT_EQ(lastEvent().value(QStringLiteral("type")).toString(), QStringLiteral("setting-defaultFolder"));
    // The event tells that the folder changed but carries no value, so the path stays out of
    // telemetry.
    EXPECT_FALSE(lastEvent().contains(QStringLiteral("setting")));

    // Three changes of one setting in a row merge into a single event: rep counts 3 and the value
    // is that of the last call.
    for (const char* v : {"trimmed", "solid", "wallpaper"}) s.setWindowShadow(QLatin1String(v));
    EXPECT_EQ(lastEvent().value(QStringLiteral("type")).toString(), QStringLiteral("setting-windowShadow"));
    EXPECT_EQ(lastEvent().value(QStringLiteral("rep")).toInt(), 3);
    EXPECT_EQ(lastEvent().value(QStringLiteral("setting")).toString(), QStringLiteral("wallpaper"));

    // Out-of-range input is brought into range before it is stored and reported: 7 becomes 1 in
    // the getter and in the event alike.
    s.setShowIntro(7);
    EXPECT_EQ(s.showIntro(), 1);
    EXPECT_EQ(lastEvent().value(QStringLiteral("setting")), QVariant(1));
}

TEST(Settings, HooksRunBeforeTheValueIsStored) {
    auto& s = Settings::shared();
    int limit = -1;
    bool visible = true;
    s.galleryCacheLimitHook = [&](int n) { limit = n; };
    s.statusBarIconHook = [&](bool v) { visible = v; };
    s.setLibLimit(200);
    // The gallery hook gets a limited number, not the raw setting: 200 arrives as 50, while 20 is
    // passed on unchanged.
    EXPECT_EQ(limit, 50);
    s.setLibLimit(20);
    EXPECT_EQ(limit, 20);
    s.setShowMenubarIcon(0);
    EXPECT_FALSE(visible);
    EXPECT_EQ(s.showMenubarIcon(), 0);
    // The hooks capture locals by reference and the settings object outlives this test, so they
    // must be cleared before those locals go out of scope.
    s.galleryCacheLimitHook = nullptr;
    s.statusBarIconHook = nullptr;
}

TEST(Settings, UidIsGeneratedOnceInBase36) {
    const QString uid = Settings::shared().uid();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-z]+-[0-9a-z]+$")).match(uid).hasMatch()) << uid.toStdString();
    // The second read must return the stored id and not a fresh one, since the id has to stay the
    // same between runs.
    EXPECT_EQ(Settings::shared().uid(), uid);
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("uid")), uid);
}

TEST(Settings, EverFlagsAreAnyStoredValue) {
    // The flag is named without the "ever" that starts its stored key: CreatedGIF is looked up as
    // everCreatedGIF.
    EXPECT_FALSE(Settings::shared().ever(QStringLiteral("CreatedGIF")));
    UserDefaults::standard().setBool(QStringLiteral("everCreatedGIF"), true);
    EXPECT_TRUE(Settings::shared().ever(QStringLiteral("CreatedGIF")));
}

TEST(Settings, DefaultFolderIsStaleOnceTheFolderIsGone) {
    auto& s = Settings::shared();
    const QString folder = test::sandbox() + QStringLiteral("/shots");
    QDir().mkpath(folder);
    s.setDefaultFolderURL(folder);
    EXPECT_EQ(s.defaultFolderURL(), folder);
    // The folder is kept as the UTF-8 bytes of its path, so it must be read back as data, not as a
    // string.
    EXPECT_EQ(UserDefaults::standard().data(QStringLiteral("defaultFolderBookmark")), folder.toUtf8());
    QDir(folder).removeRecursively();
    // The key is still stored at this point. The getter checks the disk as well and gives no
    // folder once the directory is gone.
    EXPECT_FALSE(s.defaultFolderURL().has_value());
    s.setDefaultFolderURL(std::nullopt);
    EXPECT_FALSE(UserDefaults::standard().hasObject(QStringLiteral("defaultFolderBookmark")));

    // The key was removed just above, so its absence after this call proves that a missing folder
    // is reported and not stored.
    s.setDefaultFolderURL(folder); // no longer a folder
    EXPECT_EQ(lastEvent().value(QStringLiteral("type")).toString(), QStringLiteral("oops"));
    EXPECT_EQ(lastEvent().value(QStringLiteral("function")).toString(), QStringLiteral("defaultFolderURL"));
    EXPECT_FALSE(UserDefaults::standard().hasObject(QStringLiteral("defaultFolderBookmark")));
}

TEST(Settings, TheTokenNeverReachesTheDefaultsFile) {
    Settings::shared().setToken(QStringLiteral("s3cret-token"));
    // An ordinary setting is changed too, so that the defaults file has something to write and its
    // content is worth searching.
    Settings::shared().setRealPixels(true);
    UserDefaults::standard().synchronize();
    QFile file(UserDefaults::standard().filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("s3cret-token"));
    EXPECT_EQ(SecretStore::read(QStringLiteral("token")), QStringLiteral("s3cret-token"));
    EXPECT_EQ(QFileInfo(SecretStore::fallbackPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST(Settings, ResetAllKeepsTheCounterTheUidAndTheToken) {
    auto& s = Settings::shared();
    s.setToken(QStringLiteral("tok"));
    const QString uid = s.uid();
    s.setRealPixels(true);
    // Set after the setter above, because queuing an event advances this counter and would move it
    // off 42.
    s.setLocalEventCounter(42);
    UserDefaults::standard().setString(QStringLiteral("announcer:abc"), QStringLiteral("x"));
    s.resetAll();
    QStringList keys = UserDefaults::standard().allKeys();
    // Sorted so that the comparison does not depend on the order in which the store lists its
    // keys.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("localEventCounter"), QStringLiteral("uid")}));
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("localEventCounter")), 42);
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("uid")), uid);
    EXPECT_EQ(SecretStore::read(QStringLiteral("token")), QStringLiteral("tok"));
    // resetAll clears the store but not the cache, so a value already read or set in this run
    // stays in force.
    EXPECT_TRUE(s.realPixels()); // still cached for this run
}

TEST(Settings, ADamagedDefaultsFileIsReportedAndTheStoreStillWorks) {
    const QString path = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/glimra/defaults.json");
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Pending changes are written out first, so that they do not land on top of the broken text
    // written below.
    UserDefaults::standard().synchronize();
    {
        // The inner scope closes the file, which pushes the text to disk before the store is
        // opened again.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not json at all");
    }
    // The app starting over that file.
    test::FreshState::resetShared();
    EXPECT_EQ(Settings::shared().libLimit(), 10000);
    const QVariantList events = Telemetry::shared().events();
    ASSERT_FALSE(events.isEmpty());
    // The report has to be the first event of the new run, ahead of whatever reading the settings
    // may queue.
    EXPECT_EQ(events.first().toMap().value(QStringLiteral("type")).toString(), QStringLiteral("oops"));
    EXPECT_TRUE(events.first().toMap().value(QStringLiteral("message")).toString().contains(
        QStringLiteral("defaults.json.corrupt-")));
    EXPECT_FALSE(UserDefaults::standard().movedAside().isEmpty());
}

TEST(Telemetry, EventUnlessLastSkipsAfterItsType) {
    auto& t = Telemetry::shared();
    // The second name is queued unless the last event has the first name. After "show" nothing is
    // added and the size stays 1; after "zoom" the event "active" is appended.
    t.eventUnlessLast(QStringLiteral("show"), QStringLiteral("active"));
    EXPECT_TRUE(t.events().isEmpty()); // nothing on an empty queue
    t.event(QStringLiteral("show"));
    t.eventUnlessLast(QStringLiteral("show"), QStringLiteral("active"));
    EXPECT_EQ(t.events().size(), 1);
    t.event(QStringLiteral("zoom"));
    t.eventUnlessLast(QStringLiteral("show"), QStringLiteral("active"));
    EXPECT_EQ(t.events().last().toMap().value(QStringLiteral("type")).toString(), QStringLiteral("active"));
}
