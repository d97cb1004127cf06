// Undo and redo in a running glimra, seen the way the user sees them: objects drawn with the
// mouse and changed with keys, steps walked with Ctrl+Z and Ctrl+Shift+Z, the canvas's
// pixels grabbed from the X server.
#include "capture/X11Fixtures.h"

#include "core/Settings.h"
#include "platform/UserDefaults.h"

#include "support/EditorProcess.h"
#include "support/TestUtil.h"

#include <QImage>
#include <QScopeGuard>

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

// A running glimra showing a plain 600 x 400 picture, and where its image lies on screen.
struct OpenPicture {
    EditorProcess app;
    const QColor colour{205, 215, 230};
    QRect box;
    QPoint origin, away;
    QImage shown;

    // Empty when the picture is shown; else what went wrong.
    std::string open() {
        if (!app.ready()) return "glimra did not start: " + app.glimra->log.toStdString();
        QImage picture(600, 400, QImage::Format_RGB32);
        picture.fill(colour);
        const QString path = sandbox() + QStringLiteral("/picture.png");
        if (!picture.save(path)) return "can't write the picture";
        app.hand(path);
        if (!app.sawTimes(QStringLiteral("NOTE: screenshot 600x400"), 1))
            return "the picture was not opened: " + app.glimra->log.toStdString();
        const bool whole = waitFor([&] {
            if (!app.settle(shown)) return false;
            box = EditorProcess::patchOf(shown, colour);
            // At its full size, or at half for a picture taken at two pixels a point.
            return (box.width() >= 595 && box.height() >= 395) || (box.width() >= 295 && box.height() >= 195);
        });
        if (!whole) return "the image is not shown whole";
        const EditorProcess::Window editor = *app.editor();
        origin = editor.client.topLeft() + box.topLeft();
        const QRect screen = app.grabber.rootRect();
        away = editor.client.right() + 20 < screen.right() ? QPoint(screen.right() - 5, screen.bottom() - 5)
                                                           : QPoint(2, screen.bottom() - 2);
        return {};
    }
    // The image's part of the window, with the pointer outside it (no hover marks).
    QImage canvas() {
        xdo({"mousemove", QString::number(away.x()), QString::number(away.y())});
        return app.settle(shown) ? shown.copy(box) : QImage();
    }
    // Points in per mille of the image's width and height on screen.
    QPoint at(int x, int y) const { return origin + QPoint(box.width() * x / 1000, box.height() * y / 1000); }
    QPoint at(QPoint permille) const { return at(permille.x(), permille.y()); }
};

struct Step {
    const char* name;
    std::function<void()> act;
};

// Takes steps [from, to) and keeps the picture each showed after the ones `seen` holds; with
// none, the picture before them first.
void takeSteps(OpenPicture& p, const std::vector<Step>& steps, std::vector<QImage>& seen,
               std::size_t from = 0, std::size_t to = SIZE_MAX) {
    if (seen.empty()) seen.push_back(p.canvas());
    for (std::size_t i = from; i < std::min(to, steps.size()); ++i) {
        steps[i].act();
        QImage now;
        // The step has shown once the picture changed and holds still.
        EXPECT_TRUE(waitFor([&] { return !(now = p.canvas()).isNull() && now != seen.back(); }))
            << steps[i].name;
        seen.push_back(now);
    }
}

} // namespace

// Each step the user takes shows a picture; walking the history back to the empty image and
// forward again shows every step's picture again, pixel for pixel: nothing of a removed or
// moved object stays behind, nothing restored is missing or out of its stacking order.
TEST(UndoProcess, EveryStepShowsAgainExactlyAsItFirstShowed) {
    OpenPicture p;
    const std::string why = p.open();
    ASSERT_EQ(why, "");
    EditorProcess& app = p.app;
    auto drawWith = [&](const char* tool, QPoint from, QPoint to) {
        return [=, &p] {
            p.app.type(QLatin1String(tool));
            drag(p.at(from), p.at(to));
        };
    };
    auto keys = [&](const char* typed) { return [=, &app] { app.type(QLatin1String(typed)); }; };
    const std::vector<Step> steps{
        {"a rectangle", drawWith("r", {100, 150}, {430, 500})},
        {"a rectangle over it", drawWith("r", {300, 300}, {630, 750})},
        {"an oval over both", drawWith("o", {380, 100}, {720, 570})},
        {"the oval duplicated", keys("ctrl+d")},
        {"the copy moved", keys("Right")},
        {"the copy's line thicker", keys("ctrl+bracketright")},
        {"the copy removed", keys("BackSpace")},
        {"a rectangle apart, far off", drawWith("r", {800, 750}, {950, 950})},
    };
    std::vector<QImage> seen;
    takeSteps(p, steps, seen);
    const int last = int(seen.size()) - 1;
    auto expectShows = [&](int step, const char* how) {
        QImage now;
        const bool same =
            waitFor([&] { return !(now = p.canvas()).isNull() && now == seen[std::size_t(step)]; });
        EXPECT_TRUE(same) << how << " to the step after "
                          << (step ? steps[std::size_t(step - 1)].name : "nothing") << ": "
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

// Pressing an object lifts it over the others, and what is lifted stays lifted in the step:
// whichever way the history is walked to a step (back to it, forward to it, over some other
// step and back), its picture is the one the user had there, the objects' stacking with it.
// A filled rectangle and a highlighter stroke, which multiplies its yellow into what lies
// under it, make each stacking show.
TEST(UndoProcess, EveryStepKeepsItsStackingWhicheverWayItIsReached) {
    Settings::shared().setDefaultColor(QStringLiteral("#3060C0"));
    const auto colourBack = qScopeGuard([] {
        Settings::shared().setDefaultColor(QStringLiteral("#F44723"));
        UserDefaults::standard().synchronize();
    });
    OpenPicture p;
    const std::string why = p.open();
    ASSERT_EQ(why, "");
    EditorProcess& app = p.app;
    auto keys = [&](const char* typed) { return [=, &app] { app.type(QLatin1String(typed)); }; };
    auto drawWith = [&](const char* tool, QPoint from, QPoint to) {
        return [=, &p] {
            // The selection tool first: the tool before stays armed after its object.
            p.app.type(QStringLiteral("v"));
            p.app.type(QLatin1String(tool));
            drag(p.at(from), p.at(to));
        };
    };
    // A press selects and lifts, which is no step of its own; the nudge after it is one.
    auto pressOn = [&](QPoint where) {
        return [=, &p] {
            p.app.type(QStringLiteral("v"));
            click(p.at(where));
            p.app.type(QStringLiteral("Right"));
        };
    };
    auto moveFrom = [&](QPoint from, QPoint to) {
        return [=, &p] {
            p.app.type(QStringLiteral("v"));
            drag(p.at(from), p.at(to));
        };
    };
    // A is the rectangle, B the stroke across it; where B lies off A, and A off B.
    const QPoint bAlone{720, 350}, aAlone{200, 230};
    const std::vector<Step> steps{
        {"rectangle A", drawWith("r", {100, 150}, {450, 550})},
        {"A filled", keys("f")},
        {"stroke B across A",
         [&] {
             drawWith("h", {300, 350}, {780, 350})();
             // The armed tool's tip follows the pointer: left beside the image, it is no part
             // of the picture compared, as it is no part of the history.
             QImage tipOn, tipOff;
             p.app.settle(tipOn);
             const QPoint beside = p.at(500, 1060);
             xdo({"mousemove", QString::number(beside.x()), QString::number(beside.y())});
             EXPECT_TRUE(waitFor([&] {
                 return p.app.settle(tipOff) && tipOff.copy(p.box) != tipOn.copy(p.box);
             })) << "the tip did not follow the pointer";
         }},
        {"A moved, so lifted over B", moveFrom({150, 200}, {200, 250})},
        {"a line apart", drawWith("l", {820, 100}, {950, 300})},
        {"B lifted over A by a press, nudged", pressOn(bAlone)},
        {"A lifted again, nudged", pressOn(aAlone)},
        {"A copied and pasted over all",
         [&] {
             app.type(QStringLiteral("ctrl+c"));
             app.type(QStringLiteral("ctrl+v"));
         }},
        {"B lifted over both, nudged", pressOn(bAlone)},
        {"B deleted", keys("BackSpace")},
    };
    std::vector<QImage> seen;
    int at = 0;
    auto expectShows = [&](const char* how) {
        QImage now;
        const bool same =
            waitFor([&] { return !(now = p.canvas()).isNull() && now == seen[std::size_t(at)]; });
        EXPECT_TRUE(same) << how << " to the step after "
                          << (at ? steps[std::size_t(at - 1)].name : "nothing") << ": "
                          << differing(now, seen[std::size_t(at)]) << " pixels differ";
    };
    auto walk = [&](int by) {
        for (; by < 0; ++by) {
            app.type(QStringLiteral("ctrl+z"));
            --at;
            expectShows("undo");
        }
        for (; by > 0; --by) {
            app.type(QStringLiteral("ctrl+shift+z"));
            ++at;
            expectShows("redo");
        }
    };
    // Up to the line: back over the line and the move, and forward over the move again; the
    // moved rectangle comes back on top of the stroke.
    takeSteps(p, steps, seen, 0, 5);
    at = 5;
    walk(-2);
    walk(+2);
    takeSteps(p, steps, seen, 5);
    for (std::size_t i = 1; i < seen.size(); ++i)
        ASSERT_NE(seen[i], seen[i - 1]) << steps[i - 1].name << " showed nothing new";
    at = int(seen.size()) - 1;
    // Zigzags that reach each step from kept and from rebuilt objects, then every step both ways.
    walk(-3);
    walk(+2);
    walk(-5);
    walk(+4);
    walk(-6);
    walk(+2);
    walk(-at);
    walk(int(seen.size()) - 1);
}
