/*
 * Checks start-up, image loading, message parsing and shutdown of the application object and its
 * delegate, plus the autostart entry. Telemetry, Settings, Notifier and the shared AppLogic are
 * process-wide, so event checks either take the event count before an action and look at what was
 * added, or read the newest event of one type. Command-line arguments first become plain messages.
 * URLs are then split into command, value and parameters before AppLogic carries them out, and a
 * hook on the shared hub lets a case inspect that split. Hooks have to be set before the call that
 * triggers them.
 */
#include "app/AppLogic.h"
#include "app/AppDelegate.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/Autostart.h"
#include "platform/UserDefaults.h"
#include "ui/MainWindowController.h"

#include "support/TestUtil.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::lastEvent;
using glimra::test::waitFor;

namespace {


// Pass the event count taken before the action; the result lists what was appended since, in
// order, and is empty when nothing was. Comparing the whole list also catches extra events.
QStringList typesSince(qsizetype from) {
    QStringList out;
    const auto events = Telemetry::shared().events();
    for (qsizetype i = from; i < events.size(); ++i)
        out << events[i].toMap().value(QStringLiteral("type")).toString();
    return out;
}

} // namespace

TEST(AppLogic, VersionChangeEvents) {
    const int vc = Telemetry::shared().vc;
    // Only a stored version that is non-zero and differs from the running one gives a second
    // event: 0 stays silent like an equal version, vc - 100 counts as an upgrade and vc + 100 as a
    // downgrade.
    const struct {
        int stored;
        const char* expected; // event after "launch", or "" for none
    } cases[] = {{0, ""}, {vc, ""}, {vc - 100, "version-upgrade"}, {vc + 100, "version-downgrade"}};
    for (const auto& c : cases) {
        // The stored version has to be in place before the hub is built, because construction
        // alone compares it and records the events.
        Settings::shared().setActiveAppVersion(c.stored);
        const qsizetype before = Telemetry::shared().events().size();
        AppLogic hub;
        QStringList expected{QStringLiteral("launch")};
        if (*c.expected) expected << QLatin1String(c.expected);
        EXPECT_EQ(typesSince(before), expected) << c.stored;
        if (*c.expected) {
            EXPECT_EQ(lastEvent(QLatin1String(c.expected)).value(QStringLiteral("oldVC")), c.stored);
        }
        // Construction also writes the running version back, whatever was stored, so the next
        // start would find them equal.
        EXPECT_EQ(Settings::shared().activeAppVersion(), vc);
    }
    EXPECT_EQ(lastEvent(QStringLiteral("launch")).value(QStringLiteral("screens")).toInt(), 1);
}

TEST(AppLogic, StartValuesCursorsAndEditorWindow) {
    // Declared before the hub, so the editor already exists when the hub is built and is destroyed
    // after it. Nothing here assigns winMain.
    MainWindowController editor;
    AppLogic hub;
    EXPECT_EQ(hub.winMain, &editor);
    EXPECT_EQ(hub.colorDisplayString, QStringLiteral("#FFFFFF"));
    EXPECT_EQ(hub.currentCursor, QStringLiteral("default"));
    EXPECT_FALSE(hub.imgSource.has_value());
    const QStringList keys = {"move",      "l-resize", "t-resize", "tl-resize",
                              "bl-resize", "point",    "zoom",     "pen"};
    // Equal size plus every listed key present means the map holds exactly these eight names.
    EXPECT_EQ(hub.cursors.size(), keys.size());
    for (const QString& key : keys) {
        ASSERT_TRUE(hub.cursors.contains(key)) << key.toStdString();
        EXPECT_FALSE(hub.cursors.value(key).pixmap().isNull()) << key.toStdString();
    }
    EXPECT_EQ(hub.cursors.value(QStringLiteral("point")).hotSpot(), QPoint(2, 2));
    EXPECT_EQ(hub.cursors.value(QStringLiteral("pen")).hotSpot(), QPoint(15, 15));
}

TEST(AppLogic, OneVersionCheckAfterFiveMinutes) {
    AppLogic hub;
    int checks = 0;
    hub.versionCheckHook = [&] { ++checks; };
    // The timer is a child of the hub and is reached by its object name, so renaming it breaks
    // this lookup.
    auto* timer = hub.findChild<QTimer*>(QStringLiteral("versionCheck"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 300000);
    // This overwrites the interval, so the 300000 ms check has to come first.
    timer->start(0); // let the five minutes pass
    EXPECT_TRUE(waitFor([&] { return checks == 1; }, 2000));
    // Leaves time for a second firing, which would raise the count to 2.
    glimra::test::spin(50);
    EXPECT_EQ(checks, 1);
    // Looked up by name again instead of through the old pointer, since the timer is gone once it
    // has fired.
    EXPECT_EQ(hub.findChild<QTimer*>(QStringLiteral("versionCheck")), nullptr);
}

TEST(AppLogic, OpenImageFillsThePixelCopy) {
    MainWindowController editor;
    AppLogic hub;
    const QString file = glimra::test::sandbox() + QStringLiteral("/shot.png");
    QImage image(7, 3, QImage::Format_ARGB32);
    // The channels are 0x0a, 0x14 and 0x1e with alpha 0xff, so the first pixel is expected in
    // memory as 1e 14 0a ff.
    image.fill(QColor(10, 20, 30));
    ASSERT_TRUE(image.save(file));
    ASSERT_TRUE(hub.openImage(file));
    ASSERT_TRUE(hub.imgSource.has_value());
    // Seven pixels of four bytes make 28 with no padding; three rows make 84 bytes in all.
    EXPECT_EQ(hub.bytesPerRow, 28);
    ASSERT_EQ(hub.pixels.size(), 28 * 3);
    // Blue, green, red, alpha.
    EXPECT_EQ(QByteArray(hub.pixels.constData(), 4), QByteArray("\x1e\x14\x0a\xff", 4));
    EXPECT_EQ(hub.metadata.value(QStringLiteral("mode")), QStringLiteral("file"));
    EXPECT_TRUE(hub.metadata.contains(QStringLiteral("timestamp")));
    EXPECT_EQ(hub.openedURL, file);
    EXPECT_EQ(lastEvent(QStringLiteral("openImage")).value(QStringLiteral("width")).toInt(), 7);

    // Not an image, or missing: false, logged, the current image stays.
    const QString text = glimra::test::sandbox() + QStringLiteral("/notes.png");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a png");
    // Closing flushes the text to disk before openImage reads it. The name ends in .png, so the
    // content must decide, not the suffix.
    f.close();
    for (const QString& bad :
         {text, glimra::test::sandbox() + QStringLiteral("/missing.png"), glimra::test::sandbox()}) {
        // Each failure must add exactly one event, so a failed open may not also record
        // "openImage".
        const qsizetype before = Telemetry::shared().events().size();
        EXPECT_FALSE(hub.openImage(bad));
        EXPECT_EQ(typesSince(before), QStringList{QStringLiteral("oops")});
        EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
                  QStringLiteral("Failed to open image file"));
    }
    EXPECT_EQ(hub.openedURL, file);
}

TEST(AppDelegate, ArgumentsBecomeMessages) {
    const QString cwd = QStringLiteral("/home/u/Pictures");
    // No arguments mean "show", and a glimra URL passes unchanged. Paths become absolute against
    // cwd with ".." resolved: "../other/shot.png" from /home/u/Pictures gives
    // /home/u/other/shot.png. A file URL becomes a decoded local path.
    const struct {
        QStringList args;
        QStringList messages;
    } cases[] = {
        {{}, {"glimra://show"}},
        {{"glimra://grab/area"}, {"glimra://grab/area"}},
        {{"shot.png", "/tmp/a b.png"}, {"/home/u/Pictures/shot.png", "/tmp/a b.png"}},
        {{"file:///tmp/x%20y.png"}, {"/tmp/x y.png"}},
        {{"../other/shot.png"}, {"/home/u/other/shot.png"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppDelegate::messagesFromArguments(c.args, cwd), c.messages);
}

TEST(AppDelegate, UrlsAreParsedIntoCommands) {
    MainWindowController editor;
    AppLogic& hub = AppLogic::shared();
    struct Seen {
        QString host, command;
        std::optional<QString> value;
        QMap<QString, QString> parameters;
    };
    std::optional<Seen> seen;
    // The hook refers to locals of this test while the hub is shared, so it must be cleared before
    // the test returns.
    hub.urlCommandHook = [&](const QString& host, const QString& command, const std::optional<QString>& value,
                             const QMap<QString, QString>& parameters) {
        seen = Seen{host, command, value, parameters};
        return true;
    };
    AppDelegate delegate;
    // Command and scheme ignore case, and a slash before "=" is dropped. Value and parameters are
    // read independently: "=5?then=pin" gives the value "5?then=pin" and also the parameter
    // then=pin. A broken escape such as %zz yields no value at all, not an empty one.
    const struct {
        const char* url;
        const char* command;
        std::optional<QString> value;
        QMap<QString, QString> parameters;
    } cases[] = {
        // The value is whatever follows the first "=" of the whole text.
        {"glimra://grab/area?then=copy,save",
         "grab/area",
         QStringLiteral("copy,save"),
         {{"then", "copy,save"}}},
        {"GLIMRA://Grab/Delayed/=5?then=pin",
         "grab/delayed",
         QStringLiteral("5?then=pin"),
         {{"then", "pin"}}},
        {"glimra://settings/token=abc%2Fdef", "settings/token", QStringLiteral("abc/def"), {}},
        {"glimra://lib/search?search=a%20b&flag=1&flag",
         "lib/search",
         QStringLiteral("a b&flag=1&flag"),
         {{"search", "a b"}}},
        {"glimra://settings/token=%zz", "settings/token", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // Without the reset, a URL that never reached the hook would be judged by the previous
        // row's result.
        seen.reset();
        delegate.handleGetURLEvent(QString::fromLatin1(c.url));
        ASSERT_TRUE(seen.has_value()) << c.url;
        EXPECT_EQ(seen->command, QString::fromLatin1(c.command)) << c.url;
        EXPECT_EQ(seen->value, c.value) << c.url;
        EXPECT_EQ(seen->parameters, c.parameters) << c.url;
    }
    seen.reset();
    delegate.handleGetURLEvent(QStringLiteral("https://example.com/show"));
    delegate.handleGetURLEvent(QString());
    EXPECT_FALSE(seen.has_value());
    EXPECT_EQ(
        lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString().contains("urlString"),
        true);

    // "show" brings the editor; a command nobody knows is a warning.
    hub.urlCommandHook = nullptr;
    delegate.handleGetURLEvent(QStringLiteral("glimra://show"));
    EXPECT_TRUE(waitFor([&] { return editor.isVisible(); }, 2000));
    EXPECT_TRUE(lastEvent(QStringLiteral("show")).contains(QStringLiteral("darkMode")));
    delegate.handleGetURLEvent(QStringLiteral("glimra://no/such/thing"));
    EXPECT_EQ(Notifier::shared().customMessage->text(),
              QStringLiteral("Unknown URL Scheme command:\nno/such/thing"));
    Settings::shared().setAllowDeeplinks(false);
    delegate.handleGetURLEvent(QStringLiteral("glimra://show"));
    EXPECT_EQ(Notifier::shared().customHeader->text(),
              QStringLiteral("Glimra: URL Scheme (deeplinks) is disabled"));
}

TEST(AppDelegate, LaunchRegistersHotkeysInOrderAndMigratesOnce) {
    AppDelegate delegate;
    QStringList names;
    // Replaced before launch, which calls it once per hotkey; the list comparison below checks
    // order and repeats as well as names.
    delegate.registerHotkey = [&](const QString& name) { names << name; };
    EXPECT_EQ(delegate.applicationDidFinishLaunching({}), -1);
    EXPECT_EQ(names, QStringList({"fullscreen", "window", "anyWindow", "area", "repeatArea", "scrolling",
                                  "reopen", "ocr", "loadClipboard", "library"}));
    EXPECT_TRUE(UserDefaults::standard().boolean(QLatin1String(Autostart::migratedKey)));
    // Launch has already set the migrated flag, so a second migration reports that it did nothing.
    EXPECT_FALSE(Autostart::migrate(UserDefaults::standard()));
    EXPECT_EQ(AppLogic::shared().winMain, delegate.editor.get());
    // Shutdown: "quit" is the last stored event.
    delegate.applicationWillTerminate();
    // Read from the stored defaults, not from Telemetry's memory, which shows that shutdown wrote
    // the events out.
    const auto stored = UserDefaults::standard().array(QStringLiteral("GATelemetry"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->last().toMap().value(QStringLiteral("type")).toString(), QStringLiteral("quit"));
}

TEST(Autostart, EntryIsWrittenAndRemoved) {
    EXPECT_FALSE(Autostart::isEnabled());
    // The path contains a space, so the Exec line must carry it in quotes to remain one program
    // name.
    ASSERT_TRUE(Autostart::setEnabled(true, QStringLiteral("/opt/my apps/glimra")));
    EXPECT_TRUE(Autostart::isEnabled());
    QFile f(Autostart::filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("Exec=\"/opt/my apps/glimra\""));
    EXPECT_TRUE(Autostart::filePath().endsWith(QStringLiteral("/autostart/glimra.desktop")));
    ASSERT_TRUE(Autostart::setEnabled(false, QString()));
    EXPECT_FALSE(Autostart::isEnabled());
}
