// The editor window's title bar in a running glimra, driven through XTest and read from the
// window's pixels: the logo and its game.
#include "capture/X11Fixtures.h"

#include "support/EditorProcess.h"
#include "support/TestUtil.h"

#include <QImage>

#include <gtest/gtest.h>

#include <set>
#include <utility>

using namespace glimra;
using namespace glimra::test;

namespace {

// The logo's dark body and the game's lit cells.
const QColor logoBody(0x2B, 0x2F, 0x3A);
const QColor litCell = QColor::fromRgbF(0.95f, 0.25f, 0.12f);

// Where the logo shows in the window's top rows; empty when it does not.
QRect logoIn(const QImage& window) {
    const QRect body = EditorProcess::patchOf(window.copy(0, 0, window.width(), 60), logoBody, 8);
    return body.width() >= 15 && body.height() >= 12 ? body : QRect();
}

// The centres of the lit cells of the game near `around` (a cell is 3 pixels wide: its centre
// pixel and its four neighbours are lit), in window pixels.
std::set<std::pair<int, int>> litCells(const QImage& window, const QRect& around) {
    std::set<std::pair<int, int>> cells;
    const QRect area = around.adjusted(-50, -20, 50, 20).intersected(window.rect().adjusted(1, 1, -1, -1));
    auto lit = [&](int x, int y) { return EditorProcess::near(window.pixelColor(x, y), litCell, 12); };
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (lit(x, y) && lit(x - 1, y) && lit(x + 1, y) && lit(x, y - 1) && lit(x, y + 1))
                cells.insert({x, y});
    return cells;
}

// Three lit cells stacked in one column while the snake runs (the score drawn at its end has
// many more): the snake has turned up or down, which it does only when the arrow keys reach
// it (a bait is a single cell).
bool verticalRun(const std::set<std::pair<int, int>>& cells) {
    if (cells.size() > 8) return false;
    for (const auto& [x, y] : cells)
        if (cells.count({x, y + 4}) && cells.count({x, y + 8})) return true;
    return false;
}

int offColour(const QImage& shown, const QRect& box, QColor colour) {
    int n = 0;
    for (int y = box.top() + 3; y <= box.bottom() - 3; ++y)
        for (int x = box.left() + 3; x <= box.right() - 3; ++x)
            n += !EditorProcess::near(shown.pixelColor(x, y), colour);
    return n;
}

} // namespace

// Ctrl+click on the logo's strip starts the game; from then on the keys typed into the window
// steer the snake, and a tool letter arms nothing on the canvas.
TEST(MainWindowControllerProcess, WhileTheLogoGameRunsTheKeysGoToIt) {
    EditorProcess app;
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    const QColor colour(60, 140, 210);
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(colour);
    const QString path = sandbox() + QStringLiteral("/picture.png");
    ASSERT_TRUE(picture.save(path));
    app.hand(path);
    ASSERT_TRUE(app.sawTimes(QStringLiteral("NOTE: screenshot 400x300"), 1)) << app.glimra->log.toStdString();
    QImage shown;
    QRect logo, box;
    // Wide enough for the logo.
    ASSERT_TRUE(waitFor([&] { return app.editor().has_value(); }));
    xdo({"windowsize", "--sync", QString::number(app.editor()->id), "1000", "600"});
    ASSERT_TRUE(waitFor([&] {
        if (!app.settle(shown)) return false;
        logo = logoIn(shown);
        box = EditorProcess::patchOf(shown, colour);
        return !logo.isEmpty() && box.width() >= 395;
    })) << "no logo in the title bar";
    const EditorProcess::Window editor = *app.editor();

    // The strip lies 24 to 34 points into the logo's view, which centres the icon.
    const QPoint strip = editor.client.topLeft() + logo.center() - QPoint(7, 0);
    xdo({"windowactivate", "--sync", QString::number(editor.id)});
    xdo({"mousemove", QString::number(strip.x()), QString::number(strip.y())});
    xdo({"keydown", "ctrl"});
    xdo({"click", "1"});
    xdo({"keyup", "ctrl"});
    ASSERT_TRUE(waitFor([&] { return litCells(app.grabEditor(), logo).size() >= 4; }, 10000))
        << "the game did not start";
    xdo({"key", "Up"});
    xdo({"key", "o"});
    bool turned = false;
    waitFor([&] { return turned = verticalRun(litCells(app.grabEditor(), logo)); }, 3000);
    EXPECT_TRUE(turned) << "the snake never went up";

    // The snake meets the top wall; the logo comes back after the score.
    ASSERT_TRUE(waitFor([&] { return !logoIn(app.grabEditor()).isEmpty(); }, 8000));
    // The crop tool is still the canvas's tool: a drag makes a selection, dimming the rest.
    const QPoint origin = editor.client.topLeft() + box.topLeft();
    drag(origin + QPoint(120, 90), origin + QPoint(280, 210));
    EXPECT_TRUE(waitFor([&] { return app.settle(shown) && offColour(shown, box, colour) > 50000; }))
        << "the drag did not select: a key of the game armed a tool";
}

// Below 920 points of width the title bar has no room for the logo; from 920 on it shows.
TEST(MainWindowControllerProcess, TheLogoHidesInAnEditorNarrowerThan920Points) {
    EditorProcess app;
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    QImage picture(700, 400, QImage::Format_RGB32);
    picture.fill(QColor(200, 200, 60));
    const QString path = sandbox() + QStringLiteral("/picture.png");
    ASSERT_TRUE(picture.save(path));
    app.hand(path);
    ASSERT_TRUE(app.sawTimes(QStringLiteral("NOTE: screenshot 700x400"), 1)) << app.glimra->log.toStdString();
    QImage shown;
    ASSERT_TRUE(waitFor([&] { return app.settle(shown); }));
    const struct {
        int width;
        bool logo;
    } cases[] = {{1000, true}, {919, false}, {920, true}, {900, false}, {1100, true}};
    for (const auto& c : cases) {
        const EditorProcess::Window editor = *app.editor();
        xdo({"windowsize", "--sync", QString::number(editor.id), QString::number(c.width),
             QString::number(editor.client.height())});
        EXPECT_TRUE(waitFor([&] {
            const std::optional<EditorProcess::Window> now = app.editor();
            return now && now->client.width() == c.width && app.settle(shown) &&
                   logoIn(shown).isEmpty() != c.logo;
        })) << c.width
            << " points wide: the logo is " << (c.logo ? "missing" : "still shown");
    }
}
