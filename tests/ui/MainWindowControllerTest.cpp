// The editor's title bar as the user meets it: tool clicks, the three title-bar states, the
// info boxes and the export and selection segments.
#include "ui/MainWindowController.h"

#include "annotations/ObjectHandlers.h"
#include "annotations/ObjectRegistry.h"
#include "app/AppLogic.h"
#include "canvas/CropTool.h"
#include "canvas/CtrlHelper.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/ShotView.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/ColorPicker.h"
#include "ui/CtrlColorButton.h"
#include "ui/CtrlLogoSnake.h"
#include "ui/CtrlTooltippedSegments.h"
#include "ui/ViewController.h"

#include "support/HttpTestServer.h"
#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <queue>
#include <set>

using namespace glimra;

namespace {

// Checks the editor window by clicking its buttons and sending events to its widgets, then reading
// the result from the widgets, the shared singletons and the telemetry log. Each test builds an
// Editor, which registers its window with AppLogic, loads a white 400x300 picture and waits for
// the mode to settle on "default". Because tools, selection and settings live in singletons, the
// destructor and the tests themselves put state back for the next test. The last part plays the
// logo's snake game, with nextDirection choosing the moves.
struct Editor {
    MainWindowController window;
    ViewController* content;
    Editor() {
        content = new ViewController(window);
        AppLogic::shared().winMain = &window;
        window.resize(1200, 700);
        QImage image(400, 300, QImage::Format_ARGB32);
        image.fill(Qt::white);
        AppLogic::shared().loadImage(image, false);
        window.show();
        test::spin(50);
        // The load's own status update runs from a timer: let it land before a test sets a mode,
        // or it would undo that mode on a busy machine.
        test::waitFor([] { return AppLogic::shared().currentSelectionMode == QLatin1String("default"); });
        test::spin(20);
    }
    ~Editor() {
        // The destructor's body runs before the members are destroyed, so the window still exists
        // while the shared state is cleared. A tool left in createOnClick would otherwise still be
        // armed in the next test.
        CropTool::shared().resetSelection();
        ObjectHandlers::shared().removeAll();
        ObjectHandlers::shared().createOnClick.clear();
        AppLogic::shared().winMain = nullptr;
        AppLogic::shared().currentSelectionMode = QStringLiteral("default");
    }
    // Returns the first button whose text contains the word, so "Arrow" finds "Arrow (A)". The
    // result is null when this build does not offer the tool, so a caller must be sure of the tool
    // or check.
    QAbstractButton* tool(const QString& word) const {
        for (QAbstractButton* b : window.toolbarInstruments->buttons())
            if (b->text().contains(word)) return b;
        return nullptr;
    }
    // Gives an empty string when no button is checked, which differs from every title the tests
    // compare with.
    QString checkedTool() const {
        for (QAbstractButton* b : window.toolbarInstruments->buttons())
            if (b->isChecked()) return b->text();
        return {};
    }
};

bool registered(const QString& className) {
    // An entry without a factory counts as not registered, just like a class that has no entry.
    for (const auto& e : ObjectRegistry::table())
        if (e.className == className) return bool(e.factory);
    return false;
}

} // namespace

TEST(MainWindowController, TheToolbarOffersTheToolsThisBuildHas) {
    Editor e;
    for (const auto& t : MainWindowController::toolTable()) {
        const bool offered = e.tool(t.title) != nullptr;
        // A tool that needs no class must be there. For the others, the button and the registered
        // factory must be present or absent together.
        if (t.needs.isEmpty())
            EXPECT_TRUE(offered) << t.title.toStdString();
        else
            EXPECT_EQ(offered, registered(t.needs)) << t.title.toStdString();
    }
    EXPECT_EQ(e.checkedTool(), QStringLiteral("Crop/Select (V)"));
}

TEST(MainWindowController, ASecondClickOnTheArmedToolDisarmsIt) {
    Editor e;
    ObjectHandlers& objects = ObjectHandlers::shared();
    QAbstractButton* arrow = e.tool(QStringLiteral("Arrow"));
    ASSERT_NE(arrow, nullptr);
    arrow->click();
    EXPECT_EQ(objects.createOnClick, QStringLiteral("ObjArrow"));
    EXPECT_EQ(e.checkedTool(), QStringLiteral("Arrow (A)"));
    arrow->click();
    EXPECT_TRUE(objects.createOnClick.isEmpty());
    EXPECT_EQ(e.checkedTool(), QStringLiteral("Crop/Select (V)"));
    // A third click shows that disarming leaves the button usable and does not lock it.
    arrow->click();
    EXPECT_EQ(objects.createOnClick, QStringLiteral("ObjArrow"));

    // The menu's short titles arm tools the same way.
    e.window.toolbarInstruments->menuItemFor(QStringLiteral("Oval (O)"))->trigger();
    EXPECT_EQ(objects.createOnClick, QStringLiteral("ObjOval"));
    EXPECT_EQ(e.checkedTool(), QStringLiteral("Oval (O)"));
}

TEST(MainWindowController, TheRulerToolShowsHelpAndArmsNothing) {
    Editor e;
    // The rectangle is armed first, so the empty createOnClick below shows that the ruler disarms
    // the earlier tool as well as arming nothing itself.
    e.tool(QStringLiteral("Rectangle"))->click();
    e.tool(QStringLiteral("Ruler"))->click();
    EXPECT_TRUE(ObjectHandlers::shared().createOnClick.isEmpty());
    EXPECT_EQ(e.checkedTool(), QStringLiteral("Crop/Select (V)"));
    EXPECT_TRUE(ViewController::isPanelShown(e.content->ctrlHelperHelp));
    EXPECT_EQ(test::lastEvent(QStringLiteral("helperHelp")).value(QStringLiteral("method")),
              QStringLiteral("toolbar"));
    // Escape closes the panel before it does anything else.
    EXPECT_TRUE(e.content->hideHelpers());
    EXPECT_FALSE(e.content->isAnyHelperVisible());
}

TEST(MainWindowController, AToolClickDuringASelectionOnlyDisarms) {
    Editor e;
    e.tool(QStringLiteral("Arrow"))->click();
    // The arrow is still armed when the selection begins. The next click must then clear it, and
    // must not replace it with the rectangle.
    CropTool::shared().setSelection(Rect(10, 10, 120, 80));
    ASSERT_TRUE(CropTool::shared().on());
    e.tool(QStringLiteral("Rectangle"))->click();
    EXPECT_TRUE(ObjectHandlers::shared().createOnClick.isEmpty());
}

TEST(MainWindowController, TheTitleBarFollowsTheSelectionMode) {
    Editor e;
    MainWindowController& w = e.window;
    w.setSelectionMode(QStringLiteral("selection"));
    ASSERT_TRUE(test::waitFor([&] {
        // isHidden() reads the widget's own flag, so the answer does not depend on whether its
        // parents are on screen. The wait is needed because the segments may show with a delay.
        return w.toolbarInstruments->isHidden() && !w.scSelectionButtons->isHidden() &&
               !w.btnCrop->isHidden();
    }));

    // From a selection to an object: the segments go at once, the option bar shows its options.
    w.setSelectionMode(QStringLiteral("ObjArrow"));
    // Checked without running the event loop, so the hiding has to happen inside setSelectionMode
    // itself. The toolbar's return, below, is allowed to take a while.
    EXPECT_TRUE(w.scSelectionButtons->isHidden());
    EXPECT_TRUE(w.btnCrop->isHidden());
    EXPECT_TRUE(test::waitFor([&] { return !w.toolbarInstruments->isHidden(); }));
    EXPECT_TRUE(ViewController::isPanelShown(e.content->svEditor));
    EXPECT_FALSE(e.content->scArrowType->isHidden());
    EXPECT_EQ(w.titleBarState(), QStringLiteral("object"));

    w.setSelectionMode(QStringLiteral("default"));
    EXPECT_FALSE(ViewController::isPanelShown(e.content->svEditor));
    test::spin(150);
    EXPECT_FALSE(w.toolbarInstruments->isHidden());
    EXPECT_TRUE(w.scSelectionButtons->isHidden());

    // A quick change back wins over a delayed show still pending, also with an object between.
    w.setSelectionMode(QStringLiteral("selection"));
    w.setSelectionMode(QStringLiteral("default"));
    // Both modes were set without a turn of the event loop between them. The pause gives the show
    // requested for "selection" time to run if it was not cancelled.
    test::spin(250);
    EXPECT_TRUE(w.scSelectionButtons->isHidden());
    EXPECT_TRUE(w.btnCrop->isHidden());
    w.setSelectionMode(QStringLiteral("selection"));
    w.setSelectionMode(QStringLiteral("ObjRectangle"));
    test::spin(250);
    EXPECT_TRUE(w.scSelectionButtons->isHidden());
    EXPECT_TRUE(w.btnCrop->isHidden());
    EXPECT_FALSE(w.toolbarInstruments->isHidden());
}

TEST(MainWindowController, ColourBoxWidthFollowsTheFormat) {
    Editor e;
    const struct {
        const char* format;
        // An unknown format must give the same width as HEX, 102, and not keep the 112 that RGBA
        // set just before it.
        int width;
    } cases[] = {{"HEX", 102}, {"RGB1", 120}, {"RGBA", 112}, {"nonsense", 102}};
    for (const auto& c : cases) {
        // The width is worked out from the stored setting, so the format has to be set before the
        // update is called.
        Settings::shared().setColorFormat(QLatin1String(c.format));
        e.window.updateColorBoxWidth();
        EXPECT_EQ(e.window.boxColor->width(), c.width) << c.format;
    }
    // Settings are shared between tests, and the drawing test below expects the colour label in
    // HEX form.
    Settings::shared().setColorFormat(QStringLiteral("HEX"));
}

TEST(MainWindowController, InfoBoxesShowTheStatusAndOpenTheirPanels) {
    Editor e;
    MainWindowController& w = e.window;
    w.updateInfoBoxes(150, QStringLiteral("400\u00D7300\u200Apx"), QStringLiteral("Image size"),
                      QStringLiteral("#FF0000"), QColor(255, 0, 0));
    EXPECT_EQ(w.labelZoom->text(), QStringLiteral("150%"));
    EXPECT_EQ(e.content->labelZoom->text(), QStringLiteral("150%"));
    EXPECT_EQ(w.labelColor->text(), QStringLiteral("#FF0000"));
    // The box keeps its colour in a dynamic property, so it is read back by name and converted
    // from a QVariant.
    EXPECT_EQ(w.boxColor->property("fillColor").value<QColor>(), QColor(255, 0, 0));

    Settings::shared().setColorFormat(QStringLiteral("no such format"));
    w.colorBoxClicked();
    EXPECT_TRUE(ViewController::isPanelShown(e.content->ctrlHelperColor));
    // A stored format that is not in the list must select the first entry. An index of -1 would
    // leave the list blank.
    EXPECT_EQ(e.content->ddlColorFormat->currentIndex(), 0);
    Settings::shared().setRealPixels(false);
    w.sizeBoxClicked();
    // The switch shows the opposite of the setting: with real pixels off it is checked. The test
    // picture has a device pixel ratio of 1, so its width reads 400 in either unit.
    EXPECT_TRUE(e.content->swPixelsPoints->isChecked());
    EXPECT_EQ(e.content->txtWidth->text(), QStringLiteral("400"));
    EXPECT_EQ(test::lastEvent(QStringLiteral("helperPixels")).value(QStringLiteral("method")),
              QStringLiteral("toolbar"));
    Settings::shared().setColorFormat(QStringLiteral("HEX"));
}

TEST(MainWindowController, ExportSegmentsSetWhereTheCommandCameFrom) {
    Editor e;
    QStringList calls;
    AppLogic& hub = AppLogic::shared();
    // The hooks belong to the shared hub, and the replacements capture local variables by
    // reference. The originals must be back in place before this test returns.
    auto saveHook = hub.saveImageHook;
    auto copyHook = hub.copyImageHook;
    // The road's own events take over the presets.
    hub.saveImageHook = [&](bool quiet, bool dontHide) {
        // Booleans are formatted as 0 or 1, so "save 0 0" means that both flags were false.
        calls << QStringLiteral("save %1 %2").arg(quiet).arg(dontHide);
        Telemetry::shared().event(QStringLiteral("hide"));
        Telemetry::shared().event(QStringLiteral("saveImage"));
    };
    hub.copyImageHook = [&](bool selection, bool dontHide) {
        calls << QStringLiteral("copy %1 %2").arg(selection).arg(dontHide);
        Telemetry::shared().event(QStringLiteral("hide"));
        Telemetry::shared().event(QStringLiteral("copyImage"));
    };
    e.window.scExportButtons->segment(1)->click();
    EXPECT_EQ(calls.last(), QStringLiteral("save 0 0"));
    EXPECT_EQ(test::lastEvent(QStringLiteral("hide")).value(QStringLiteral("method")),
              QStringLiteral("toolbar:saveImage"));
    EXPECT_EQ(test::lastEvent(QStringLiteral("saveImage")).value(QStringLiteral("method")),
              QStringLiteral("toolbar"));
    e.window.scExportButtons->segment(0)->click();
    EXPECT_EQ(calls.last(), QStringLiteral("copy 0 0"));
    EXPECT_EQ(test::lastEvent(QStringLiteral("hide")).value(QStringLiteral("method")),
              QStringLiteral("toolbar:copyImage"));
    hub.saveImageHook = saveHook;
    hub.copyImageHook = copyHook;
}

TEST(MainWindowController, SelectionSegmentsExpandEraseAndReset) {
    Editor e;
    CropTool& crop = CropTool::shared();
    const double d = Framer::shared().dpr.get();
    crop.setSelection(Rect(50, 40, 100, 60));
    // The width is read back and not taken as 100, so the comparison below starts from what the
    // crop tool really stored.
    const double before = crop.selection.width;
    e.window.scSelectionButtons->segment(1)->click();
    const QVariantMap expand = test::lastEvent(QStringLiteral("cutterMoveResize"));
    EXPECT_EQ(expand.value(QStringLiteral("width")).toInt(), int(crop.selection.width));
    // The growth is given in points and scaled by the device pixel ratio: a width of 100 becomes
    // 120 at ratio 1 and 140 at ratio 2.
    EXPECT_EQ(expand.value(QStringLiteral("width")).toInt(), int(before + 20 * d));
    EXPECT_EQ(expand.value(QStringLiteral("method")), QStringLiteral("toolbar"));

    // Erase turns the selection into an erasing conceal object.
    e.window.scSelectionButtons->segment(4)->click();
    // Exactly one object must exist, because the next check reads the first entry and the click
    // must not add a second.
    ASSERT_EQ(ObjectHandlers::shared().objects.size(), 1u);
    EXPECT_EQ(ObjectHandlers::shared().objects[0]->getProperty(QStringLiteral("concealType")),
              QStringLiteral("erase"));
    EXPECT_FALSE(crop.on());
    EXPECT_EQ(test::lastEvent(QStringLiteral("erase")).value(QStringLiteral("method")),
              QStringLiteral("toolbar:erase"));

    // A new selection starts with a click on the canvas, which lets go of the erase object: the
    // title bar's mode follows the editor's state, not the last request.
    ObjectHandlers::shared().deactivate();
    crop.setSelection(Rect(50, 40, 100, 60));
    // Unlike erase, reset only drops the selection: the crop tool returns to its default mode and
    // its contrast value is cleared.
    e.window.scSelectionButtons->segment(5)->click();
    EXPECT_FALSE(crop.on());
    EXPECT_EQ(crop.mmode, QStringLiteral("default"));
    EXPECT_FALSE(crop.contrast.has_value());
    EXPECT_FALSE(test::lastEvent(QStringLiteral("resetCutter")).isEmpty());
    // The mode follows from a delayed status update, so it is waited for, while the crop tool's
    // own state above changes at once.
    EXPECT_TRUE(
        test::waitFor([] { return AppLogic::shared().currentSelectionMode == QLatin1String("default"); }));
}

TEST(MainWindowController, EscapeFromATextFieldReachesTheCanvasKeys) {
    Editor e;
    e.window.activateWindow();
    // A text field gets the keyboard focus only in the active window, so the test stops here if
    // the window system does not activate it.
    ASSERT_TRUE(test::waitFor([&] { return e.window.isActiveWindow(); }));
    e.window.sizeBoxClicked();
    ASSERT_TRUE(ViewController::isPanelShown(e.content->ctrlHelperPixels));
    e.content->txtWidth->setFocus();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the panel can be checked straight away. The
    // key goes to the field itself, which has to let it through to the canvas's handling.
    QApplication::sendEvent(e.content->txtWidth, &esc);
    // The canvas's Escape closes the open panel first.
    EXPECT_FALSE(ViewController::isPanelShown(e.content->ctrlHelperPixels));
}

// The parameter is the device pixel ratio given to the picture. The fixture holds no state, since
// each run builds its own Editor.
class DrawingAtScale : public ::testing::TestWithParam<double> {};

// A plain screen and a HiDPI capture (device pixel ratio 2) behave alike.
TEST_P(DrawingAtScale, DrawingFromTheToolbarThenStylingFromTheOptionBar) {
    Editor e;
    QImage picture(400, 300, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    // A yellow square in the top-left corner gives the colour box something other than white to
    // read.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            picture.setPixelColor(x, y, QColor(240, 200, 10));
    picture.setDevicePixelRatio(GetParam());
    ASSERT_TRUE(AppLogic::shared().loadImage(picture, false));
    // This load starts a delayed status update of its own. Waiting 50 ms beyond the delay keeps it
    // from changing the mode in the middle of the drawing.
    test::spin(AppLogic::selectionStatusDelayMs + 50);
    ASSERT_EQ(Framer::shared().dpr.get(), GetParam());
    ShotView* view = e.content->shotView();
    const Framer& f = Framer::shared();
    // Image pixel (ix, iy), y down from the top, as a canvas widget position.
    auto at = [&](double ix, double iy) {
        const double d = f.dpr.get();
        // The framer counts device pixels from the bottom left, while a widget counts points from
        // the top left. At ratio 2, zoom 1 and zero offsets, pixel (50, 50) has x 50 / 2 = 25 and
        // lies (300 - 50) / 2 = 125 points above the view's lower edge.
        return QPointF((ix * f.zoom.get() + f.bx.get()) / d,
                       view->height() - ((300 - iy) * f.zoom.get() + f.by.get()) / d);
    };
    auto mouse = [&](QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
        // Qt names the button that changed and the buttons held down separately. A move changes
        // none, so it carries NoButton even while the left one is held.
        QMouseEvent m(type, p, view->mapToGlobal(p),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &m);
    };

    // The colour box reads the pixel under the pointer.
    mouse(QEvent::MouseMove, at(50, 50), Qt::NoButton);
    // The pointer is over the yellow square: 240, 200 and 10 are F0, C8 and 0A in hexadecimal.
    EXPECT_EQ(e.window.labelColor->text(), QStringLiteral("#F0C80A"));

    e.tool(QStringLiteral("Rectangle"))->click();
    ASSERT_TRUE(test::waitFor([&] { return ViewController::isPanelShown(e.content->svEditor); }));
    EXPECT_FALSE(e.content->scFill->isHidden()) << "the armed tool's options show before its object exists";
    mouse(QEvent::MouseButtonPress, at(150, 120), Qt::LeftButton);
    // The tenth step reaches 150 + 150 = 300 and 120 + 100 = 220, the point where the button is
    // released.
    for (int i = 1; i <= 10; ++i)
        mouse(QEvent::MouseMove, at(150 + 15 * i, 120 + 10 * i), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at(300, 220), Qt::NoButton);
    ObjectHandlers& objects = ObjectHandlers::shared();
    ASSERT_EQ(objects.objects.size(), 1u);
    ASSERT_NE(objects.activeObj(), nullptr);
    // The title bar's state changes with the delayed status update, so it is read only after the
    // delay has passed.
    test::spin(AppLogic::selectionStatusDelayMs + 50);
    EXPECT_EQ(e.window.titleBarState(), QStringLiteral("object"));
    EXPECT_TRUE(ViewController::isPanelShown(e.content->svEditor));

    e.content->scFill->segment(1)->click();
    // Properties are compared as strings, numbers included.
    EXPECT_EQ(objects.activeObj()->getProperty(QStringLiteral("fill")), QStringLiteral("40"));
    e.content->btnColor->click();
    ASSERT_TRUE(e.content->colorPicker && e.content->colorPicker->popover->isVisible());
    e.content->colorPicker->swatches[0]->click();
    EXPECT_EQ(objects.activeObj()->getProperty(QStringLiteral("color")), QStringLiteral("#00A490"));

    // Done: nothing selected, the crop tool chosen, the bar goes with the object mode.
    e.window.findChild<QToolButton*>(QStringLiteral("btnUnselect"))->click();
    EXPECT_EQ(objects.activeObj(), nullptr);
    EXPECT_EQ(e.checkedTool(), QStringLiteral("Crop/Select (V)"));
    ASSERT_TRUE(test::waitFor([&] { return !ViewController::isPanelShown(e.content->svEditor); }));
    // Unselecting must leave the drawn rectangle in the picture.
    EXPECT_EQ(objects.objects.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(MainWindowController, DrawingAtScale, ::testing::Values(1.0, 2.0));

TEST(MainWindowController, WithoutAnImageAToolClickLeavesTheCropToolChosen) {
    Editor e;
    // The Editor has already loaded a picture, so it is taken away again before the click.
    AppLogic::shared().imgSource.reset();
    e.tool(QStringLiteral("Arrow"))->click();
    EXPECT_TRUE(ObjectHandlers::shared().createOnClick.isEmpty());
    EXPECT_EQ(e.checkedTool(), QStringLiteral("Crop/Select (V)"));
}

TEST(MainWindowController, TheUpdateButtonAppearsWhenANewVersionIsFound) {
    Editor e;
    EXPECT_TRUE(e.window.btnUpdate->isHidden());
    AppLogic::shared().newVersionFound(QStringLiteral("99.1.0"));
    EXPECT_TRUE(test::waitFor([&] { return !e.window.btnUpdate->isHidden(); }));
}

namespace {

using Cell = CtrlLogoSnake::Cell;

// The free cells reachable from `from` when the snake's body blocks its cells.
int reachable(const CtrlLogoSnake& s, Cell from, const std::set<Cell>& body) {
    // A breadth-first flood fill. The start cell is counted and is not tested against the body, so
    // a head that is shut in on all four sides gives 1.
    std::set<Cell> seen{from};
    std::queue<Cell> open;
    open.push(from);
    while (!open.empty()) {
        const auto [c, r] = open.front();
        open.pop();
        for (const Cell n : {Cell{c + 1, r}, Cell{c - 1, r}, Cell{c, r + 1}, Cell{c, r - 1}}) {
            if (n.first < 0 || n.second < 0 || n.first >= s.cols || n.second >= s.rows) continue;
            // insert() reports false for a cell that was seen before, so no cell is queued twice
            // and the loop ends.
            if (body.count(n) || !seen.insert(n).second) continue;
            open.push(n);
        }
    }
    return int(seen.size());
}

// The player's next direction: towards the bait, never into a wall or the body, and never
// into a pocket smaller than the snake.
QString nextDirection(const CtrlLogoSnake& s) {
    // A turn that is queued but not yet made counts as the heading, because the next choice has to
    // follow on from it.
    const QString heading = s.newDirection.isEmpty() ? s.direction : s.newDirection.last();
    // The snake is stored from tail to head: back() is the head, front() the tail.
    const Cell head = s.snake.back();
    const std::set<Cell> body(s.snake.begin(), s.snake.end());
    // Up adds 1 to the row, so row 0 is the bottom of the grid.
    const struct {
        const char* name;
        const char* opposite;
        int dc, dr;
    } moves[] = {
        {"up", "down", 0, 1}, {"down", "up", 0, -1}, {"left", "right", -1, 0}, {"right", "left", 1, 0}};
    // Enough room first (a pocket smaller than about twice the snake is a trap), then the
    // shortest way to the bait.
    const int enough = 2 * int(s.snake.size()) + 4;
    QString best = heading;
    // Every allowed move scores above this start value. If all of them collide, the heading stays
    // as it is.
    std::pair<int, int> bestScore{-1, 0};
    for (const auto& m : moves) {
        // Turning straight back would run the head into the cell behind it.
        if (heading == QLatin1String(m.opposite)) continue;
        const Cell to{head.first + m.dc, head.second + m.dr};
        if (s.isCollision(to.first, to.second)) continue;
        std::set<Cell> after = body;
        if (to != s.bait) after.erase(s.snake.front()); // eating, the tail stays
        after.insert(to);
        const int room = reachable(s, to, after);
        const int distance = std::abs(to.first - s.bait.first) + std::abs(to.second - s.bait.second);
        // Pairs compare by room first and by distance only on a tie, and capping the room makes
        // all large areas equal. With `enough` at 10, room 40 at distance 3 gives (10, -3) and
        // beats (10, -5), while a pocket of 6 cells right beside the bait loses to both.
        const std::pair<int, int> score{std::min(room, enough), -distance};
        if (score > bestScore) {
            bestScore = score;
            best = QLatin1String(m.name);
        }
    }
    return best;
}

} // namespace

// A whole game played with the arrow keys typed into the editor, whose canvas has the focus: the
// snake eats ten baits, and its end asks for a name for the leaderboard, which gets the score.
TEST(MainWindowController, TheLogoGameIsPlayedToTenAndOffersTheLeaderboard) {
    test::HttpTestServer server;
    server.handler = [](const test::HttpTestServer::Request&) {
        return test::HttpTestServer::Response(200, "application/json", R"({"success":1})");
    };
    // Set before the editor is built, so the score goes to the local server. It is removed again
    // at the end of the test.
    qputenv("GLIMRA_SERVICE_URL", server.baseUrl().toUtf8());
    Editor e;
    CtrlLogoSnake* logo = e.window.imgToolbarLogo;
    ASSERT_NE(logo, nullptr);
    // A fixed seed gives the same sequence of random draws in each run.
    logo->random.seed(11);
    std::optional<QUrl> opened;
    // Records the address that the game wants to show, so no browser is opened during the test.
    logo->openPage = [&](const QUrl& url) { opened = url; };
    ShotView* canvas = e.content->shotView();

    // The name dialog is answered as a user would: a name typed, then OK.
    QString asked;
    QTimer answer;
    answer.setInterval(20);
    // A modal dialog runs an event loop of its own and holds up the code that opened it. A timer
    // still fires inside that loop, so it can fill in the dialog.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* field = modal ? modal->findChild<QLineEdit*>(QStringLiteral("promptField")) : nullptr;
        // Most ticks find no dialog, or one without this field, and do nothing.
        if (!field) return;
        for (QLabel* label : modal->findChildren<QLabel*>())
            if (label->text().startsWith(QLatin1String("Your Score"))) asked = label->text();
        field->setText(QStringLiteral("Ann"));
        for (QPushButton* b : modal->findChildren<QPushButton*>())
            if (b->text() == QLatin1String("OK")) b->click();
    });
    answer.start();

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(28, 10), logo->mapToGlobal(QPointF(28, 10)),
                      Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(logo, &press);
    ASSERT_TRUE(logo->playing);
    const std::map<QString, Qt::Key> keys = {{QStringLiteral("up"), Qt::Key_Up},
                                             {QStringLiteral("down"), Qt::Key_Down},
                                             {QStringLiteral("left"), Qt::Key_Left},
                                             {QStringLiteral("right"), Qt::Key_Right}};
    // This is not a cell of the grid, so the first poll always makes a decision.
    Cell steeredAt{-1, -1};
    // One decision per move, between the game's moves; past ten the snake runs into a wall.
    ASSERT_TRUE(test::waitFor(
        [&] {
            if (!logo->playing) return true;
            // Polls come more often than moves. While the head is still in the cell that was last
            // decided on, nothing more is queued.
            if (logo->score >= 10 || logo->snake.back() == steeredAt) return false;
            steeredAt = logo->snake.back();
            const QString want = nextDirection(*logo);
            const QString heading =
                logo->newDirection.isEmpty() ? logo->direction : logo->newDirection.last();
            if (want != heading) {
                QKeyEvent down(QEvent::KeyPress, keys.at(want), Qt::NoModifier);
                QKeyEvent up(QEvent::KeyRelease, keys.at(want), Qt::NoModifier);
                // The keys go to the canvas and not to the logo, so the editor has to pass them on
                // to the running game.
                QCoreApplication::sendEvent(canvas, &down);
                QCoreApplication::sendEvent(canvas, &up);
            }
            return false;
        },
        90000));
    const QVariantMap stop = test::lastEvent(QStringLiteral("snake:stop"));
    // The snake may eat again on its way to the wall, so ten is the lower limit, and the later
    // checks compare with the score that was reported.
    ASSERT_GE(stop.value(QStringLiteral("score")).toInt(), 10) << "the snake died early";
    EXPECT_EQ(asked, QStringLiteral("Your Score: ") + stop.value(QStringLiteral("score")).toString());
    ASSERT_TRUE(test::waitFor([&] { return !server.requests.isEmpty(); }));
    const QJsonObject body = QJsonDocument::fromJson(server.requests.first().body).object();
    EXPECT_EQ(body.value(QStringLiteral("name")).toString(), QStringLiteral("Ann"));
    // toString() gives an empty string for a JSON number, so this also requires the score to be
    // sent as text.
    EXPECT_EQ(body.value(QStringLiteral("score")).toString(), stop.value(QStringLiteral("score")).toString());
    EXPECT_TRUE(test::waitFor([&] { return opened.has_value(); }));
    // The logo comes back once the score has been shown.
    EXPECT_TRUE(test::waitFor([&] { return !logo->isOn; }, 5000));
    qunsetenv("GLIMRA_SERVICE_URL");
}

TEST(MainWindowController, TheLogoGameTakesTheArrowKeysWhileItRuns) {
    Editor e;
    CtrlLogoSnake* logo = e.window.imgToolbarLogo;
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(logo->isOn);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(28, 10), logo->mapToGlobal(QPointF(28, 10)),
                      Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(logo, &press);
    ASSERT_TRUE(logo->isOn);
    // The whole grid, its top row too, lies inside the logo's place in the toolbar.
    ASSERT_EQ(logo->lcells.size(), std::size_t(logo->cols * logo->rows));
    // The frame of each cell is checked, so a grid that sticks out on one side is reported with
    // the index of the cell.
    for (std::size_t i = 0; i < logo->lcells.size(); ++i)
        EXPECT_TRUE(QRectF(logo->rect()).contains(logo->lcells[i].frame))
            << "cell " << i << " of a " << logo->width() << "x" << logo->height() << " view";
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(&e.window, &up);
    // No event loop runs between the key and this check, so the game's timer cannot have taken the
    // turn off the queue yet.
    EXPECT_EQ(logo->newDirection, QStringList{QStringLiteral("up")});
}
