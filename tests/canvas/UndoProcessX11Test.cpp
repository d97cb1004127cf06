// Undo and redo in a running glimra, seen the way the user sees them: objects drawn with the
// mouse and changed with keys, steps walked with Ctrl+Z and Ctrl+Shift+Z, the canvas's
// pixels grabbed from the X server.
#include "capture/X11Fixtures.h"

#include "support/EditorProcess.h"
#include "support/TestUtil.h"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>

using namespace glimra;
using namespace glimra::test;

namespace {

int differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

} // namespace

// Each step the user takes shows a picture; walking the history back to the empty image and
// forward again shows every step's picture again, pixel for pixel: nothing of a removed or
// moved object stays behind, nothing restored is missing or out of its stacking order.
TEST(UndoProcess, EveryStepShowsAgainExactlyAsItFirstShowed) {
    EditorProcess app;
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    const QColor colour(205, 215, 230);
    QImage picture(600, 400, QImage::Format_RGB32);
    picture.fill(colour);
    const QString path = sandbox() + QStringLiteral("/picture.png");
    ASSERT_TRUE(picture.save(path));
    app.hand(path);
    ASSERT_TRUE(app.sawTimes(QStringLiteral("NOTE: screenshot 600x400"), 1)) << app.glimra->log.toStdString();
    QImage shown;
    QRect box;
    ASSERT_TRUE(waitFor([&] {
        if (!app.settle(shown)) return false;
        box = EditorProcess::patchOf(shown, colour);
        // At its full size, or at half for a picture taken at two pixels a point.
        return (box.width() >= 595 && box.height() >= 395) || (box.width() >= 295 && box.height() >= 195);
    })) << "the image is not shown whole";
    const EditorProcess::Window editor = *app.editor();
    const QPoint origin = editor.client.topLeft() + box.topLeft();
    const QRect screen = app.grabber.rootRect();
    const QPoint away = editor.client.right() + 20 < screen.right()
                            ? QPoint(screen.right() - 5, screen.bottom() - 5)
                            : QPoint(2, screen.bottom() - 2);
    // The image's part of the window, with the pointer outside it (no hover marks).
    auto canvas = [&] {
        xdo({"mousemove", QString::number(away.x()), QString::number(away.y())});
        return app.settle(shown) ? shown.copy(box) : QImage();
    };
    // Points in per mille of the image's width and height on screen.
    auto at = [&](int x, int y) { return origin + QPoint(box.width() * x / 1000, box.height() * y / 1000); };
    auto drawWith = [&](const char* tool, QPoint from, QPoint to) {
        return [=, &app] {
            app.type(QLatin1String(tool));
            drag(at(from.x(), from.y()), at(to.x(), to.y()));
        };
    };
    auto keys = [&](const char* typed) { return [=, &app] { app.type(QLatin1String(typed)); }; };
    const struct {
        const char* name;
        std::function<void()> act;
    } steps[] = {
        {"a rectangle", drawWith("r", {100, 150}, {430, 500})},
        {"a rectangle over it", drawWith("r", {300, 300}, {630, 750})},
        {"an oval over both", drawWith("o", {380, 100}, {720, 570})},
        {"the oval duplicated", keys("ctrl+d")},
        {"the copy moved", keys("Right")},
        {"the copy's line thicker", keys("ctrl+bracketright")},
        {"the copy removed", keys("BackSpace")},
        {"a rectangle apart, far off", drawWith("r", {800, 750}, {950, 950})},
    };
    std::vector<QImage> seen{canvas()};
    ASSERT_FALSE(seen.front().isNull());
    for (const auto& s : steps) {
        s.act();
        QImage now;
        // The step has shown once the picture changed and holds still.
        EXPECT_TRUE(waitFor([&] { return !(now = canvas()).isNull() && now != seen.back(); })) << s.name;
        seen.push_back(now);
    }
    const int last = int(seen.size()) - 1;
    auto expectShows = [&](int step, const char* how) {
        QImage now;
        const bool same =
            waitFor([&] { return !(now = canvas()).isNull() && now == seen[std::size_t(step)]; });
        EXPECT_TRUE(same) << how << " to the step after " << (step ? steps[step - 1].name : "nothing") << ": "
                          << differing(now, seen[std::size_t(step)]) << " pixels differ";
    };
    for (int k = last - 1; k >= 0; --k) {
        app.type(QStringLiteral("ctrl+z"));
        expectShows(k, "undo");
    }
    for (int k = 1; k <= last; ++k) {
        app.type(QStringLiteral("ctrl+shift+z"));
        expectShows(k, "redo");
    }
    // Back and forth over one step, as a user weighing it does.
    for (int i = 0; i < 3; ++i) {
        app.type(QStringLiteral("ctrl+z"));
        expectShows(last - 1, "undo again");
        app.type(QStringLiteral("ctrl+shift+z"));
        expectShows(last, "redo again");
    }
}
