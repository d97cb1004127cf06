#include "library/GalleryDelegate.h"
#include "library/GalleryView.h"
#include "library/QuickLookWinController.h"

#include <QItemSelectionModel>

#include <gtest/gtest.h>

#include <memory>

using namespace glimra;

namespace {

LibObject pic(int w, int h) {
    return LibObject{QStringLiteral("/shots/%1x%2.png").arg(w).arg(h), w, h, QColor(Qt::gray)};
}

struct Gallery {
    Gallery()
        : view(std::make_unique<GalleryView>()), gallery(std::make_unique<GalleryDelegate>(view.get())) {}
    void set(std::vector<LibObject> items) {
        gallery->records = std::move(items);
        gallery->layoutPairs(360);
        gallery->reload();
    }
    std::unique_ptr<GalleryView> view;
    std::unique_ptr<GalleryDelegate> gallery;
};

} // namespace

TEST(GalleryDelegate, LayoutsGiveTheCellsAndCoverSizes) {
    Gallery g;
    // Two per row, W = 360: unit 58, ideal 98, k 2.
    g.gallery->records = {pic(1600, 1000), pic(1000, 1600)};
    g.gallery->layoutPairs(360);
    EXPECT_EQ(g.gallery->sizes, (std::vector<QSize>{{232, 145}, {116, 145}}));
    EXPECT_EQ(g.gallery->uncropped, (std::vector<QSize>{{232, 145}, {116, 186}}));
    EXPECT_EQ(g.gallery->itemsPerRow, 2);

    // Three per row, W = 540: the last column takes the rest of the usable width.
    g.gallery->records = {pic(1600, 1000), pic(1000, 1600), pic(1200, 1200)};
    g.gallery->layoutColumns(3, 540);
    EXPECT_EQ(g.gallery->sizes, (std::vector<QSize>{{261, 160}, {87, 160}, {168, 160}}));
    EXPECT_EQ(g.gallery->uncropped, (std::vector<QSize>{{261, 163}, {100, 160}, {168, 168}}));

    // An incomplete last row of one item gets a third of the usable width.
    g.gallery->records = {pic(1600, 1000), pic(1000, 1600), pic(1200, 1200), pic(800, 600)};
    g.gallery->layoutColumns(3, 540);
    ASSERT_EQ(g.gallery->sizes.size(), 4u);
    EXPECT_EQ(g.gallery->sizes[3].width(), 172);

    // Square grid, W = 400: four columns of 91.
    g.gallery->layoutSquares(400, 80);
    EXPECT_EQ(g.gallery->itemsPerRow, 4);
    EXPECT_EQ(g.gallery->sizes[0], QSize(91, 91));
    // A gallery too narrow for one square still gets one column.
    g.gallery->layoutSquares(30, 80);
    EXPECT_EQ(g.gallery->itemsPerRow, 1);
    EXPECT_GT(g.gallery->sizes[0].width(), 0);

    // One per row: a portrait shot is cut at 1.2 × W, and its thumbnail covers that cell.
    g.gallery->records = {pic(1000, 3000)};
    g.gallery->layoutLarge(300);
    EXPECT_EQ(g.gallery->sizes, (std::vector<QSize>{{300, 360}}));
    EXPECT_EQ(g.gallery->uncropped, (std::vector<QSize>{{300, 900}}));

    g.gallery->records = {pic(1000, 3000), pic(10, 10)};
    g.gallery->layoutList(300);
    EXPECT_EQ(g.gallery->sizes, (std::vector<QSize>{{300, 22}, {300, 22}}));
    EXPECT_EQ(g.gallery->lineSpacing, 2);
}

TEST(GalleryDelegate, PairsRowsAddUpAndTheLoneItemKeepsItsShape) {
    Gallery g;
    const struct { int w, h; } firsts[] = {{1920, 1080}, {4000, 500}, {500, 4000}, {1000, 1000}};
    for (const auto& f : firsts) {
        g.gallery->records = {pic(f.w, f.h), pic(1280, 800), pic(400, 3000)};
        g.gallery->layoutPairs(400);
        ASSERT_EQ(g.gallery->sizes.size(), 3u);
        EXPECT_EQ(g.gallery->sizes[0].width() + g.gallery->sizes[1].width(), 388) << f.w;
        EXPECT_EQ(g.gallery->sizes[0].height(), g.gallery->sizes[1].height()) << f.w;
        // Alone in the last row: at most 180 high, its own (unclamped) ratio.
        EXPECT_EQ(g.gallery->sizes[2], QSize(24, 180)) << f.w;
    }
    // Records without a known size count as square instead of dividing by zero.
    g.gallery->records = {pic(0, 0), pic(1000, 0), pic(0, 500)};
    g.gallery->layoutPairs(400);
    for (const QSize& s : g.gallery->sizes)
        EXPECT_TRUE(s.width() > 0 && s.height() > 0);
    g.gallery->layoutColumns(3, 540);
    for (const QSize& s : g.gallery->sizes)
        EXPECT_TRUE(s.width() > 0 && s.height() > 0);
}

TEST(GalleryDelegate, LayoutChoiceFollowsTheSettings) {
    Gallery g;
    g.gallery->records = {pic(100, 100), pic(100, 100), pic(100, 100)};
    const struct {
        const char* layout;
        const char* size;
        int perRow;
    } cases[] = {{"medium", "small", 2}, {"medium", "medium", 3}, {"large", "small", 1},
                 {"large", "medium", 2}, {"list", "medium", 1},   {"square80", "small", 4},
                 {"odd", "medium", 3}};
    for (const auto& c : cases) {
        g.gallery->layoutFor(QLatin1String(c.layout), QLatin1String(c.size), 400);
        EXPECT_EQ(g.gallery->itemsPerRow, c.perRow) << c.layout << " " << c.size;
        EXPECT_EQ(g.gallery->sizes.size(), 3u);
    }
}

TEST(GalleryDelegate, KeysMoveAndExtendTheSelection) {
    Gallery g;
    std::vector<LibObject> items;
    for (int i = 0; i < 10; ++i)
        items.push_back(pic(100 + i, 100));
    g.set(items);
    auto& d = *g.gallery;
    const auto key = [&](int code, bool shift = false, bool cmd = false) {
        return d.handleKey(KeyEvt{code, modifiers(shift, cmd), {}});
    };
    // Nothing selected: arrows are taken without effect.
    EXPECT_TRUE(key(124));
    EXPECT_TRUE(d.selectedRows().empty());

    d.selectOnly(3);
    EXPECT_TRUE(key(124));
    EXPECT_EQ(d.selectedRows(), (std::vector<int>{4}));
    EXPECT_TRUE(key(125)); // down by a row of two
    EXPECT_EQ(d.selectedRows(), (std::vector<int>{6}));
    EXPECT_TRUE(key(126, false, false));
    EXPECT_EQ(d.selectedRows(), (std::vector<int>{4}));
    // Shift-Right twice extends; Shift-Left gives back the last one.
    EXPECT_TRUE(key(124, true));
    EXPECT_TRUE(key(124, true));
    EXPECT_EQ(d.selectedRows(), (std::vector<int>{4, 5, 6}));
    EXPECT_TRUE(key(123, true));
    EXPECT_EQ(d.selectedRows(), (std::vector<int>{4, 5}));
    // Past the end: nothing changes.
    d.selectOnly(9);
    EXPECT_TRUE(key(124));
    EXPECT_EQ(d.selectedRows(), (std::vector<int>{9}));
    // Shift-Left on a single item changes nothing.
    EXPECT_TRUE(key(123, true));
    EXPECT_EQ(d.selectedRows(), (std::vector<int>{9}));

    EXPECT_TRUE(key(115)); // Home
    EXPECT_EQ(d.selectedRows(), (std::vector<int>{0}));
    EXPECT_TRUE(key(125, false, true)); // Cmd-Down: the last item
    EXPECT_EQ(d.selectedRows(), (std::vector<int>{9}));
    EXPECT_EQ(d.lastSelectedItem, 9);
    EXPECT_TRUE(key(0, false, true)); // Cmd-A
    EXPECT_EQ(d.selectedRows().size(), 10u);
    EXPECT_TRUE(key(0, true, true)); // Cmd-Shift-A
    EXPECT_TRUE(d.selectedRows().empty());
    EXPECT_FALSE(key(36)); // Return is the window's

    g.set({});
    EXPECT_TRUE(key(124));
    EXPECT_FALSE(key(115));
    EXPECT_FALSE(key(119));
}

TEST(GalleryDelegate, ShiftClickSelectsTheRangeFromTheLastSingleItem) {
    Gallery g;
    g.set({pic(1, 1), pic(1, 1), pic(1, 1)});
    auto& d = *g.gallery;
    EXPECT_EQ(d.shouldSelect({1}, true), (std::vector<int>{1}));
    EXPECT_EQ(d.lastSelectedItem, 1);
    d.lastSelectedItem = 2;
    EXPECT_EQ(d.shouldSelect({6}, true), (std::vector<int>{6, 2, 3, 4, 5}));
    EXPECT_EQ(d.lastSelectedItem, 6);
    EXPECT_EQ(d.shouldSelect({0}, false), (std::vector<int>{0}));
    EXPECT_EQ(d.url(5), std::nullopt);
    EXPECT_EQ(d.url(-1), std::nullopt);
    EXPECT_EQ(d.url(2), QStringLiteral("/shots/1x1.png"));
}

TEST(QuickLookWinController, PanelFrameBesideTheLibraryOrCentred) {
    const QRect vf(0, 0, 1440, 875);
    const QRect popover(1000, 0, 380, 580);
    const struct {
        QSizeF image;
        std::optional<QRect> sender;
        QRect frame;
    } cases[] = {
        {{3000, 2000}, popover, {24, 30, 960, 640}},
        {{800, 2000}, popover, {654, 30, 330, 825}},
        // Wider than 1200 beside a wide space: 1200 wide unless the height limits it first.
        {{1600, 400}, QRect(1420, 0, 10, 10), {204, 30, 1200, 300}},
        {{4000, 2000}, std::nullopt, {120, 138, 1200, 600}},
        // No room on the left of a library window at the screen's left edge: on its right.
        {{3000, 2000}, QRect(0, 0, 380, 580), {396, 30, 1020, 680}},
        {{3000, 3000}, std::nullopt, {308, 25, 825, 825}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuickLookWinController::panelFrame(vf, c.sender, c.image), c.frame) << c.image.width();
}

TEST(QuickLookWinController, PictureRatioFromTheFilesResolutionElseTheScreens) {
    const struct {
        double dpi, screen, ratio;
    } cases[] = {
        {72, 2, 1},     {144, 1, 2}, {108.0008, 1, 1.5}, {90, 2, 1.25}, // what Glimra writes
        {96, 2, 2},     {96, 1, 1},  {300, 1.5, 1.5},    {0, 2, 2},     // says nothing of the screen
        {36, 1.5, 1.5}, {0, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(QuickLookWinController::pictureRatio(c.dpi, c.screen), c.ratio)
            << c.dpi << " " << c.screen;
}
