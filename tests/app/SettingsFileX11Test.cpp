// The settings file of a running glimra process when something else damages it.
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "platform/ScreenGrabber.h"
#include "platform/UserDefaults.h"

#include "support/GlimraProcess.h"
#include "support/PrivateBus.h"
#include "support/ProcessWindows.h"
#include "support/ScreenText.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

using namespace glimra;
using namespace glimra::test;

namespace {

QString configDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/glimra");
}

QString screenshotFolder() {
    const QString folder = sandbox() + QStringLiteral("/Screenshots");
    QDir().mkpath(folder);
    return folder;
}

// This test process shares the settings file with the app; it moves to a file of its own, so
// only the running app meets the damage.
void stepAside() {
    UserDefaults::standard().synchronize();
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox() + QStringLiteral("/test-process-config")));
    UserDefaults::standard().reopenStandard();
    qputenv("XDG_CONFIG_HOME", config);
}

// The screenshots saved, not the library's store beside them.
int savedCount() {
    return int(QDir(screenshotFolder())
                   .entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                              QDir::Files)
                   .size());
}

QJsonObject fileObject(const QString& path, bool* valid = nullptr) {
    QFile f(path);
    if (valid) *valid = false;
    if (!f.open(QIODevice::ReadOnly)) return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (valid) *valid = error.error == QJsonParseError::NoError && doc.isObject();
    return doc.object();
}

QByteArray fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What another program leaves in the file: cut-off text, or nothing at all.
struct Damage {
    const char* name;
    QByteArray text;
};

void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.name;
}

} // namespace

class SettingsFileDamage : public ::testing::TestWithParam<Damage> {};

INSTANTIATE_TEST_SUITE_P(SettingsFile, SettingsFileDamage,
                         ::testing::Values(Damage{"CutOff", "{\"broken\": "}, Damage{"Emptied", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SettingsFileDamage, WhileRunningKeepsTheAppsSettings) {
    Settings& s = Settings::shared();
    s.setDefaultFolderURL(screenshotFolder());
    s.setDefaultFolder(screenshotFolder());
    s.setSaveFormat(QStringLiteral("JPEG"));
    s.setLibEnabled(true);
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    s.setAfterGrabShow(false);
    s.setAfterGrabSave(true);
    s.setNotificationType(QStringLiteral("system"));
    UserDefaults::standard().synchronize();
    PrivateBus bus;
    ASSERT_TRUE(bus.startDunst());
    const QString path = configDir() + QStringLiteral("/defaults.json");
    stepAside();

    GlimraProcess glimra;
    ASSERT_TRUE(glimra.started);
    ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra.log.toStdString();
    // The app has written back what it set at start before the damage.
    ASSERT_TRUE(waitFor(
        [&] { return fileObject(path).contains(QStringLiteral("everMigratedLaunchAtLogin")); }, 10000))
        << fileText(path).toStdString();
    const QByteArray damage = GetParam().text;
    {
        // Under the store's own lock, so the damage can't fall between an app's read and write.
        QLockFile lock(path + QStringLiteral(".lock"));
        ASSERT_TRUE(lock.tryLock(10000));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damage);
    }
    // Two saves by hotkey (a second copy handing a link over would read the file itself): each
    // one writes usage counters back to the file.
    for (int n = 1; n <= 2; ++n) {
        QProcess::execute(QStringLiteral("xdotool"), {"key", "shift+ctrl+1"});
        ASSERT_TRUE(waitFor([&] { return savedCount() >= n; }, 15000)) << glimra.log.toStdString();
    }
    // The settings come back whole.
    const QStringList kept = {QStringLiteral("defaultFolderBookmark"),
                              QStringLiteral("defaultFolder"),
                              QStringLiteral("saveFormat"),
                              QStringLiteral("libEnabled"),
                              QStringLiteral("everVisitedHotkeys"),
                              QStringLiteral("showIntro"),
                              QStringLiteral("afterGrabShow"),
                              QStringLiteral("everMigratedLaunchAtLogin")};
    auto whole = [&] {
        bool valid = false;
        const QJsonObject o = fileObject(path, &valid);
        if (!valid) return false;
        for (const QString& key : kept)
            if (!o.contains(key)) return false;
        return true;
    };
    ASSERT_TRUE(waitFor(whole, 10000)) << fileText(path).toStdString() << glimra.log.toStdString();
    const QJsonObject back = fileObject(path);
    EXPECT_EQ(back.value(QStringLiteral("saveFormat")).toString(), QStringLiteral("JPEG"));
    EXPECT_EQ(back.value(QStringLiteral("defaultFolder")).toString(), screenshotFolder());
    EXPECT_TRUE(back.value(QStringLiteral("libEnabled")).toBool());
    EXPECT_EQ(back.value(QStringLiteral("showIntro")).toInt(-1), 0);
    // Neither save asked for a folder.
    EXPECT_EQ(savedCount(), 2);
    EXPECT_FALSE(glimra.log.contains(QStringLiteral("Can't save file")));

    const QStringList aside =
        QDir(configDir()).entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::Files);
    if (damage.isEmpty()) {
        // Nothing to keep of an emptied file, and nothing lost to tell of.
        EXPECT_TRUE(aside.isEmpty()) << aside.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(glimra.saw(QStringLiteral("the settings file was emptied"))) << glimra.log.toStdString();
    } else {
        // The damaged text is kept beside it, and the app said so once, naming the copy.
        ASSERT_EQ(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString()
                                   << fileText(path).toStdString() << glimra.log.toStdString();
        QFile copy(configDir() + QLatin1Char('/') + aside.first());
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), damage);
        EXPECT_TRUE(glimra.saw(aside.first())) << glimra.log.toStdString();
        QString told;
        EXPECT_TRUE(waitFor([&] { return (told = bus.notices()).contains(aside.first()); }))
            << told.toStdString();
        spin(1000);
        told = bus.notices();
        EXPECT_EQ(told.count(QStringLiteral("Settings file was damaged")), 1) << told.toStdString();
        EXPECT_EQ(glimra.log.count(QStringLiteral("the settings file was damaged")), 1)
            << glimra.log.toStdString();
    }

    // What the app holds survives its exit too.
    glimra.signal(SIGTERM);
    ASSERT_TRUE(glimra.finished(8000));
    bool valid = false;
    const QJsonObject last = fileObject(path, &valid);
    ASSERT_TRUE(valid);
    EXPECT_EQ(last.value(QStringLiteral("saveFormat")).toString(), QStringLiteral("JPEG"));
    EXPECT_TRUE(last.contains(QStringLiteral("defaultFolderBookmark")));
}

// Another program leaves a folder where the settings file was, while the app runs or before it
// starts: the folder goes aside whole, the user hears so once, and the file holds settings
// again; those the app held while running are there at the next start too.
TEST(SettingsFile, AFolderInPlaceOfTheFileIsMovedAsideAndTheUserTold) {
    for (const bool whileRunning : {true, false}) {
        SCOPED_TRACE(whileRunning ? "while running" : "before the start");
        Settings& s = Settings::shared();
        s.setDefaultFolderURL(screenshotFolder());
        s.setDefaultFolder(screenshotFolder());
        s.setSaveFormat(QStringLiteral("JPEG"));
        s.setEverVisitedHotkeys(true);
        s.setShowIntro(0);
        s.setAfterGrabShow(false);
        s.setAfterGrabSave(true);
        s.setNotificationType(QStringLiteral("system"));
        UserDefaults::standard().synchronize();
        PrivateBus bus;
        ASSERT_TRUE(bus.startDunst());
        const QString path = configDir() + QStringLiteral("/defaults.json");
        auto putFolder = [&] {
            // Under the store's own lock, so the change can't fall between an app's read and write.
            QLockFile lock(path + QStringLiteral(".lock"));
            ASSERT_TRUE(lock.tryLock(10000));
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(QDir().mkpath(path));
            QFile inside(path + QStringLiteral("/note.txt"));
            ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
            inside.write("someone's file");
        };
        stepAside();
        if (!whileRunning) putFolder();
        const int before = savedCount();

        auto glimra = std::make_unique<GlimraProcess>();
        ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra->log.toStdString();
        if (whileRunning) {
            ASSERT_TRUE(waitFor(
                [&] { return fileObject(path).contains(QStringLiteral("everMigratedLaunchAtLogin")); },
                10000));
            putFolder();
            // Saves write usage counters back to the file.
            for (int n = 1; n <= 2; ++n) {
                QProcess::execute(QStringLiteral("xdotool"), {"key", "shift+ctrl+1"});
                ASSERT_TRUE(waitFor([&] { return savedCount() >= before + n; }, 15000))
                    << glimra->log.toStdString();
            }
        }
        // A file again, the folder beside it with what it held, and the user told where it went.
        bool valid = false;
        ASSERT_TRUE(waitFor(
            [&] {
                fileObject(path, &valid);
                return valid && QFileInfo(path).isFile();
            },
            10000))
            << glimra->log.toStdString();
        const QStringList aside =
            QDir(configDir()).entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::Dirs);
        ASSERT_EQ(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString();
        QFile inside(configDir() + QLatin1Char('/') + aside.first() + QStringLiteral("/note.txt"));
        ASSERT_TRUE(inside.open(QIODevice::ReadOnly));
        EXPECT_EQ(inside.readAll(), QByteArray("someone's file"));
        if (whileRunning) {
            QString told;
            EXPECT_TRUE(waitFor([&] { return (told = bus.notices()).contains(aside.first()); }))
                << told.toStdString();
            spin(1000);
            EXPECT_EQ(bus.notices().count(QStringLiteral("Settings file was replaced by a folder")), 1)
                << bus.notices().toStdString();
        } else {
            // The setting that chose the desktop's notices was in the file: the app's own notice
            // tells.
            std::vector<Line> lines;
            EXPECT_TRUE(waitFor(
                [&] {
                    const QStringList ids = windowsTitled(*glimra, QStringLiteral("Glimra notice"));
                    if (ids.isEmpty()) return false;
                    const QImage shown = ScreenGrabber::shared().grab(clientRect(ids.first()));
                    lines = linesIn(shown, shown.rect());
                    return lineWith(lines, QStringLiteral("replaced by a folder")) != nullptr;
                },
                5000))
                << joined(lines).toStdString() << glimra->log.toStdString();
        }

        // What the app held is there at the next start: the save goes to the folder as JPEG,
        // and nothing more is said.
        if (whileRunning) {
            glimra->signal(SIGTERM);
            ASSERT_TRUE(glimra->finished(8000));
            glimra = std::make_unique<GlimraProcess>();
            ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: Glimra is ready"), 10000))
                << glimra->log.toStdString();
            const int saved = savedCount();
            QProcess::execute(QStringLiteral("xdotool"), {"key", "shift+ctrl+1"});
            ASSERT_TRUE(waitFor([&] { return savedCount() > saved; }, 15000)) << glimra->log.toStdString();
            EXPECT_EQ(QDir(screenshotFolder()).entryList({QStringLiteral("*.jpeg")}, QDir::Files).size(),
                      savedCount());
            spin(1000);
            EXPECT_EQ(bus.notices().count(QStringLiteral("Settings file was replaced by a folder")), 1)
                << bus.notices().toStdString();
        }
        glimra.reset();
        // The next case starts from a sound file of its own.
        QDir(configDir() + QLatin1Char('/') + aside.first()).removeRecursively();
        UserDefaults::standard().reopenStandard();
    }
}
