// The backdrop panel of a running glimra as a user meets it: keys and clicks through XTest,
// the editor's pixels from the X server, its texts read back by the real recogniser.
#include "capture/X11Fixtures.h"

#include "core/Ocr.h"
#include "platform/TextRecognizer.h"

#include "support/EditorProcess.h"
#include "support/TestUtil.h"

#include <QImage>

#include <gtest/gtest.h>

#include <vector>

using namespace glimra;
using namespace glimra::test;

namespace {

const QColor shotColour(60, 140, 210);

QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// One line of text shown in the editor, its box in the editor's client area.
struct Line {
    QString text;
    QRect box;
};

// The lines of text shown in `area` of `shown`.
std::vector<Line> linesIn(const QImage& shown, const QRect& area) {
    const OcrPrepared prepared = Ocr::prepare(shown.copy(area));
    std::vector<Line> found;
    const auto lines = TextRecognizer::recognize(prepared.image, QStringLiteral("eng"));
    if (!lines) return found;
    for (const RecognizedLine& line : *lines) {
        const QRectF r(line.box);
        const QRectF back(r.x() / prepared.scale + prepared.offset.x(),
                          r.y() / prepared.scale + prepared.offset.y(), r.width() / prepared.scale,
                          r.height() / prepared.scale);
        found.push_back({line.text, back.toRect().translated(area.topLeft())});
    }
    return found;
}

QString joined(const std::vector<Line>& lines) {
    QStringList texts;
    for (const Line& l : lines)
        texts << l.text;
    return texts.join(QStringLiteral(" / "));
}

// The first line holding `word`, as a whole word.
const Line* lineWith(const std::vector<Line>& lines, const QString& word) {
    for (const Line& l : lines)
        if (l.text.split(u' ', Qt::SkipEmptyParts).contains(word)) return &l;
    return nullptr;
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
    QPoint onScreen(QPoint inEditor) const { return editor.client.topLeft() + inEditor; }

    // What the panel's room shows: the right 320 pixels of the editor, below its title bar.
    std::vector<Line> panelLines() const {
        return linesIn(shown, QRect(shown.width() - 320, 64, 320, shown.height() - 64));
    }
    // Every control of the backdrop panel shows: the tabs at its top, the sliders, the aspect
    // row and the Remove and OK buttons at its bottom.
    bool panelShowsAll(std::vector<Line>& lines) {
        if (!settle()) return false;
        lines = panelLines();
        for (const char* word : {"Solid", "Gradient", "Padding", "Blur", "Autocrop", "Remove", "OK"})
            if (!lineWith(lines, QLatin1String(word))) return false;
        return true;
    }
    bool panelUp() {
        if (!settle()) return false;
        const std::vector<Line> lines = panelLines();
        return lineWith(lines, QStringLiteral("Padding")) || lineWith(lines, QStringLiteral("Autocrop"));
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
        const Line* row = lineWith(lines, QStringLiteral("OK"));
        ASSERT_NE(row, nullptr) << "no OK in " << joined(lines).toStdString();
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
        // The colour box takes the colour under the pointer; the size and zoom boxes are the
        // two framed boxes left of it, found from their borders along one row.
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
        const QPoint boxAt((edges[2 * c.box] + edges[2 * c.box + 1]) / 2, colourBox.center().y());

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
