// The backdrop panel of a running glimra as a user meets it: keys and clicks through XTest,
// the editor's pixels from the X server, its texts read back by the real recogniser.
#include "capture/X11Fixtures.h"

#include "core/Settings.h"

#include "support/EditorProcess.h"
#include "support/ProcessWindows.h"
#include "support/ScreenText.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>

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

namespace {

// The clipboard as another client reads it; empty when it holds no such target.
QByteArray clipboard(const QString& target) {
    QByteArray out;
    run(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", target, "-o"}, &out, 5000);
    return out;
}

// Puts a text on the clipboard, owned by xclip, so the next copy shows as a change.
void clearClipboard() {
    QProcess owner;
    owner.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-i"});
    owner.write("marker");
    owner.closeWriteChannel();
    waitFor([&] { return owner.state() == QProcess::NotRunning; }, 5000);
    waitFor([] { return !clipboard(QStringLiteral("TARGETS")).contains("image/png"); }, 5000);
}

int differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

} // namespace

// Copying or saving a mesh backdrop again and again gives the same image each time, and the
// canvas on screen stays as it was: an export must not feed on the last one's softened picture.
TEST_F(BackdropPanelProcess, EveryExportOfAnUnchangedMeshIsTheSame) {
    const QString folder = sandbox() + QStringLiteral("/Screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    Settings::shared().setDefaultFolderURL(folder);
    // The hint about the hidden editor would stand in for the editor window.
    Settings::shared().setEverHidMainWindow(true);
    // From the clipboard, as a capture would come: Ctrl+S of an opened file asks where to save.
    const QString path = sandbox() + QStringLiteral("/shot.png");
    ASSERT_TRUE(solid(QSize(900, 500), shotColour).save(path));
    app = std::make_unique<EditorProcess>();
    ASSERT_TRUE(app->ready()) << app->glimra->log.toStdString();
    QProcess owner;
    owner.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-i", path});
    ASSERT_TRUE(waitFor([&] { return owner.state() == QProcess::NotRunning; }, 5000));
    app->hand(QStringLiteral("glimra://load/clipboard"));
    ASSERT_TRUE(app->sawTimes(QStringLiteral("NOTE: screenshot 900x500"), 1))
        << app->glimra->log.toStdString();
    ASSERT_TRUE(waitFor([&] {
        return settle() && EditorProcess::patchOf(shown, shotColour).width() > 900 / 4;
    })) << "the shot is not shown";
    app->type(QStringLiteral("k"));
    std::vector<Line> lines;
    ASSERT_TRUE(waitFor([&] { return panelShowsAll(lines); }, 8000)) << joined(lines).toStdString();
    ASSERT_NO_FATAL_FAILURE(clickOk());
    ASSERT_TRUE(waitFor([&] { return settle() && !panelUp(); }, 8000)) << "OK leaves the panel up";
    // The pointer off the window, so nothing under it changes the picture.
    const QRect screen = app->grabber.rootRect();
    const QPoint away = editor.client.right() + 20 < screen.right()
                            ? QPoint(screen.right() - 5, screen.bottom() - 5)
                            : QPoint(2, screen.bottom() - 2);
    xdo({"mousemove", QString::number(away.x()), QString::number(away.y())});
    ASSERT_TRUE(settle());
    // The backdrop round the shot: the canvas part of the window, below the title bar.
    const QRect canvas = colourfulBox(shown, QRect(0, 64, shown.width(), shown.height() - 64));
    ASSERT_GT(canvas.width(), 900 / 2) << "no backdrop shown";
    const QImage before = shown.copy(canvas);

    // An export puts the editor away; the next one starts from the editor shown again. The
    // saved notice stays on screen meanwhile: the editor is the window of the editor's size.
    auto editorUp = [&] {
        const std::optional<EditorProcess::Window> w = app->editor();
        return w && w->client.width() >= 836;
    };
    auto exportWith = [&](const char* keys) {
        if (!editorUp()) {
            app->hand(QStringLiteral("glimra://show"));
            ASSERT_TRUE(waitFor([&] { return settle(); }, 8000)) << "the editor does not come back";
        }
        // Keys typed while the window manager is still busy with the window may be lost: sent
        // again until the editor goes.
        bool gone = false;
        for (int attempt = 0; attempt < 3 && !gone; ++attempt) {
            app->type(QLatin1String(keys));
            gone = waitFor([&] { return !editorUp(); }, 3000);
        }
        ASSERT_TRUE(gone) << keys << " leaves the editor up";
    };
    constexpr int exports = 10;
    std::vector<QByteArray> copies;
    for (int i = 0; i < exports; ++i) {
        clearClipboard();
        ASSERT_NO_FATAL_FAILURE(exportWith("ctrl+c"));
        QByteArray png;
        ASSERT_TRUE(waitFor(
            [&] {
                if (!clipboard(QStringLiteral("TARGETS")).contains("image/png")) return false;
                png = clipboard(QStringLiteral("image/png"));
                return !QImage::fromData(png, "PNG").isNull();
            },
            10000))
            << "copy " << i + 1 << " put no image on the clipboard";
        copies.push_back(png);
    }
    const QImage first = QImage::fromData(copies.front(), "PNG").convertToFormat(QImage::Format_ARGB32);
    EXPECT_GT(first.width(), 900);
    for (int i = 1; i < exports; ++i)
        EXPECT_TRUE(copies[i] == copies.front())
            << "copy " << i + 1 << ": "
            << differing(QImage::fromData(copies[i], "PNG").convertToFormat(QImage::Format_ARGB32), first)
            << " pixels differ from the first";

    // Each save of the same capture takes the same name: the file is read and taken away before
    // the next one.
    std::vector<QImage> files;
    for (int i = 0; i < exports; ++i) {
        ASSERT_NO_FATAL_FAILURE(exportWith("ctrl+s"));
        ASSERT_TRUE(waitFor(
            [&] {
                const QStringList saved = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
                for (const QString& name : saved) {
                    const QString path = folder + QLatin1Char('/') + name;
                    const QImage file(path);
                    if (!file.isNull() && QFile::remove(path))
                        files.push_back(file.convertToFormat(QImage::Format_ARGB32));
                }
                return files.size() > size_t(i);
            },
            10000))
            << "save " << i + 1 << " wrote no file";
    }
    EXPECT_EQ(differing(files.front(), first), 0) << "the saved file differs from the copy";
    for (size_t i = 1; i < files.size(); ++i)
        EXPECT_EQ(differing(files[i], files.front()), 0) << "save " << i + 1 << " differs from the first";

    if (!editorUp()) app->hand(QStringLiteral("glimra://show"));
    xdo({"mousemove", QString::number(away.x()), QString::number(away.y())});
    ASSERT_TRUE(waitFor([&] { return settle(); }, 8000)) << "the editor does not come back";
    // The notice of the last save may still cover part of the canvas for a few seconds.
    EXPECT_TRUE(waitFor([&] { return settle() && differing(shown.copy(canvas), before) == 0; }, 12000))
        << "the canvas on screen changed with the exports: " << differing(shown.copy(canvas), before)
        << " pixels differ";
}
