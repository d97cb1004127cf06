// The editor of a running glimra as a user meets it, checked from outside: images handed to
// it, keys and drags through XTest, the window's pixels on the X server.
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "platform/GlobalHotkeys.h"
#include "platform/UserDefaults.h"

#include "support/EditorProcess.h"
#include "support/ScreenText.h"
#include "support/TestUtil.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace glimra;
using namespace glimra::test;

namespace {

QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Pixels inside `box` (inset by `inset`) that are not `colour`.
int offColour(const QImage& shown, const QRect& box, QColor colour, int inset = 3) {
    int n = 0;
    const QRect inside = box.adjusted(inset, inset, -inset, -inset);
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            n += !EditorProcess::near(shown.pixelColor(x, y), colour);
    return n;
}

} // namespace

// A new image arrives while a selection is drawn and the pointer is elsewhere: the new image
// shows alone, without the old selection's dimming, outline or labels.
TEST(ViewControllerProcess, ANewImageFromTheClipboardShowsWithoutTheOldSelection) {
    EditorProcess app;
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    const QColor first(60, 140, 210), second(230, 130, 40);
    const QString path = sandbox() + QStringLiteral("/first.png");
    ASSERT_TRUE(solid(QSize(500, 300), first).save(path));
    app.hand(path);
    ASSERT_TRUE(app.sawTimes(QStringLiteral("NOTE: screenshot 500x300"), 1)) << app.glimra->log.toStdString();
    QImage shown;
    QRect box;
    ASSERT_TRUE(waitFor([&] {
        if (!app.settle(shown)) return false;
        box = EditorProcess::patchOf(shown, first);
        return box.width() >= 495 && box.height() >= 295;
    })) << "the first image is not shown whole";
    const EditorProcess::Window editor = *app.editor();

    // A selection over the middle: everything around it dims.
    const QPoint origin = editor.client.topLeft() + box.topLeft();
    app.type(QStringLiteral("v"));
    drag(origin + QPoint(150, 90), origin + QPoint(330, 220));
    ASSERT_TRUE(waitFor([&] { return app.settle(shown) && offColour(shown, box, first) > 10000; }))
        << "no dimming around the selection";

    // The pointer leaves the window; the new image comes from the clipboard by URL.
    const QRect screen = app.grabber.rootRect();
    const QPoint away = editor.client.right() + 20 < screen.right()
                            ? QPoint(screen.right() - 5, screen.bottom() - 5)
                            : QPoint(2, screen.bottom() - 2);
    ASSERT_FALSE(editor.client.contains(away));
    xdo({"mousemove", QString::number(away.x()), QString::number(away.y())});
    auto* mime = new QMimeData;
    mime->setImageData(solid(QSize(500, 300), second));
    QGuiApplication::clipboard()->setMimeData(mime);
    spin(100);
    app.hand(QStringLiteral("glimra://load/clipboard"));
    ASSERT_TRUE(app.sawTimes(QStringLiteral("NOTE: screenshot 500x300"), 2)) << app.glimra->log.toStdString();

    // Once the window shows the new image (same size, same place), all of it is plain: no
    // shade, outline or label.
    ASSERT_TRUE(waitFor([&] {
        return app.settle(shown) && EditorProcess::near(shown.pixelColor(box.center()), second);
    })) << "the new image is not shown";
    EXPECT_EQ(offColour(shown, box, second), 0) << "the old selection is still drawn over the new image";
}

// The welcome names the area and full-screen hotkeys as they are set: a shortcut the user chose
// earlier at the start, and one recorded in Settings while the welcome shows.
TEST(ViewControllerProcess, TheWelcomeNamesTheCaptureHotkeysAsTheyAreSet) {
    Settings::shared().setEverVisitedHotkeys(false);
    Settings::shared().setShowIntro(1);
    // Alt+Shift+5 for an area; the full screen keeps its default.
    UserDefaults::standard().setObject(
        GlobalHotkeys::storageKey(QStringLiteral("area")),
        QVariantMap{{QStringLiteral("keyCode"), 23},
                    {QStringLiteral("modifiers"), GlobalHotkeys::optionFlag | GlobalHotkeys::shiftFlag}});
    EditorProcess app(false);
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    std::vector<Line> lines;
    auto welcomeSays = [&](const QStringList& words) {
        return waitFor(
            [&] {
                QImage shown;
                if (!app.settle(shown, 2000)) return false;
                lines = linesIn(shown, shown.rect());
                for (const QString& w : words)
                    if (!joined(lines).contains(w)) return false;
                return true;
            },
            10000);
    };
    ASSERT_TRUE(welcomeSays({QStringLiteral("Alt+Shift+5"), QStringLiteral("Shift+Ctrl+1")}))
        << joined(lines).toStdString();
    EXPECT_FALSE(joined(lines).contains(QStringLiteral("Shift+Ctrl+2"))) << joined(lines).toStdString();

    // Set up hotkeys, as the welcome offers: a new full-screen shortcut, recorded by keys.
    const EditorProcess::Window editor = *app.editor();
    const Line* setup = lineWith(lines, QStringLiteral("Set up hotkeys"));
    ASSERT_NE(setup, nullptr) << joined(lines).toStdString();
    click(editor.client.topLeft() + setup->box.center());
    std::optional<EditorProcess::Window> settings;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const EditorProcess::Window& w : app.windows())
                if (w.id != editor.id && w.client.width() >= 300) settings = w;
            return settings.has_value();
        },
        8000))
        << app.windowList().toStdString();
    std::vector<Line> pane;
    const Line* row = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage shown = app.grabber.grab(settings->client);
            pane = linesIn(shown, shown.rect());
            // The recorder field shows the keys it holds; its title may be read with it.
            row = lineWith(pane, QStringLiteral("Ctrl+1"));
            return row != nullptr;
        },
        8000))
        << joined(pane).toStdString();
    click(settings->client.topLeft() + row->box.center());
    spin(400);
    xdo({"key", "alt+shift+6"});
    spin(400);
    // Back to the editor, where the welcome shows the new keys.
    xdo({"windowactivate", "--sync", QString::number(editor.id)});
    ASSERT_TRUE(welcomeSays({QStringLiteral("Alt+Shift+5"), QStringLiteral("Alt+Shift+6")}))
        << joined(lines).toStdString() << app.glimra->log.toStdString();
    EXPECT_FALSE(joined(lines).contains(QStringLiteral("Shift+Ctrl+1"))) << joined(lines).toStdString();
}
