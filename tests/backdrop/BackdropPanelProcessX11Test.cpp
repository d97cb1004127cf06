// The backdrop panel of a running glimra as a user meets it: keys and clicks through XTest,
// the editor's pixels from the X server, its texts read back by the real recogniser.
#include "capture/X11Fixtures.h"

#include "support/EditorProcess.h"
#include "support/ProcessWindows.h"
#include "support/ScreenText.h"
#include "support/TestUtil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <unistd.h>

using namespace glimra;
using namespace glimra::test;

namespace {

const QColor shotColour(60, 140, 210);

QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A running glimra with one shot in its editor.
class BackdropPanelProcess : public ::testing::Test {
protected:
    std::unique_ptr<EditorProcess> app;
    EditorProcess::Window editor;
    QImage shown;

    // A new glimra showing a shot of `size`.
    void open(QSize size) {
        app.reset();
        app = std::make_unique<EditorProcess>();
        ASSERT_TRUE(app->ready()) << app->glimra->log.toStdString();
        const QString path = sandbox() + QStringLiteral("/shot.png");
        ASSERT_TRUE(solid(size, shotColour).save(path));
        app->hand(path);
        const QString note = QStringLiteral("NOTE: screenshot %1x%2").arg(size.width()).arg(size.height());
        ASSERT_TRUE(app->sawTimes(note, 1)) << app->glimra->log.toStdString();
        ASSERT_TRUE(waitFor([&] {
            return settle() && EditorProcess::patchOf(shown, shotColour).width() > size.width() / 4;
        })) << "the shot is not shown";
    }
    bool settle() {
        const std::optional<EditorProcess::Window> w = app->editor();
        if (!w) return false;
        editor = *w;
        return app->settle(shown);
    }
    // The same frame and window geometry a while apart. The panel fades in while the window
    // grows for it, and on a loaded machine two quick grabs can fall between two frames of that:
    // what is clicked is found once both have come to rest.
    bool steady() {
        if (!settle()) return false;
        const QImage first = shown;
        const QRect where = editor.client;
        spin(400);
        return settle() && shown == first && editor.client == where;
    }
    QPoint onScreen(QPoint inEditor) const { return editor.client.topLeft() + inEditor; }

    // What the panel's room shows: 280 pixels wide, 20 from the editor's right, below its title
    // bar (the backdrop round the shot beside it would only confuse the recogniser).
    std::vector<Line> panelLines() const {
        return linesIn(shown, QRect(shown.width() - 300, 64, 280, shown.height() - 64));
    }
    // Every control of the backdrop panel shows: the tabs at its top, the sliders, the aspect
    // row and the last row, Remove and OK (the recogniser does not read OK reliably).
    bool panelShowsAll(std::vector<Line>& lines) {
        if (!steady()) return false;
        lines = panelLines();
        for (const char* word : {"Solid", "Gradient", "Padding", "Blur", "Autocrop", "Remove"})
            if (!lineWith(lines, QLatin1String(word))) return false;
        return true;
    }
    bool panelUp() {
        if (!steady()) return false;
        const std::vector<Line> lines = panelLines();
        return lineWith(lines, QStringLiteral("Padding")) || lineWith(lines, QStringLiteral("Autocrop"));
    }
    // The size and zoom boxes of the title bar, in the editor. The colour box takes the colour
    // under the pointer; the other two are the framed boxes left of it, found from their
    // borders along one row.
    void findInfoBoxes(QRect (&boxes)[2]) {
        const QRect shot = EditorProcess::patchOf(shown, shotColour);
        xdo({"mousemove", QString::number(onScreen(shot.center()).x()),
             QString::number(onScreen(shot.center()).y())});
        QRect colourBox;
        ASSERT_TRUE(waitFor([&] {
            colourBox =
                settle() ? EditorProcess::patchOf(shown.copy(0, 0, shown.width(), 70), shotColour) : QRect();
            return colourBox.width() > 40 && colourBox.height() > 10;
        })) << "the colour box does not show the shot's colour";
        std::vector<int> edges;
        const int row = colourBox.top() + 1;
        const QColor ground = shown.pixelColor(colourBox.left() - 2, row);
        for (int x = colourBox.left() - 2; x > 0 && edges.size() < 4; --x)
            if (std::abs(shown.pixelColor(x, row).lightness() - ground.lightness()) > 30) edges.push_back(x);
        ASSERT_EQ(edges.size(), 4u) << "the size and zoom boxes' borders are not found";
        for (int i = 0; i < 2; ++i)
            boxes[i] =
                QRect(QPoint(edges[2 * i + 1], colourBox.top()), QPoint(edges[2 * i], colourBox.bottom()));
    }
    // Clicks the panel's tab `index` (Solid, Gradient, Image), found from their line of text.
    void clickTab(int index) {
        const std::vector<Line> lines = panelLines();
        const Line* tabs = lineWith(lines, QStringLiteral("Gradient"));
        ASSERT_NE(tabs, nullptr) << "no tabs in " << joined(lines).toStdString();
        // The three tabs share the panel's width inside its margins (14 each side).
        const int left = shown.width() - 300 + 14, width = 280 - 28;
        click(onScreen(QPoint(left + width * (2 * index + 1) / 6, tabs->box.center().y())));
    }
    // Clicks OK, the right end of the panel's last row.
    void clickOk() {
        const std::vector<Line> lines = panelLines();
        const Line* row = lineWith(lines, QStringLiteral("Remove"));
        ASSERT_NE(row, nullptr) << "no last row in " << joined(lines).toStdString();
        click(onScreen(QPoint(row->box.right() - 6, row->box.center().y())));
    }
};

} // namespace

// A click on an info box first puts the backdrop panel away: the box's own panel opens in the
// same corner and would be hidden under it.
TEST_F(BackdropPanelProcess, AnInfoBoxClickFirstPutsTheBackdropPanelAway) {
    const struct {
        const char* name;
        int box;           // counted leftwards from the colour box: 0 size, 1 zoom
        const char* shows; // a text of the panel the box opens (the zoom's percentages)
    } cases[] = {{"zoom", 1, "%"}, {"size", 0, "Width"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open(QSize(900, 500)));
        app->type(QStringLiteral("k"));
        ASSERT_TRUE(waitFor([&] { return panelUp(); }, 8000)) << "K shows no backdrop panel";
        QRect boxes[2];
        ASSERT_NO_FATAL_FAILURE(findInfoBoxes(boxes));
        const QPoint boxAt = boxes[c.box].center();

        click(onScreen(boxAt));
        std::vector<Line> lines;
        EXPECT_TRUE(waitFor(
            [&] {
                if (!settle()) return false;
                lines = panelLines();
                return joined(lines).contains(QLatin1String(c.shows)) &&
                       !lineWith(lines, QStringLiteral("Padding")) &&
                       !lineWith(lines, QStringLiteral("Autocrop"));
            },
            8000))
            << "the corner shows: " << joined(lines).toStdString();
    }
}

// The backdrop panel is as tall as what it holds, whenever it comes up or its tab changes, and
// the editor grows for it: every control shows, none has to be scrolled to.
TEST_F(BackdropPanelProcess, ThePanelShowsAllItsControlsWithoutScrolling) {
    const struct {
        const char* name;
        QSize shot;
        std::vector<int> tabs; // clicked in turn, the panel put away with OK and K again between
    } cases[] = {
        {"a small shot, first K", {900, 400}, {}},
        {"the image tab, then gradients", {1200, 700}, {2, 1}},
        {"gradients, then solids", {900, 400}, {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open(c.shot));
        app->type(QStringLiteral("k"));
        ASSERT_TRUE(waitFor([&] { return panelUp(); }, 8000)) << "K shows no backdrop panel";
        std::vector<Line> lines;
        EXPECT_TRUE(waitFor([&] { return panelShowsAll(lines); }, 8000))
            << "first K, editor " << editor.client.width() << "x" << editor.client.height()
            << ", the panel shows: " << joined(lines).toStdString();
        for (size_t i = 0; i < c.tabs.size(); ++i) {
            if (i > 0) {
                ASSERT_NO_FATAL_FAILURE(clickOk());
                ASSERT_TRUE(waitFor([&] { return settle() && !panelUp(); }, 8000))
                    << "OK leaves the panel up";
                app->type(QStringLiteral("k"));
                ASSERT_TRUE(waitFor([&] { return panelUp(); }, 8000)) << "K again shows no panel";
            }
            ASSERT_NO_FATAL_FAILURE(clickTab(c.tabs[i]));
            EXPECT_TRUE(waitFor([&] { return panelShowsAll(lines); }, 8000))
                << "tab " << c.tabs[i] << ", editor " << editor.client.width() << "x"
                << editor.client.height() << ", the panel shows: " << joined(lines).toStdString();
        }
    }
}

namespace {

// The box of the colourful pixels (the shot and the backdrop round it, not the grey
// checkerboard of the bare canvas) in `area` of `shown`.
QRect colourfulBox(const QImage& shown, const QRect& area) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

} // namespace

// An aspect grows the canvas as the padding does, and the view fits the grown canvas in beside
// the panel at once, as it does for the padding.
TEST_F(BackdropPanelProcess, AnAspectFitsTheGrownCanvasIntoView) {
    const struct {
        const char* name;
        int downs; // Down presses in the aspect menu
        double ratio;
    } cases[] = {{"1:1", 5, 1.0}, {"9:16", 8, 9.0 / 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case left the pointer on the pull-down: its tooltip would cover the row.
        xdo({"mousemove", "1910", "5"});
        ASSERT_NO_FATAL_FAILURE(open(QSize(900, 400)));
        app->type(QStringLiteral("k"));
        std::vector<Line> lines;
        ASSERT_TRUE(waitFor([&] { return panelShowsAll(lines); }, 8000)) << joined(lines).toStdString();
        // The aspect pull-down is the first framed button of its row: its borders along a row
        // just inside the buttons' tops.
        const Line* row = lineWith(lines, QStringLiteral("Aspect"));
        ASSERT_NE(row, nullptr);
        const int y = row->box.top() + 2;
        std::vector<int> edges;
        for (int x = row->box.left() + 1; x < shown.width() - 20 && edges.size() < 2; ++x)
            if (std::abs(shown.pixelColor(x, y).lightness() - shown.pixelColor(x - 1, y).lightness()) > 25 &&
                (edges.empty() || x - edges.back() > 3))
                edges.push_back(x);
        ASSERT_EQ(edges.size(), 2u) << "the aspect pull-down is not found";
        // The keys go to the menu only once it is up: on a loaded machine that can take a while.
        const QStringList before = visibleWindowsOf(*app->glimra);
        click(onScreen(QPoint((edges[0] + edges[1]) / 2, row->box.center().y())));
        ASSERT_TRUE(waitFor(
            [&] {
                const QStringList now = visibleWindowsOf(*app->glimra);
                return std::any_of(now.begin(), now.end(),
                                   [&](const QString& id) { return !before.contains(id); });
            },
            8000))
            << "the aspect menu does not open";
        spin(100);
        for (int i = 0; i < c.downs; ++i)
            xdo({"key", "Down"});
        xdo({"key", "Return"});

        // The canvas keeps the ratio asked for, and all of it shows in the room left of the
        // panel, filling it one way.
        const QRect room(0, 64, shown.width() - 300, shown.height() - 64);
        QRect canvas;
        EXPECT_TRUE(waitFor(
            [&] {
                if (!settle()) return false;
                canvas = colourfulBox(shown, room);
                return canvas.top() > room.top() + 2 && canvas.bottom() < room.bottom() - 2 &&
                       canvas.left() > room.left() + 2 && canvas.right() < room.right() - 2 &&
                       std::abs(double(canvas.width()) / canvas.height() - c.ratio) < 0.05 &&
                       (canvas.width() > room.width() * 0.8 || canvas.height() > room.height() * 0.8);
            },
            8000))
            << "canvas shown at " << canvas.x() << "," << canvas.y() << " " << canvas.width() << "x"
            << canvas.height() << " in a room of " << room.width() << "x" << room.height();
    }
}

// Remove takes the backdrop away and the title bar shows the plain shot's size at once, with
// the pointer still on the button.
TEST_F(BackdropPanelProcess, RemoveShowsTheShotsOwnSizeAtOnce) {
    ASSERT_NO_FATAL_FAILURE(open(QSize(900, 400)));
    app->type(QStringLiteral("k"));
    std::vector<Line> lines;
    ASSERT_TRUE(waitFor([&] { return panelShowsAll(lines); }, 8000)) << joined(lines).toStdString();
    QRect boxes[2];
    ASSERT_NO_FATAL_FAILURE(findInfoBoxes(boxes));
    auto titleSize = [&] {
        QString text = joined(linesIn(shown, boxes[0]));
        return text.replace(QStringLiteral(" "), QString())
            .replace(QStringLiteral("\u00D7"), QStringLiteral("x"));
    };
    ASSERT_FALSE(titleSize().contains(QLatin1String("900x400"))) << titleSize().toStdString();
    const Line* row = lineWith(lines, QStringLiteral("Remove"));
    ASSERT_NE(row, nullptr);
    click(onScreen(QPoint(row->box.left() + 15, row->box.center().y())));
    QString shownSize;
    EXPECT_TRUE(waitFor(
        [&] {
            if (!settle()) return false;
            shownSize = titleSize();
            return shownSize.contains(QLatin1String("900x400pt"));
        },
        8000))
        << "the title bar shows " << shownSize.toStdString();
}

namespace {

// The processor time a process has used so far, user and system, in clock ticks.
long long cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QString text = QString::fromLatin1(stat.readAll());
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QStringList fields = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

} // namespace

// With the panel up and nothing happening, the editor rests: laying the panel out must not
// ask for another layout, round and round.
TEST_F(BackdropPanelProcess, AnOpenPanelLeavesTheProcessorIdle) {
    ASSERT_NO_FATAL_FAILURE(open(QSize(900, 400)));
    app->type(QStringLiteral("k"));
    std::vector<Line> lines;
    ASSERT_TRUE(waitFor([&] { return panelShowsAll(lines); }, 8000)) << joined(lines).toStdString();
    const qint64 pid = app->glimra->process.processId();
    spin(500);
    const long long before = cpuTicks(pid);
    QElapsedTimer clock;
    clock.start();
    spin(2000);
    const long long used = cpuTicks(pid) - before;
    ASSERT_GE(before, 0);
    // Far less than half of one processor over the wait: a loop takes all of it.
    const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
    EXPECT_LT(used / ticksPerSecond, clock.elapsed() / 1000.0 / 2)
        << used << " ticks in " << clock.elapsed() << " ms";
}
