// The capture road as a user meets it: a running glimra process on the X server, driven by
// global hotkeys (xdotool), URLs handed over by a second copy, and the clipboard (xclip).
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "output/ImageSaver.h"
#include "platform/GlobalHotkeys.h"
#include "platform/UserDefaults.h"
#include "platform/Xattr.h"

#include "support/EditorProcess.h"
#include "support/GlimraProcess.h"
#include "support/ProcessWindows.h"
#include "support/ScreenText.h"
#include "support/TestUtil.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <vector>

using namespace glimra;
using namespace glimra::test;

namespace {

using Glimra = GlimraProcess;

// A second copy hands its arguments to the running one and leaves.
void handOver(const QStringList& args) {
    Glimra second(args);
    ASSERT_TRUE(second.started);
    ASSERT_TRUE(waitFor([&] { return second.process.state() == QProcess::NotRunning; }, 3000));
}

QString screenshotFolder() {
    const QString folder = sandbox() + QStringLiteral("/Screenshots");
    QDir().mkpath(folder);
    return folder;
}

// Settings a new user would have after choosing: save each capture, no editor.
void saveWithoutEditor() {
    Settings& s = Settings::shared();
    s.setDefaultFolderURL(screenshotFolder());
    s.setAfterGrabSave(true);
    s.setAfterGrabShow(false);
    s.setAreaCaptureMode(QStringLiteral("editor"));
    UserDefaults::standard().synchronize();
}

std::unique_ptr<Glimra> startGlimra() {
    auto g = std::make_unique<Glimra>();
    EXPECT_TRUE(g->started);
    EXPECT_TRUE(g->saw(QStringLiteral("NOTE: Glimra is ready"))) << g->log.toStdString();
    return g;
}

QStringList savedFiles(int ms = 5000) {
    QStringList files;
    waitFor(
        [&] {
            files = QDir(screenshotFolder()).entryList({QStringLiteral("*.png")}, QDir::Files);
            return !files.isEmpty();
        },
        ms);
    return files;
}

// The clipboard's PNG as another client reads it; xclip runs while our event loop goes on.
QByteArray clipboardPng() {
    QByteArray png;
    waitFor(
        [&] {
            QProcess xclip;
            xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-o"});
            if (!waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 3000)) {
                xclip.kill();
                xclip.waitForFinished();
            }
            png = xclip.readAllStandardOutput();
            return png.startsWith("\x89PNG");
        },
        5000);
    return png;
}

} // namespace

TEST(CaptureRoad, AreaHotkeyAndADragSaveANamedMarkedFile) {
    saveWithoutEditor();
    auto glimra = startGlimra();
    PictureWindow picture(QRect(300, 200, 400, 300), false);
    picture.show();
    spin(200);
    {
        UserActions user([] { drag({320, 220}, {520, 370}); });
        xdo({"key", "shift+ctrl+2"});
    }
    const QStringList files = savedFiles();
    ASSERT_EQ(files.size(), 1) << glimra->log.toStdString();
    // The default template: "SCR-", the date, "-" and the time.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("SCR-") + today + QLatin1Char('-')))
        << files.first().toStdString();
    const QString path = screenshotFolder() + QLatin1Char('/') + files.first();
    const QImage saved(path);
    ASSERT_EQ(saved.size(), QSize(200, 150));
    EXPECT_EQ(QColor(saved.pixel(10, 10)), quadrantColour(0));
    EXPECT_EQ(QColor(saved.pixel(190, 140)), quadrantColour(3));
    EXPECT_EQ(Xattr::get(path, QString::fromLatin1(ImageSaver::markAttribute)),
              ImageSaver::screenCaptureMark());
    EXPECT_TRUE(glimra->log.contains(QStringLiteral("NOTE: screenshot 200x150")));
}

TEST(CaptureRoad, UrlFullscreenThenCopyAndSave) {
    Settings::shared().setDefaultFolderURL(screenshotFolder());
    UserDefaults::standard().synchronize();
    auto glimra = startGlimra();
    handOver({QStringLiteral("glimra://grab/fullscreen?then=copy,save")});
    const QStringList files = savedFiles();
    ASSERT_EQ(files.size(), 1) << glimra->log.toStdString();
    const QImage saved(screenshotFolder() + QLatin1Char('/') + files.first());
    EXPECT_EQ(saved.size(), QSize(1920, 1080));
    const QByteArray png = clipboardPng();
    ASSERT_FALSE(png.isEmpty()) << glimra->log.toStdString();
    const QImage copied = QImage::fromData(png, "PNG");
    EXPECT_EQ(copied.convertToFormat(QImage::Format_RGB32), saved.convertToFormat(QImage::Format_RGB32));
    // "then" chose the actions: the editor stays closed, as the list did not name it.
    EXPECT_FALSE(glimra->log.contains(QStringLiteral("Invalid screenshot")));
}

TEST(CaptureRoad, DelayedCaptureWaitsAboutASecond) {
    saveWithoutEditor();
    auto glimra = startGlimra();
    QElapsedTimer clock;
    clock.start();
    handOver({QStringLiteral("glimra://grab/delayed=1")});
    // Nothing before the second is up.
    spin(800);
    EXPECT_TRUE(QDir(screenshotFolder()).entryList(QDir::Files).isEmpty());
    const QStringList files = savedFiles();
    ASSERT_EQ(files.size(), 1) << glimra->log.toStdString();
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_LT(clock.elapsed(), 2500);
}

TEST(CaptureRoad, DeeplinksOffRunNothing) {
    saveWithoutEditor();
    Settings::shared().setAllowDeeplinks(false);
    UserDefaults::standard().synchronize();
    auto glimra = startGlimra();
    handOver({QStringLiteral("glimra://grab/fullscreen?then=save")});
    ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: URL command \"grab/fullscreen\"")));
    spin(1000);
    EXPECT_TRUE(QDir(screenshotFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(glimra->log.contains(QStringLiteral("NOTE: screenshot")));
}

TEST(CaptureRoad, AShortcutHeldElsewhereIsReportedAndTheOthersWork) {
    saveWithoutEditor();
    // Another client holds Shift+Ctrl+2 on the root window.
    UserDefaults scratch(sandbox() + QStringLiteral("/other-defaults.json"));
    GlobalHotkeys other(scratch);
    ASSERT_TRUE(other.connected());
    other.define(QStringLiteral("taken"),
                 GlobalHotkeys::Shortcut{19, GlobalHotkeys::shiftFlag | GlobalHotkeys::commandFlag});
    ASSERT_TRUE(other.refused().isEmpty());
    auto glimra = startGlimra();
    EXPECT_TRUE(glimra->saw(QStringLiteral("NOTE: hotkey area (⇧⌘2) is held by another program")))
        << glimra->log.toStdString();
    EXPECT_FALSE(glimra->log.contains(QStringLiteral("NOTE: hotkey fullscreen")));
    xdo({"key", "shift+ctrl+1"});
    const QStringList files = savedFiles();
    ASSERT_EQ(files.size(), 1) << glimra->log.toStdString();
    EXPECT_EQ(QImage(screenshotFolder() + QLatin1Char('/') + files.first()).size(), QSize(1920, 1080));

    // The capture tells where it came from: the hotkey and its shortcut.
    glimra->process.terminate();
    ASSERT_TRUE(waitFor([&] { return glimra->process.state() == QProcess::NotRunning; }, 5000));
    UserDefaults stored(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                        QStringLiteral("/glimra/defaults.json"));
    QString method;
    for (const QVariant& e : stored.array(QStringLiteral("GATelemetry")).value_or(QVariantList()))
        if (e.toMap().value(QStringLiteral("type")) == QStringLiteral("grab:fullscreen"))
            method = e.toMap().value(QStringLiteral("method")).toString();
    EXPECT_EQ(method, QStringLiteral("hotkey:⇧⌘1"));
}

TEST(CaptureRoad, ImagesFromTheClipboardAndFromFileArguments) {
    auto glimra = startGlimra();
    const QString dir = sandbox() + QStringLiteral("/home");
    QImage clip(37, 23, QImage::Format_RGB32);
    clip.fill(Qt::darkMagenta);
    ASSERT_TRUE(clip.save(dir + QStringLiteral("/clip.png")));
    // xclip stays in the background as the clipboard's owner.
    ASSERT_TRUE(QProcess::startDetached(
        QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-i", dir + "/clip.png"}));
    spin(300);
    handOver({QStringLiteral("glimra://load/clipboard")});
    EXPECT_TRUE(glimra->saw(QStringLiteral("NOTE: screenshot 37x23"))) << glimra->log.toStdString();

    // Text on the clipboard is no image.
    QProcess text;
    text.start(QStringLiteral("xclip"), {"-selection", "clipboard"});
    ASSERT_TRUE(text.waitForStarted());
    text.write("just words");
    text.closeWriteChannel();
    ASSERT_TRUE(waitFor([&] { return text.state() == QProcess::NotRunning; }, 3000));
    spin(300);
    handOver({QStringLiteral("glimra://load/clipboard")});
    EXPECT_TRUE(glimra->saw(QStringLiteral("Failed to load image from the clipboard")))
        << glimra->log.toStdString();

    QImage file(41, 17, QImage::Format_RGB32);
    file.fill(Qt::darkYellow);
    ASSERT_TRUE(file.save(dir + QStringLiteral("/file.png")));
    handOver({dir + QStringLiteral("/file.png")});
    EXPECT_TRUE(glimra->saw(QStringLiteral("NOTE: screenshot 41x17"))) << glimra->log.toStdString();
}

TEST(CaptureRoad, LargeImagesOpenFromTheClipboardAndFromFileArguments) {
    auto glimra = startGlimra();
    const QString dir = sandbox() + QStringLiteral("/home");
    // Both hold more pixels than Qt's image reader takes by default.
    QImage clip(5800, 5800, QImage::Format_RGB32);
    clip.fill(Qt::darkMagenta);
    ASSERT_TRUE(clip.save(dir + QStringLiteral("/big-clip.png"), "png", 90));
    clip = QImage();
    // xclip goes on serving the clipboard in the background, holding only this process's pipes.
    QProcess owner;
    owner.start(QStringLiteral("xclip"),
                {"-selection", "clipboard", "-t", "image/png", "-i", dir + "/big-clip.png"});
    ASSERT_TRUE(waitFor([&] { return owner.state() == QProcess::NotRunning; }, 5000));
    spin(300);
    handOver({QStringLiteral("glimra://load/clipboard")});
    EXPECT_TRUE(glimra->saw(QStringLiteral("NOTE: screenshot 5800x5800"), 10000))
        << glimra->log.toStdString();

    QImage tall(1920, 20000, QImage::Format_RGB32);
    tall.fill(Qt::darkYellow);
    ASSERT_TRUE(tall.save(dir + QStringLiteral("/tall.png"), "png", 90));
    tall = QImage();
    handOver({dir + QStringLiteral("/tall.png")});
    EXPECT_TRUE(glimra->saw(QStringLiteral("NOTE: screenshot 1920x20000"), 10000))
        << glimra->log.toStdString();
}

// The hint after the first hidden editor must not take the hotkeys or the pointer: the area
// hotkey and its drag work while it shows, and the drag's press closes it.
TEST(CaptureRoad, TheFirstHideHintLeavesTheHotkeysAndThePointerFree) {
    saveWithoutEditor();
    auto glimra = startGlimra();
    handOver({QStringLiteral("glimra://grab/fullscreen?then=copy,save")});
    ASSERT_EQ(savedFiles().size(), 1) << glimra->log.toStdString();
    const auto hintShown = [] {
        return run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Glimra hint$"}) == 0;
    };
    ASSERT_TRUE(waitFor(hintShown, 5000)) << glimra->log.toStdString();
    PictureWindow picture(QRect(300, 200, 400, 300), false);
    picture.show();
    spin(200);
    {
        UserActions user([] { drag({320, 220}, {520, 370}); });
        xdo({"key", "shift+ctrl+2"});
    }
    QStringList files;
    waitFor(
        [&] {
            files = QDir(screenshotFolder()).entryList({QStringLiteral("*.png")}, QDir::Files);
            return files.size() == 2;
        },
        5000);
    ASSERT_EQ(files.size(), 2) << glimra->log.toStdString();
    EXPECT_TRUE(glimra->log.contains(QStringLiteral("NOTE: screenshot 200x150")))
        << glimra->log.toStdString();
    EXPECT_TRUE(waitFor([&] { return !hintShown(); }, 3000));
}

namespace {

// A screen with a block that does not compress well, so that "Auto" weighs a JPEG against a
// PNG of about a megabyte for every capture; the rest is plain, so that the library's text
// recognition of each file stays short.
class BusyScreen : public QWidget {
public:
    explicit BusyScreen(const QRect& geometry)
        : QWidget(nullptr, Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                               Qt::WindowStaysOnTopHint),
          picture(geometry.size(), QImage::Format_RGB32) {
        picture.fill(QColor(236, 236, 240));
        std::mt19937 random(18);
        for (int y = 0; y < 600; ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < 800; ++x)
                row[x] = qRgb((x / 8 + int(random() % 48)) & 255, (y / 4 + int(random() % 48)) & 255,
                              int(random() % 96));
        }
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(geometry);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, picture); }

private:
    QImage picture;
};

} // namespace

// Saves never wait on work queued behind themselves: on two CPUs a burst of captures, each
// weighing a JPEG against its PNG, writes every file, and the app still quits at once.
TEST(CaptureRoad, BurstOfSavesOnTwoCpusWritesEveryFileAndQuits) {
    Settings& s = Settings::shared();
    s.setDefaultFolderURL(screenshotFolder());
    s.setSaveFormat(QStringLiteral("Auto"));
    s.setLibEnabled(true);
    UserDefaults::standard().synchronize();
    BusyScreen busy(QRect(0, 0, 1920, 1080));
    busy.show();
    spin(300);

    Glimra glimra({QStringLiteral("-c"), QStringLiteral("0-1"), Glimra::defaultBinary()}, {},
                  QStringLiteral("taskset"));
    ASSERT_TRUE(glimra.started);
    ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"))) << glimra.log.toStdString();
    constexpr int captures = 20;
    for (int i = 0; i < captures; ++i)
        handOver({QStringLiteral("glimra://grab/fullscreen?then=save")});

    QStringList files;
    const QStringList kinds{QStringLiteral("*.png"), QStringLiteral("*.jpeg")};
    waitFor(
        [&] {
            files = QDir(screenshotFolder()).entryList(kinds, QDir::Files);
            return files.size() >= captures;
        },
        30000);
    ASSERT_EQ(files.size(), captures) << glimra.log.toStdString();
    for (const QString& f : files) {
        const QImage saved(screenshotFolder() + QLatin1Char('/') + f);
        EXPECT_EQ(saved.size(), QSize(1920, 1080)) << f.toStdString();
    }
    EXPECT_FALSE(glimra.log.contains(QStringLiteral("Can't save file"))) << glimra.log.toStdString();

    QElapsedTimer clock;
    clock.start();
    glimra.signal(SIGTERM);
    ASSERT_TRUE(glimra.finished(3000)) << "still running after SIGTERM";
    EXPECT_LT(clock.elapsed(), 3000);
    UserDefaults stored(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                        QStringLiteral("/glimra/defaults.json"));
    int grabs = 0, quits = 0;
    for (const QVariant& e : stored.array(QStringLiteral("GATelemetry")).value_or(QVariantList())) {
        const QString type = e.toMap().value(QStringLiteral("type")).toString();
        grabs += type == QLatin1String("grab:fullscreen");
        quits += type == QLatin1String("quit");
    }
    EXPECT_EQ(grabs, captures);
    EXPECT_EQ(quits, 1);
}

// With GLIMRA_ROAD_TRACE set, a hotkey capture notes its steps on one clock, in road order: the
// save starts only once the after-capture actions are done.
TEST(CaptureRoad, TracedStepsOfAHotkeySaveComeInRoadOrder) {
    saveWithoutEditor();
    const QString trace = sandbox() + QStringLiteral("/road-trace.log");
    qputenv("GLIMRA_ROAD_TRACE", trace.toUtf8());
    auto glimra = startGlimra();
    qunsetenv("GLIMRA_ROAD_TRACE");
    xdo({"key", "shift+ctrl+1"});
    ASSERT_EQ(savedFiles().size(), 1) << glimra->log.toStdString();
    QFile file(trace);
    ASSERT_TRUE(waitFor([&] {
        QFile f(trace);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("linked");
    }));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Threads note their steps side by side: a line can reach the file a moment after a later
    // one of another thread. The order is the clock's.
    std::vector<std::pair<qint64, QString>> steps;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 2) continue;
        bool ok = false;
        const qint64 at = parts[1].toLongLong(&ok);
        EXPECT_TRUE(ok && at > 0) << line.toStdString();
        steps.emplace_back(at, QString::fromLatin1(parts[0]));
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList order;
    for (const auto& [at, step] : steps) {
        // The editor greets a plain launch with its intro and repaints with the new shot: its
        // steps are not part of this road.
        if (step == QLatin1String("show") || step == QLatin1String("mapped") ||
            step == QLatin1String("painted") || step == QLatin1String("flushed"))
            continue;
        if (order.isEmpty() && step != QLatin1String("key")) continue;
        order << step;
    }
    EXPECT_EQ(order,
              QStringList({"key", "grab", "copy", "loaded", "after", "final", "saving", "encode", "linked"}));
}

// The first area capture asks whether to show the preview or the editor. Answered with a click
// on "Show Preview", the preview lands where the drag ended, reaching into the area, as it does
// for every later capture, not where the question was answered.
TEST(CaptureRoad, ThePreviewLandsWhereTheDragEndedAlsoAfterTheFirstQuestion) {
    // A new user otherwise: no choice remembered yet, the editor or preview shown after a capture.
    Settings::shared().setEverHidMainWindow(true);
    EditorProcess app;
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    auto previewWindow = [&]() -> std::optional<EditorProcess::Window> {
        const QStringList ids = windowsTitled(*app.glimra, QStringLiteral("Glimra Preview"));
        for (const EditorProcess::Window& w : app.windows())
            if (ids.contains(QString::number(w.id))) return w;
        return std::nullopt;
    };
    PictureWindow picture(QRect(1150, 60, 760, 400), false);
    picture.show();
    spin(200);
    const struct {
        QPoint from, to;
        bool asks;
    } cases[] = {{{1302, 122}, {1790, 200}, true}, {{1350, 150}, {1640, 330}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asks ? "first capture" : "later capture");
        {
            UserActions user([&] { drag(c.from, c.to); });
            xdo({"key", "shift+ctrl+2"});
        }
        if (c.asks) {
            QString question;
            ASSERT_TRUE(waitFor([&] { return !(question = dialogWindow(*app.glimra)).isEmpty(); }, 8000))
                << app.windowList().toStdString() << app.glimra->log.toStdString();
            std::optional<EditorProcess::Window> box;
            for (const EditorProcess::Window& w : app.windows())
                if (QString::number(w.id) == question) box = w;
            ASSERT_TRUE(box);
            // The button, found where the user sees it.
            const Line* button = nullptr;
            std::vector<Line> lines;
            ASSERT_TRUE(waitFor(
                [&] {
                    const QImage shown = app.grabber.grab(box->client);
                    lines = linesIn(shown, shown.rect());
                    button = lineWith(lines, QStringLiteral("Show Preview"));
                    return button != nullptr;
                },
                8000))
                << joined(lines).toStdString();
            // The line may hold both buttons side by side; "Show Preview" is the second one.
            const QRect on = button->box.translated(box->client.topLeft());
            const bool both = button->text.contains(QStringLiteral("Editor"), Qt::CaseInsensitive);
            const QPoint at(both ? on.right() - on.width() / 4 : on.center().x(), on.center().y());
            click(at);
            ASSERT_TRUE(waitFor([&] { return dialogWindow(*app.glimra).isEmpty(); }, 5000))
                << "clicked at " << at.x() << "," << at.y() << " in " << joined(lines).toStdString();
        }
        std::optional<EditorProcess::Window> preview;
        ASSERT_TRUE(waitFor([&] { return (preview = previewWindow()).has_value(); }, 8000))
            << app.windowList().toStdString() << app.glimra->log.toStdString();
        spin(300); // placed
        preview = previewWindow();
        ASSERT_TRUE(preview);
        const QRect panel = preview->client;
        const QRect area = QRect(c.from, c.to).normalized();
        // Its bottom-right corner at the drag's end, the area's bottom-right corner.
        EXPECT_LE(std::abs(panel.x() + panel.width() - c.to.x()), 2)
            << panel.x() << "," << panel.y() << " " << panel.width() << "x" << panel.height();
        EXPECT_LE(std::abs(panel.y() + panel.height() - c.to.y()), 2)
            << panel.x() << "," << panel.y() << " " << panel.width() << "x" << panel.height();
        EXPECT_TRUE(panel.intersects(area));
        // Closed before the next capture, with the key the panel takes.
        EditorProcess::typeInto(*preview, QStringLiteral("Escape"));
        ASSERT_TRUE(waitFor([&] { return !previewWindow(); }, 5000));
    }
}
