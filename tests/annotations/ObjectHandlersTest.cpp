/*
 * Checks how ObjectHandlers keeps its list of shapes, their z order and the active index in step,
 * and how it turns that list into scene text and back. The tests reach the handlers as c.oh and
 * either call them directly or send press, drag, release and key events through the canvas.
 * Objects are owned by oh.objects, so a raw pointer held by a test is good only until that object
 * is removed. Framer, Undo, Settings and EditorKeys are shared instances that outlive a test's
 * locals, so callbacks that capture locals are cleared before the test ends. Rects are in image
 * pixels with y growing upwards.
 */
#include "annotations/CanvasFixture.h"
#include "annotations/ObjectRegistry.h"
#include "core/Json.h"
#include "core/JsonText.h"

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

namespace {
// Adds a rectangle at the given place without selecting it. The object stays owned by oh.objects,
// and the result is null when creation failed.
ProtoObject* addRect(ObjectHandlers& oh, const Rect& r) {
    ProtoObject* o = oh.createObject(QStringLiteral("ObjRectangle"));
    if (o) {
        o->rect = r;
        // Takes the object out of the "creating" state; sceneJSON leaves out objects still in it.
        o->unselect();
    }
    return o;
}
} // namespace

// A type may carry a prefix or hold several class names, and the last one counts:
// "ObjTextObjImage" gives ObjImage, not ObjText. An empty or unknown type yields null and adds
// nothing, so the two failed calls leave the size at 2.
TEST(ObjectHandlers, CreateChoosesTheLastClassTheTypeNames) {
    Canvas c;
    ProtoObject* first = c.oh.createObject(QStringLiteral("Glimra.ObjRectangle"));
    ASSERT_NE(first, nullptr);
    first->rect = Rect(0, 0, 5, 5); // an empty object would go at the next creation
    EXPECT_NE(c.oh.createObject(QStringLiteral("ObjRectangle")), nullptr);
    EXPECT_EQ(c.oh.createObject(QString()), nullptr);
    EXPECT_EQ(c.oh.createObject(QStringLiteral("Glimra.Nothing")), nullptr);
    EXPECT_EQ(c.oh.objects.size(), 2u);
    EXPECT_EQ(ObjectRegistry::find(QStringLiteral("Glimra.ObjHighlighter"))->className, "ObjHighlighter");
    EXPECT_EQ(ObjectRegistry::find(QStringLiteral("ObjTextObjImage"))->className, "ObjImage");
}

// A new object goes one above the highest z in use, not to a z equal to the number of objects.
TEST(ObjectHandlers, NewObjectsStackOnTop) {
    Canvas c;
    ProtoObject* a = addRect(c.oh, Rect(0, 0, 10, 10));
    EXPECT_EQ(a->layer->zPosition(), 1);
    ProtoObject* b = addRect(c.oh, Rect(0, 0, 10, 10));
    ProtoObject* d = addRect(c.oh, Rect(0, 0, 10, 10));
    b->layer->setZPosition(2);
    // With z values 1, 2 and 5 in use the fourth object gets 5 + 1 = 6; counting objects would
    // have given 4.
    d->layer->setZPosition(5);
    EXPECT_EQ(addRect(c.oh, Rect(0, 0, 10, 10))->layer->zPosition(), 6);
}

TEST(ObjectHandlers, DeactivateDropsEmptyObjects) {
    Canvas c;
    QStringList status;
    c.oh.hub.selectionStatusChanged = [&](const QString& m) { status << m; };
    const Rect boxes[] = {Rect(0, 0, 0, 0), Rect(10, 10, 20, 20), Rect(5, 5, 0, 0)};
    for (const Rect& r : boxes) {
        // Built by hand because createObject would clear away the empty ones before the list is
        // complete.
        c.oh.objects.push_back(std::make_unique<ObjRectangle>(&c.oh, c.oh.layer, c.oh.lcontrol));
        c.oh.objects.back()->rect = r;
    }
    // The active object sits between two empty ones, so the sweep must cope with removals on both
    // sides of it.
    c.oh.active = 1;
    c.oh.objects[1]->state = QStringLiteral("selected");
    c.oh.deactivate();
    ASSERT_EQ(c.oh.objects.size(), 1u);
    EXPECT_EQ(c.oh.objects[0]->rect, Rect(10, 10, 20, 20));
    EXPECT_EQ(c.oh.objects[0]->state, "unselected");
    EXPECT_FALSE(c.oh.active);
    // An active object that is empty announces "default" before it goes.
    c.oh.objects.push_back(std::make_unique<ObjRectangle>(&c.oh, c.oh.layer, c.oh.lcontrol));
    c.oh.active = 1;
    // selectedIndex is kept apart from active, and removing the object must clear it too.
    c.oh.selectedIndex = 1;
    status.clear();
    c.oh.deactivate();
    EXPECT_EQ(c.oh.objects.size(), 1u);
    EXPECT_FALSE(c.oh.selectedIndex);
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status.front(), "default");
    // The callback writes to status, which is declared after c and so dies before it; clearing the
    // callback keeps teardown from reaching a dead list.
    c.oh.hub.selectionStatusChanged = nullptr;
}

// The active index must follow its object, not its number. Removing index 0 while 2 is active
// moves it to 1; removing the active object itself clears it, even though another object then
// takes its place at index 0.
TEST(ObjectHandlers, RemovalShiftsTheActiveIndex) {
    Canvas c;
    for (int i = 0; i < 3; ++i)
        addRect(c.oh, Rect(i * 20, 0, 10, 10));
    c.oh.active = 2;
    c.oh.removeObject(0);
    EXPECT_EQ(c.oh.active, 1);
    c.oh.active = 0;
    c.oh.removeObject(0);
    EXPECT_FALSE(c.oh.active);
    EXPECT_EQ(c.oh.objects.size(), 1u);
}

TEST(ObjectHandlers, SelectReportsBadIndexesAndEmptyObjects) {
    Canvas c;
    for (int i = 0; i < 3; ++i)
        addRect(c.oh, Rect(i * 20, 0, 10, 10));
    // Three objects make 0 to 2 the valid indexes, so 3 is the first one out of range.
    c.oh.select(3);
    EXPECT_TRUE(oopsed("select(index:)", "Attempting to select an index out of range"));
    c.oh.objects[2]->rect = Rect(0, 0, 0, 0);
    // Selecting first deactivates, which sweeps out empty objects. The index was valid on entry,
    // but its object is gone before it can be selected.
    c.oh.select(2);
    EXPECT_TRUE(oopsed("select(index:)", "NOTE: Object was empty, removed during deactivation"));
    EXPECT_EQ(c.oh.objects.size(), 2u);
    // addObject refuses both a zero-size rect and an unknown type with null.
    EXPECT_EQ(c.oh.addObject(QStringLiteral("ObjRectangle"), Rect(5, 5, 0, 0)), nullptr);
    EXPECT_EQ(c.oh.addObject(QStringLiteral("ObjNothing"), Rect(5, 5, 1, 1)), nullptr);
    EXPECT_TRUE(oopsed("addObject(type:rect:)", "Failed to add object"));
    ProtoObject* added = c.oh.addObject(QStringLiteral("ObjRectangle"), Rect(5, 5, 8, 8));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->state, "selected");
    // The sweep left two objects and the refused calls added none, so the new one lands at index
    // 2.
    EXPECT_EQ(c.oh.active, 2);
    EXPECT_EQ(c.oh.getActiveType(), "ObjRectangle");
}

TEST(ObjectHandlers, QueriesOverTheScene) {
    Canvas c;
    Framer::shared().source = Rect(0, 0, 100, 50);
    EXPECT_EQ(c.oh.getBoundingRect(), Rect(0, 0, 100, 50));
    EXPECT_EQ(c.oh.getTypesSummary(), "");
    addRect(c.oh, Rect(-10, 5, 20, -30));
    // The negative height means the rect spans y from -25 to 5, and x from -10 to 10. Joined with
    // the image, 0 to 100 by 0 to 50, that gives x from -10 to 100 (110 wide) and y from -25 to 50
    // (75 high).
    EXPECT_EQ(c.oh.getBoundingRect(), Rect(-10, -25, 110, 75));
    addRect(c.oh, Rect(0, 0, 5, 5));
    // The summary has one letter per object, so two rectangles give two letters.
    EXPECT_EQ(c.oh.getTypesSummary(), "RR");
    EXPECT_EQ(c.oh.getPalette(), ObjectHandlers::defaultPalette());
    EXPECT_EQ(c.oh.getPalette().size(), 8);
    // With nothing active the whole image stands in for the object's rect, and the fallback is
    // reported.
    EXPECT_EQ(c.oh.getRect(), Rect(0, 0, 100, 50));
    EXPECT_TRUE(oopsed("getRect()", "ObjectHandlers: no active layer"));
    // An index past the end must give null and a report rather than an access outside the list;
    // getActiveType then answers with an empty string.
    c.oh.active = 9;
    EXPECT_EQ(c.oh.activeObj(), nullptr);
    EXPECT_TRUE(oopsed("activeObj()", "ObjectHandlers: Active index is out fo range"));
    EXPECT_EQ(c.oh.getActiveType(), "");
    // Leaves no index past the end of the list for the canvas teardown to meet.
    c.oh.active.reset();
}

// The property called "size" is reported with the edit type "thickness", so the names used for
// setting and for reporting differ.
TEST(ObjectHandlers, OptionBarEditsReportTheirKind) {
    Canvas c;
    c.drawRect(10, 10, 60, 60);
    c.oh.setActiveProperty(QStringLiteral("size"), QStringLiteral("3"));
    const QVariantMap e = lastEvent("edit");
    EXPECT_EQ(e.value("editType"), "thickness");
    EXPECT_EQ(e.value("value"), "3");
    EXPECT_EQ(e.value("object"), "ObjRectangle");
    EXPECT_EQ(e.value("method"), "toolbar");
    EXPECT_EQ(c.oh.activeObj()->size, 3);
}

TEST(ObjectHandlers, CurtainHiddenWithoutSpotlightsAndCanvasBorder) {
    Canvas c;
    Framer::shared().setZoom(2);
    c.oh.draw();
    EXPECT_TRUE(c.oh.lcurtain->isHidden());
    // At zoom 2 the border is 0.5 wide; it drops to 0 while backdropOn answers true.
    EXPECT_DOUBLE_EQ(c.oh.lcanvas->borderWidth(), 0.5);
    c.oh.hub.backdropOn = [] { return true; };
    c.oh.draw();
    EXPECT_DOUBLE_EQ(c.oh.lcanvas->borderWidth(), 0);
    c.oh.hub.backdropOn = nullptr;
    // A spotlight-like object cuts its outline out of the curtain.
    ProtoObject* hole = addRect(c.oh, Rect(10, 10, 20, 20));
    hole->wantsSpotlight = true;
    // The curtain's path is built while drawing, so setting wantsSpotlight shows only after this
    // call.
    c.oh.draw();
    EXPECT_FALSE(c.oh.lcurtain->isHidden());
    const QPainterPath p = c.oh.lcurtain->path();
    // The hole spans 10 to 30 on both axes: (20, 20) falls inside it and is not covered, while
    // (50, 50) still is.
    EXPECT_FALSE(p.contains(QPointF(20, 20)));
    EXPECT_TRUE(p.contains(QPointF(50, 50)));
}

TEST(ObjectHandlers, SortLayersOrdersByZ) {
    Canvas c;
    ProtoObject* a = addRect(c.oh, Rect(0, 0, 10, 10));
    ProtoObject* b = addRect(c.oh, Rect(0, 0, 10, 10));
    // The first object would otherwise stay below b, which was created later with z 2; 9 makes the
    // two swap places.
    a->layer->setZPosition(9);
    c.oh.sortLayers();
    const auto& subs = c.oh.layer->sublayers();
    // Guards the access at size() - 2 below. The canvas layer stays at the bottom and the objects
    // come last, lowest z first.
    ASSERT_GE(subs.size(), 4u);
    EXPECT_EQ(subs[0], c.oh.lcanvas);
    EXPECT_EQ(subs[subs.size() - 2], b->layer);
    EXPECT_EQ(subs.back(), a->layer);
}

// ---- Event dispatch through the canvas ----

TEST(ObjectDispatch, ClickWithoutDragLeavesNothing) {
    // The press creates an object and the release finds it still empty, so it is dropped. The tool
    // is disarmed as well, unlike after a real drag, where it stays armed.
    Canvas c;
    c.oh.createOnClick = QStringLiteral("ObjRectangle");
    c.press(50, 50);
    c.release(50, 50);
    EXPECT_TRUE(c.oh.objects.empty());
    EXPECT_FALSE(c.oh.active);
    EXPECT_EQ(c.oh.createOnClick, "");
    EXPECT_EQ(Undo::shared().states.size(), 1u); // the empty scene, once
    c.press(60, 60);
    c.release(60, 60);
    // Nothing is armed now and the scene is unchanged, so the second click records no further undo
    // state.
    EXPECT_EQ(Undo::shared().states.size(), 1u);
}

TEST(ObjectDispatch, TopmostObjectRespondsAndSelectionLiftsIt) {
    Canvas c;
    ProtoObject* a = addRect(c.oh, Rect(100, 100, 100, 100));
    ProtoObject* b = addRect(c.oh, Rect(100, 100, 100, 100));
    a->layer->setZPosition(3);
    b->layer->setZPosition(1);
    // getResponder takes view coordinates, while press and release on the canvas take image
    // pixels. The point lies halfway up the left edge, which both rectangles share.
    const QPointF onBorder = Framer::shared().imageToView(100, 150);
    EXPECT_EQ(c.oh.getResponder(onBorder), 0);
    a->layer->setZPosition(1);
    EXPECT_EQ(c.oh.getResponder(onBorder), 1); // equal z: the higher index
    c.press(100, 150);
    c.release(100, 150);
    EXPECT_EQ(c.oh.active, 1);
    // Both stood at z 1, so selecting b lifts it to one above the highest, 2.
    EXPECT_EQ(b->layer->zPosition(), 2);
}

TEST(ObjectDispatch, TabCyclesTheSelection) {
    Canvas c;
    for (int i = 0; i < 3; ++i)
        addRect(c.oh, Rect(10 + i * 50, 10, 40, 40));
    c.oh.select(2);
    c.key(Qt::Key_Tab);
    EXPECT_EQ(c.oh.active, 0);
    // Shift does not reverse the cycle: from 0 the selection goes on to 1, where a backward step
    // would wrap to 2.
    c.key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(c.oh.active, 1);
    c.oh.removeObject(0);
    c.oh.removeObject(0);
    // The active object was index 1, became index 0 with the first removal and went with the
    // second, so the survivor has to be selected afresh.
    c.oh.select(0);
    c.key(Qt::Key_Tab);
    // With a single object the cycle returns to it, and it must end up selected rather than merely
    // deactivated.
    EXPECT_EQ(c.oh.active, 0);
    EXPECT_EQ(c.oh.objects[0]->state, "selected");
}

TEST(ObjectDispatch, DeleteKeysRemoveTheActiveObject) {
    Canvas c;
    const struct {
        int qtKey;
        const char* method;
    } cases[] = {{Qt::Key_Backspace, "hotkey:Backspace"}, {Qt::Key_Delete, "hotkey:Delete"}};
    // Both keys share one canvas, so the second round also shows that drawing works again after a
    // deletion.
    for (const auto& k : cases) {
        c.drawRect(10, 10, 60, 60);
        ASSERT_EQ(c.oh.objects.size(), 1u);
        c.key(k.qtKey);
        EXPECT_TRUE(c.oh.objects.empty());
        EXPECT_EQ(lastEvent("delete").value("method"), k.method);
        EXPECT_EQ(lastEvent("delete").value("object"), "ObjRectangle");
    }
    // The deletion is itself an undo state: the current position holds the empty scene.
    EXPECT_EQ(Undo::shared().sceneOf(Undo::shared().position), "[]");
}

TEST(ObjectDispatch, DuplicateOffsetsTenPointsRightAndDown) {
    Canvas c(2);
    auto* r = c.drawRect(100, 100, 200, 160);
    ASSERT_NE(r, nullptr);
    c.key(Qt::Key_D, Qt::ControlModifier);
    ASSERT_EQ(c.oh.objects.size(), 2u);
    EXPECT_EQ(c.oh.active, 1);
    // Ten points at ratio 2 are 20 image pixels, and down means a smaller y: (100 + 20, 100 - 20).
    EXPECT_EQ(c.oh.objects[1]->rect, Rect(120, 80, 100, 60));
    EXPECT_EQ(c.oh.objects[1]->layer->zPosition(), 2);
    const QVariantMap e = lastEvent("duplicate");
    EXPECT_EQ(e.value("method"), "Cmd+D");
    EXPECT_EQ(e.value("object"), "ObjRectangle");
    Settings::shared().setRealPixels(true);
    c.key(Qt::Key_D, Qt::ControlModifier);
    // With real pixels on, the offset is 10 image pixels. The copy is taken from the active
    // object, which is the previous copy at (120, 80), so it lands at (130, 70).
    EXPECT_EQ(c.oh.objects[2]->rect, Rect(130, 70, 100, 60));
}

TEST(ObjectDispatch, OptionDragMovesAFreshCopy) {
    Canvas c;
    auto* r = c.drawRect(100, 100, 200, 160);
    // The point is on the bottom edge, between the corner handle at x 100 and the middle one at
    // 150, so the drag moves instead of resizing.
    c.press(125, 100, Qt::AltModifier);
    c.drag(145, 90, Qt::AltModifier);
    c.release(145, 90, Qt::AltModifier);
    ASSERT_EQ(c.oh.objects.size(), 2u);
    EXPECT_EQ(r->rect, Rect(100, 100, 100, 60));
    // The copy travels exactly with the pointer, 20 right and 10 down, with no extra ten-point
    // offset.
    EXPECT_EQ(c.oh.objects[1]->rect, Rect(120, 90, 100, 60));
    const QVariantMap e = lastEvent("duplicate");
    EXPECT_EQ(e.value("method"), "Opt+Drag");
    EXPECT_EQ(e.value("object"), "ObjRectangle");
}

TEST(ObjectDispatch, SizeKeysStopAtSeven) {
    Canvas c;
    auto* r = c.drawRect(10, 10, 60, 60);
    r->size = 7;
    c.key(Qt::Key_BracketRight, Qt::ControlModifier);
    EXPECT_EQ(r->size, 7);
    // A step held at the limit still sends an edit event, carrying the unchanged size.
    EXPECT_EQ(lastEvent("edit").value("value"), 7);
    EXPECT_EQ(lastEvent("edit").value("method"), "Cmd+]");
    c.key(Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(r->size, 6);
}

TEST(ObjectDispatch, EscapeCancelsAnArmedTool) {
    Canvas c;
    bool hidden = false;
    // Both callbacks raise the same flag: while a tool is armed, Escape may only disarm it, and
    // neither hiding nor copying may happen.
    EditorKeys::shared().hub.hideMainWindow = [&] { hidden = true; };
    EditorKeys::shared().hub.copyImage = [&] { hidden = true; };
    c.key(Qt::Key_R);
    EXPECT_EQ(c.oh.createOnClick, "ObjRectangle");
    c.key(Qt::Key_Escape);
    EXPECT_EQ(c.oh.createOnClick, "");
    EXPECT_FALSE(hidden);
    // The shared hub would keep references to the local flag after the test ends. Clearing it also
    // clears hasImage, which is therefore given an answer of true.
    EditorKeys::shared().hub = {};
    EditorKeys::shared().hub.hasImage = [] { return true; };
}

// ---- Scene JSON ----

TEST(ObjectScene, WritesTypeAndDumpPairsInCreationOrder) {
    Canvas c;
    EXPECT_EQ(c.oh.sceneJSON(), "[]");
    addRect(c.oh, Rect(1, 2, 3, 4));
    // This object is given a real size, so it is its state and not emptiness that keeps it out of
    // the scene.
    ProtoObject* drawing = c.oh.createObject(QStringLiteral("ObjRectangle"));
    drawing->rect = Rect(5, 5, 5, 5); // still "creating": left out
    const QString scene = c.oh.sceneJSON();
    // Each dump is JSON text stored as a string inside the outer JSON, hence the escaped quotes.
    EXPECT_EQ(scene,
              QStringLiteral(R"([["Glimra.ObjRectangle","%1"]])")
                  .arg(QString(c.oh.objects[0]->dump()).replace(QLatin1String("\""), QLatin1String("\\\""))));
}

TEST(ObjectScene, RestoreRoundTripsByteIdentical) {
    Canvas c;
    addRect(c.oh, Rect(10, 10, 40, 30));
    ProtoObject* b = addRect(c.oh, Rect(60, 10, 40, 30));
    b->setProperty(QStringLiteral("fill"), QStringLiteral("50"));
    b->setProperty(QStringLiteral("color"), QStringLiteral("#00AFEE"));
    const QString scene = c.oh.sceneJSON();
    ASSERT_TRUE(c.oh.restore(scene, 1));
    // Nothing was selected when the text was taken and object 1 is selected now, yet the texts
    // match: selection is not part of the scene.
    EXPECT_EQ(c.oh.sceneJSON(), scene);
    EXPECT_EQ(c.oh.active, 1);
    EXPECT_EQ(c.oh.objects[1]->state, "selected");
    EXPECT_EQ(c.oh.objects[0]->state, "unselected");
}

TEST(ObjectScene, DamagedSceneLeavesTheObjectsAsTheyWere) {
    Canvas c;
    addRect(c.oh, Rect(10, 10, 40, 30));
    c.oh.select(0);
    const QString before = c.oh.sceneJSON();
    // A scene must be an array of arrays of strings. The last sample starts with a well-formed
    // pair and fails later, so restore has to decode the whole text before it touches the current
    // objects.
    for (const char* bad :
         {"", "not json", "{}", "[1]", R"([["Glimra.ObjRectangle",3]])", R"([["a","b"],{}])"}) {
        EXPECT_FALSE(c.oh.restore(QLatin1String(bad), std::nullopt)) << bad;
        EXPECT_EQ(c.oh.sceneJSON(), before) << bad;
        EXPECT_EQ(c.oh.active, 0) << bad;
    }
    EXPECT_TRUE(oopsed("restore(json:active:)", "Cannot decode JSON"));
}

TEST(ObjectScene, RestoreSkipsUnknownAndEmptyEntries) {
    Canvas c;
    // The quotes are already escaped because this text goes inside a JSON string. %1 occurs twice
    // and sets width and height alike, so an argument of 0 makes an empty box.
    const QString box = QStringLiteral(
        R"({\"backgroundAlpha\":0.3,\"color\":\"#F44723\",\"rect\":{\"height\":%1,\"width\":%1,\"x1\":0,\"y1\":0},\"showBackground\":false,\"showBorder\":true,\"size\":1})");
    const QString scene =
        QStringLiteral(
            R"([["Glimra.ObjRectangle","%1"],["Glimra.Unknown","{}"],["ObjRectangle","%2"],["Glimra.ObjRectangle","%3"],["short"]])")
            .arg(box.arg(10), box.arg(0), box.arg(20));
    // The unknown type and the one-element entry are skipped without failing the restore, and
    // index 1 ends up on the 20-pixel box.
    ASSERT_TRUE(c.oh.restore(scene, 1));
    ASSERT_EQ(c.oh.objects.size(), 2u); // the zero-size box went, the later one moved down
    EXPECT_EQ(c.oh.objects[1]->rect.width, 20);
    EXPECT_EQ(c.oh.active, 1);
    // An empty array is a valid scene that clears the list, whereas the empty string is refused as
    // damaged.
    ASSERT_TRUE(c.oh.restore(QStringLiteral("[]"), std::nullopt));
    EXPECT_TRUE(c.oh.objects.empty());
}

TEST(ObjectScene, DirectWritersMatchTheSharedEncoder) {
    // The samples cover an empty string, quotes and backslashes, control characters with and
    // without a short escape, a character outside the 16-bit range, and JSON nested in a string.
    const QString strings[] = {QString(),
                               QStringLiteral("plain"),
                               QStringLiteral("q\"uo\\te/"),
                               QStringLiteral("\b\f\n\r\t"),
                               QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f),
                               QStringLiteral("Grüße ✓ 😀"),
                               QStringLiteral(R"({"a":"b\"c"})")};
    for (const QString& s : strings)
        EXPECT_EQ(JsonText::quoted(s), encode(s)) << s.toStdString();

    Canvas c;
    // Fraction, negative, very small and very large values check that both writers format numbers
    // alike.
    addRect(c.oh, Rect(1.5, -2.25, 3e-7, 1e12));
    addRect(c.oh, Rect(10, 10, 20, 20))->setProperty(QStringLiteral("fill"), QStringLiteral("33"));
    std::vector<std::pair<QString, QString>> pairs;
    for (const auto& o : c.oh.objects)
        pairs.emplace_back(o->qualifiedClassName(), o->dump());
    EXPECT_EQ(c.oh.sceneJSON(), encode(pairs));
}
