#include "annotations/CanvasFixture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>

#include "core/Json.h"
#include "core/JsonText.h"
#include "support/TestUtil.h"

using namespace glimra;
using namespace glimra::test;

namespace {
ProtoObject* addRect(ObjectHandlers& oh, const Rect& r) {
    ProtoObject* o = oh.addObject(QStringLiteral("ObjRectangle"), r);
    oh.deactivate();
    return o;
}

// The view's pictures once every glide has ended: the layers run on the test's own clock.
struct Settled {
    double now = 1000;
    Settled() {
        Transaction::setClock([this] { return now; });
    }
    ~Settled() { Transaction::setClock(nullptr); }
    Settled(const Settled&) = delete;
    Settled& operator=(const Settled&) = delete;
    QImage picture(ShotView& view) {
        now += 1;
        return view.grab().toImage();
    }
};
} // namespace

TEST(Undo, FirstUndoFailsAtTheFirstSnapshot) {
    Canvas c;
    Undo& u = Undo::shared();
    EXPECT_FALSE(u.canUndo());
    EXPECT_FALSE(u.canRedo());
    u.saveState(QString());
    EXPECT_EQ(u.position, 0);
    EXPECT_EQ(u.states.size(), 1u);
    u.undo();
    const QVariantMap e = lastEvent("undo:fail");
    EXPECT_EQ(e.value("status"), "failed");
    EXPECT_EQ(e.value("position"), 0);
    EXPECT_EQ(e.value("count"), 1);
    EXPECT_EQ(u.position, 0);
}

TEST(Undo, UnchangedOrReselectedScenesStoreNothing) {
    Canvas c;
    Undo& u = Undo::shared();
    addRect(c.oh, Rect(10, 10, 20, 20));
    addRect(c.oh, Rect(50, 10, 20, 20));
    c.oh.select(0);
    u.saveState(QString());
    u.saveState(QString());
    EXPECT_EQ(u.states.size(), 1u);
    c.oh.select(1);
    u.saveState(QString());
    EXPECT_EQ(u.states.size(), 1u);
    c.oh.objects[1]->moveBy(5, 0);
    u.saveState(QString());
    ASSERT_EQ(u.states.size(), 2u);
    u.undo();
    EXPECT_EQ(c.oh.active, 0); // the selection stored with the earlier snapshot
    EXPECT_EQ(c.oh.objects[1]->rect.x1, 50);
}

TEST(Undo, NewChangeAfterUndoDropsTheRedoSteps) {
    Canvas c;
    Undo& u = Undo::shared();
    u.saveState(QString());
    addRect(c.oh, Rect(10, 10, 20, 20));
    u.saveState(QString());
    addRect(c.oh, Rect(50, 10, 20, 20));
    u.saveState(QString());
    u.undo();
    u.undo();
    EXPECT_TRUE(c.oh.objects.empty());
    addRect(c.oh, Rect(90, 10, 20, 20));
    u.saveState(QStringLiteral("later"));
    EXPECT_EQ(u.states.size(), 2u);
    EXPECT_EQ(u.position, 1);
    EXPECT_EQ(u.states[1].label, "later");
    u.redo();
    EXPECT_EQ(lastEvent("redo:fail").value("status"), "failed");
}

TEST(Undo, UndoAndRedoGiveByteIdenticalScenes) {
    Canvas c;
    Undo& u = Undo::shared();
    u.saveState(QString());
    QStringList scenes{c.oh.sceneJSON()};
    c.drawRect(10, 10, 110, 80);
    scenes << c.oh.sceneJSON();
    c.key(Qt::Key_F);
    scenes << c.oh.sceneJSON();
    c.key(Qt::Key_Right, Qt::ShiftModifier);
    scenes << c.oh.sceneJSON();
    c.key(Qt::Key_D, Qt::ControlModifier);
    scenes << c.oh.sceneJSON();
    // One snapshot per change, each taken on the key's release.
    ASSERT_EQ(u.states.size(), 5u);
    for (int i = 3; i >= 0; --i) {
        u.undo();
        EXPECT_EQ(c.oh.sceneJSON(), scenes[i]) << i;
        EXPECT_EQ(u.sceneOf(u.position), scenes[i]);
    }
    for (int i = 1; i <= 4; ++i) {
        u.redo();
        EXPECT_EQ(c.oh.sceneJSON(), scenes[i]) << i;
    }
    EXPECT_EQ(lastEvent("redo").value("position"), 4);
}

TEST(Undo, CorruptSnapshotLeavesTheScene) {
    Canvas c;
    Undo& u = Undo::shared();
    addRect(c.oh, Rect(10, 10, 20, 20));
    const QString before = c.oh.sceneJSON();
    EXPECT_FALSE(u.applyState(QStringLiteral("{broken")));
    EXPECT_EQ(c.oh.sceneJSON(), before);
    // A snapshot whose object list is damaged: the scene stays, nothing is emptied.
    u.saveState(QString());
    u.saveState(QString());
    Undo::State s;
    ASSERT_TRUE(decode(u.fullText(0), s));
    s.objects = QStringLiteral("[[\"Glimra.ObjRectangle\"");
    EXPECT_TRUE(u.applyState(encode(s)));
    EXPECT_EQ(c.oh.sceneJSON(), before);
}

TEST(Undo, StateMembersAndTheCropSelection) {
    Canvas c;
    Undo& u = Undo::shared();
    std::optional<Rect> selection;
    std::vector<std::optional<Rect>> applied;
    u.hooks.selection = [&] { return selection; };
    u.hooks.setSelection = [&](const std::optional<Rect>& r) { applied.push_back(r); };
    u.saveState(QString());
    const QJsonObject plain = QJsonDocument::fromJson(u.fullText(0).toUtf8()).object();
    EXPECT_EQ(plain.keys(), (QStringList{"backdropConfig", "counterCount", "cropRect", "objects"}));
    selection = Rect(1, 2, 3, 4);
    addRect(c.oh, Rect(10, 10, 20, 20));
    c.oh.select(0);
    u.saveState(QString());
    EXPECT_TRUE(u.fullText(1).startsWith(
        QStringLiteral("{\"backdropConfig\":\"{}\",\"counterCount\":0,\"cropRect\":")));
    const QJsonObject full = QJsonDocument::fromJson(u.fullText(1).toUtf8()).object();
    EXPECT_EQ(full.value("selectedObj").toInt(), 0);
    EXPECT_EQ(full.value("selectionRect").toObject().value("width").toDouble(), 3);
    u.undo();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_FALSE(applied[0]); // no selection in that state: the crop selection goes off
    u.redo();
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[1], Rect(1, 2, 3, 4));
}

TEST(Undo, CropsAgainOnlyWhenTheCropDiffers) {
    Canvas c;
    Undo& u = Undo::shared();
    std::vector<Rect> crops;
    u.hooks.cropAbsolute = [&](const Rect& r) {
        crops.push_back(r);
        Framer::shared().crop = r;
    };
    const Rect first = Framer::shared().crop;
    u.saveState(QString());
    addRect(c.oh, Rect(10, 10, 20, 20));
    u.saveState(QString());
    u.undo();
    EXPECT_TRUE(crops.empty());
    Framer::shared().crop = Rect(5, 5, 50, 50);
    u.saveState(QString());
    u.undo();
    ASSERT_EQ(crops.size(), 1u);
    EXPECT_EQ(crops[0], first);
}

TEST(Undo, BackdropComparisonFormDecidesAndAppliesTheConfig) {
    Canvas c;
    Undo& u = Undo::shared();
    QString colors = QStringLiteral("#111111");
    QVariantMap appliedConfig;
    int setups = 0;
    u.hooks.backdropConfigJSON = [&](bool comparison) {
        return QStringLiteral(R"({"colors":"%1","isOn":1,"mode":"image"})")
            .arg(comparison ? QString() : colors);
    };
    u.hooks.applyBackdropConfig = [&](const QVariantMap& m) { appliedConfig = m; };
    u.hooks.setupBackdrop = [&] { ++setups; };
    u.saveState(QString());
    colors = QStringLiteral("#222222");
    u.saveState(QString());
    EXPECT_EQ(u.states.size(), 1u); // in image mode the colour list alone is no change
    addRect(c.oh, Rect(10, 10, 20, 20));
    u.saveState(QString());
    u.undo();
    EXPECT_EQ(appliedConfig.value("colors"), "#111111");
    EXPECT_EQ(setups, 1);
}

TEST(Undo, ImageLoadStartsANewHistory) {
    Canvas c;
    Undo& u = Undo::shared();
    u.saveState(QString());
    addRect(c.oh, Rect(10, 10, 20, 20));
    u.saveState(QString());
    // What loading the next image does: drop the objects, then begin its own history.
    c.oh.removeAll();
    u.startNewHistory();
    EXPECT_EQ(u.states.size(), 1u);
    EXPECT_EQ(u.position, 0);
    u.undo();
    EXPECT_EQ(lastEvent("undo:fail").value("count"), 1);
    EXPECT_TRUE(c.oh.objects.empty());
}

TEST(Undo, DebouncedSavesCollapseIntoOne) {
    Canvas c;
    Undo& u = Undo::shared();
    u.saveState(QString());
    for (int i = 0; i < 3; ++i) {
        c.oh.counterCount = i + 1;
        u.scheduleDebouncedSave();
        spin(50);
    }
    EXPECT_EQ(u.states.size(), 1u);
    EXPECT_TRUE(waitFor([&] { return u.states.size() == 2; }, 2000));
    spin(400);
    EXPECT_EQ(u.states.size(), 2u);
    Undo::State s;
    ASSERT_TRUE(decode(u.fullText(1), s));
    EXPECT_EQ(s.counterCount, 3);
}

TEST(Undo, CreatingObjectsAreLeftOutAndSnapshotsChangeNothing) {
    Canvas c;
    c.oh.createOnClick = QStringLiteral("ObjRectangle");
    c.press(10, 10);
    c.drag(50, 50);
    ASSERT_EQ(c.oh.objects.size(), 1u);
    Undo::shared().saveState(QString());
    EXPECT_EQ(Undo::shared().sceneOf(0), "[]");
    EXPECT_EQ(c.oh.objects[0]->state, "creating");
    c.release(50, 50);
    EXPECT_EQ(Undo::shared().states.size(), 2u);
}

TEST(EditorKeys, UndoKeysWalkTheHistory) {
    Canvas c;
    Undo::shared().saveState(QString());
    c.drawRect(10, 10, 60, 60);
    ASSERT_EQ(c.oh.objects.size(), 1u);
    c.key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(c.oh.objects.empty());
    c.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(c.oh.objects.size(), 1u);
}

TEST(EditorKeys, ToolKeysAndEscape) {
    Canvas c;
    EditorKeys::Hub& hub = EditorKeys::shared().hub;
    QStringList calls;
    hub.copyImage = [&] { calls << "copy"; };
    hub.saveImage = [&] { calls << "save"; };
    hub.hideMainWindow = [&] { calls << "hide"; };
    // The rectangle key arms its tool; with the left button down it does not.
    Handlers::shared().pressedMouseButtons[0] = true;
    c.key(Qt::Key_R);
    EXPECT_EQ(c.oh.createOnClick, "");
    Handlers::shared().pressedMouseButtons[0] = false;
    c.key(Qt::Key_R);
    EXPECT_EQ(c.oh.createOnClick, "ObjRectangle");
    c.key(Qt::Key_V);
    EXPECT_EQ(c.oh.createOnClick, "");
    const struct {
        bool copyOnEsc, saveOnEsc;
        const char* effect;
    } cases[] = {{true, false, "copy"}, {false, true, "save"}, {false, false, "hide"}};
    for (const auto& k : cases) {
        calls.clear();
        Settings::shared().setCopyOnEsc(k.copyOnEsc);
        Settings::shared().setSaveOnEsc(k.saveOnEsc);
        c.key(Qt::Key_Escape);
        EXPECT_EQ(calls, QStringList{QLatin1String(k.effect)});
    }
    // With a panel showing, Escape only hides the panel.
    calls.clear();
    hub.hideHelpers = [] { return true; };
    c.key(Qt::Key_Escape);
    EXPECT_TRUE(calls.isEmpty());
    hub = {};
    hub.hasImage = [] { return true; };
}

TEST(Undo, SnapshotTextMatchesTheSharedEncoder) {
    Canvas c;
    Undo::State s;
    s.objects = QStringLiteral(R"([["Glimra.ObjRectangle","{\"a\":1}"]])");
    s.cropRect = Rect(0.5, 1, 1024, 768.25);
    s.counterCount = 3;
    s.backdropConfig = QStringLiteral(R"({"isOn":0})");
    EXPECT_EQ(Undo::stateText(s, JsonText::quoted(s.objects)), encode(s));
    s.selectedObj = 2;
    s.selectionRect = Rect(-1, -2, 30, -40);
    s.stacking = std::vector<double>{3, -30, 1.5, 0.1, 1e17};
    EXPECT_EQ(Undo::stateText(s, JsonText::quoted(s.objects)), encode(s));
}

TEST(Undo, ALongHistoryOfAGrowingSceneGivesBackEveryStepAndStaysSmall) {
    Canvas c;
    Undo& u = Undo::shared();
    ObjectHandlers& oh = ObjectHandlers::shared();
    u.startNewHistory();
    std::vector<QString> scenes{oh.sceneJSON()};
    // Objects added, moved at the front and at the back, removed.
    for (int i = 0; i < 53; ++i) {
        if (i % 7 == 6 && oh.objects.size() > 1)
            oh.removeObject(0);
        else if (i % 3 == 2)
            oh.objects.front()->moveBy(3, 1);
        else
            addRect(oh, Rect(10 + i * 5, 10 + i * 3, 40, 30));
        u.saveState(QString());
        scenes.push_back(oh.sceneJSON());
    }
    ASSERT_EQ(u.states.size(), scenes.size());
    qsizetype whole = 0;
    for (int i = 0; i < int(scenes.size()); ++i)
        whole += u.fullText(i).size() * 2;
    EXPECT_LT(u.storedBytes() * 4, whole);
    // Walking back and forth, each step puts back exactly the scene it saved.
    for (int i = int(scenes.size()) - 2; i >= 0; --i) {
        u.undo();
        ASSERT_EQ(oh.sceneJSON(), scenes[std::size_t(i)]) << i;
    }
    for (int i = 1; i < int(scenes.size()); ++i) {
        u.redo();
        ASSERT_EQ(oh.sceneJSON(), scenes[std::size_t(i)]) << i;
    }
    // A new change in the middle of the history builds on the step it follows.
    for (int i = 0; i < 20; ++i)
        u.undo();
    const int at = u.position;
    addRect(oh, Rect(500, 500, 20, 20));
    u.saveState(QString());
    EXPECT_EQ(u.position, at + 1);
    const QString branched = oh.sceneJSON();
    u.undo();
    EXPECT_EQ(oh.sceneJSON(), scenes[std::size_t(at)]);
    u.redo();
    EXPECT_EQ(oh.sceneJSON(), branched);
}

TEST(Undo, AReplacedImageIsOneStepAndOnlyImagesOfKeptStepsStay) {
    Canvas c;
    Undo& u = Undo::shared();
    std::vector<QSize> shown;
    u.hooks.replaceImage = [&](const QImage& image) {
        shown.push_back(image.size());
        return !image.isNull();
    };
    const QImage first(40, 30, QImage::Format_RGB32), second(20, 15, QImage::Format_RGB32),
        third(10, 8, QImage::Format_RGB32);
    addRect(c.oh, Rect(1, 1, 5, 5));
    u.saveState(QString());
    ASSERT_TRUE(u.replaceImage(first, second));
    EXPECT_EQ(u.states.size(), 2u);
    EXPECT_EQ(u.images.size(), 2u);
    // The snapshot names the image only once it is not the one the history began with.
    EXPECT_FALSE(u.fullText(0).contains(QLatin1String("\"image\"")));
    EXPECT_TRUE(u.fullText(1).contains(QLatin1String("\"image\":\"1\"")));
    u.undo();
    u.redo();
    u.undo();
    EXPECT_EQ(shown, (std::vector<QSize>{{20, 15}, {40, 30}, {20, 15}, {40, 30}}));
    // A new step from the first image drops the redo step and the image only it named.
    ASSERT_TRUE(u.replaceImage(first, third));
    EXPECT_EQ(u.images.size(), 2u);
    EXPECT_EQ(u.images.count(QStringLiteral("1")), 0u);
    // A refused image changes nothing.
    const std::size_t steps = u.states.size();
    EXPECT_FALSE(u.replaceImage(third, QImage()));
    u.hooks.replaceImage = [](const QImage&) { return false; };
    EXPECT_FALSE(u.replaceImage(third, first));
    EXPECT_EQ(u.states.size(), steps);
    EXPECT_EQ(u.images.size(), 2u);
    u.startNewHistory();
    EXPECT_TRUE(u.images.empty());
    u.hooks.replaceImage = nullptr;
}

// A step rebuilds only the objects whose records differ; every other object stays as it is,
// and the scene, its order and its stacking come back exactly.
TEST(Undo, AStepRebuildsOnlyTheObjectsThatDiffer) {
    const struct {
        const char* name;
        std::function<void(ObjectHandlers&)> edit;
        int kept; // objects of the six that the step leaves as they are
    } cases[] = {
        {"move the middle one", [](ObjectHandlers& oh) { oh.objects[2]->moveBy(7, 3); }, 5},
        {"remove the first", [](ObjectHandlers& oh) { oh.removeObject(0); }, 5},
        {"remove the last", [](ObjectHandlers& oh) { oh.removeObject(5); }, 5},
        {"add one on top", [](ObjectHandlers& oh) { addRect(oh, Rect(300, 300, 10, 10)); }, 6},
        {"another kind in the middle",
         [](ObjectHandlers& oh) {
             oh.removeObject(3);
             oh.addObject(QStringLiteral("ObjOval"), Rect(5, 5, 30, 30));
             oh.deactivate();
             std::rotate(oh.objects.begin() + 3, oh.objects.end() - 1, oh.objects.end());
             for (std::size_t i = 0; i < oh.objects.size(); ++i)
                 oh.objects[i]->layer->setZPosition(double(i + 1));
         },
         5},
        {"second and fifth change",
         [](ObjectHandlers& oh) {
             oh.objects[1]->moveBy(1, 0);
             oh.objects[4]->moveBy(0, 1);
         },
         2},
    };
    for (const auto& c : cases) {
        Canvas canvas;
        ObjectHandlers& oh = canvas.oh;
        Undo& u = Undo::shared();
        u.startNewHistory();
        for (int i = 0; i < 6; ++i) {
            oh.addObject(i % 2 ? QStringLiteral("ObjOval") : QStringLiteral("ObjRectangle"),
                         Rect(10 + 40 * i, 10, 30, 20));
            oh.deactivate();
        }
        u.saveState(QString());
        const QString before = oh.sceneJSON();
        // The layers are held here, so a rebuilt object can't get an old one's address.
        std::vector<LayerPtr> original;
        for (const auto& o : oh.objects)
            original.push_back(o->layer);
        c.edit(oh);
        u.saveState(QString());
        const QString after = oh.sceneJSON();
        ASSERT_NE(before, after) << c.name;
        u.undo();
        EXPECT_EQ(oh.sceneJSON(), before) << c.name;
        int kept = 0;
        for (std::size_t i = 0; i < oh.objects.size(); ++i) {
            if (i < original.size() && oh.objects[i]->layer == original[i]) ++kept;
            if (i > 0)
                EXPECT_GT(oh.objects[i]->layer->zPosition(), oh.objects[i - 1]->layer->zPosition()) << c.name;
        }
        EXPECT_EQ(kept, c.kept) << c.name;
        u.redo();
        EXPECT_EQ(oh.sceneJSON(), after) << c.name;
        for (std::size_t i = 1; i < oh.objects.size(); ++i)
            EXPECT_GT(oh.objects[i]->layer->zPosition(), oh.objects[i - 1]->layer->zPosition()) << c.name;
        u.undo();
        EXPECT_EQ(oh.sceneJSON(), before) << c.name;
    }
}

// A step puts back the scene stored for it, whatever happened to the objects since the last
// save: a move that was never saved, or an object gone or added outside the history, is
// undone with the rest. The records a step keeps give the same scene as its stored text.
TEST(Undo, AStepPutsBackItsStoredSceneWhateverChangedSinceTheLastSave) {
    const struct {
        const char* name;
        std::function<void(ObjectHandlers&)> unsaved;
    } cases[] = {
        {"an object the step keeps moved", [](ObjectHandlers& oh) { oh.objects[4]->moveBy(9, 9); }},
        {"the stepped object moved again", [](ObjectHandlers& oh) { oh.objects[2]->moveBy(-5, 2); }},
        {"the first and last moved",
         [](ObjectHandlers& oh) {
             oh.objects.front()->moveBy(3, 0);
             oh.objects.back()->moveBy(0, 3);
         }},
        {"one removed", [](ObjectHandlers& oh) { oh.removeObject(1); }},
        {"one added", [](ObjectHandlers& oh) { addRect(oh, Rect(200, 200, 20, 20)); }},
    };
    for (const auto& c : cases) {
        Canvas canvas;
        ObjectHandlers& oh = canvas.oh;
        Undo& u = Undo::shared();
        u.startNewHistory();
        for (int i = 0; i < 6; ++i)
            addRect(oh, Rect(10 + 40 * i, 10, 30, 20));
        u.saveState(QString());
        const QString before = oh.sceneJSON();
        oh.objects[2]->moveBy(7, 3);
        u.saveState(QString());
        const QString after = oh.sceneJSON();
        c.unsaved(oh);
        ASSERT_NE(oh.sceneJSON(), after) << c.name;
        u.undo();
        EXPECT_EQ(oh.sceneJSON(), before) << c.name;
        EXPECT_EQ(oh.sceneJSON(), u.sceneOf(u.position)) << c.name;
        c.unsaved(oh);
        u.redo();
        EXPECT_EQ(oh.sceneJSON(), after) << c.name;
        EXPECT_EQ(oh.sceneJSON(), u.sceneOf(u.position)) << c.name;
    }
}

// Each step's picture comes back with the step, stacking included, whichever way the history
// is walked there: pressing an object lifts it (the step after the press keeps the lift),
// pasting and duplicating put the copy on top, removing takes one out of the middle, and
// overlays stay beneath the others in the order they were pasted. At one and at two pixels a
// point.
TEST(Undo, EveryStepShowsItsStackingWhicheverWayItIsReached) {
    for (const double dpr : {1.0, 2.0}) {
        Canvas c(dpr);
        Settled clock;
        Undo& u = Undo::shared();
        u.startNewHistory();
        const double k = dpr; // image pixels per point
        auto draw = [&](double x0, double y0, double x1, double y1) {
            return [=, &c] { c.drawRect(x0 * k, y0 * k, x1 * k, y1 * k); };
        };
        auto colour = [&](const char* hex) {
            return [=, &c] { c.oh.setActiveProperty(QStringLiteral("color"), QLatin1String(hex)); };
        };
        auto opaque = [&] { c.key(Qt::Key_0, {}, QStringLiteral("0")); };
        auto pressAt = [&](double x, double y) {
            return [=, &c] {
                c.press(x * k, y * k);
                c.release(x * k, y * k);
            };
        };
        // A press selects and lifts, which is no step of its own; the nudge after it is one.
        auto pressAndNudge = [&](double x, double y) {
            return [=, &c] {
                pressAt(x, y)();
                c.key(Qt::Key_Right);
            };
        };
        auto overlay = [&](QColor fill, int w, int h) {
            return [=, &c] {
                QImage picture(int(w * k), int(h * k), QImage::Format_ARGB32_Premultiplied);
                picture.fill(fill);
                QGuiApplication::clipboard()->setImage(picture);
                c.key(Qt::Key_V, Qt::ControlModifier);
            };
        };
        const std::vector<std::pair<const char*, std::function<void()>>> steps{
            {"A", draw(30, 30, 200, 170)},
            {"A red", colour("#D02020")},
            {"A filled", opaque},
            {"B over A", draw(330, 260, 120, 100)}, // from the corner off A
            {"B yellow", colour("#F0C000")},
            {"B filled", opaque},
            {"A pressed, so lifted over B, and nudged", pressAndNudge(50, 50)},
            {"an overlay under both", overlay(QColor(30, 160, 60), 150, 100)},
            {"a smaller overlay over the first", overlay(QColor(40, 60, 200), 60, 40)},
            {"A copied and pasted on top",
             [&] {
                 pressAt(50, 50)();
                 c.key(Qt::Key_C, Qt::ControlModifier);
                 c.key(Qt::Key_V, Qt::ControlModifier);
             }},
            {"B lifted over both and nudged", pressAndNudge(300, 240)},
            {"A lifted from under its copy and nudged", pressAndNudge(33, 100)},
            {"A removed", [&] { c.key(Qt::Key_Backspace); }},
            {"the copy lifted over B and nudged", pressAndNudge(50, 30)},
            {"the copy duplicated", [&] { c.key(Qt::Key_D, Qt::ControlModifier); }},
        };
        auto picture = [&] { return clock.picture(c.view); };
        std::vector<QImage> seen{picture()};
        for (const auto& [name, act] : steps) {
            const std::size_t before = u.states.size();
            act();
            ASSERT_EQ(u.states.size(), before + 1) << name << " at dpr " << dpr << " is not one step";
            seen.push_back(picture());
            ASSERT_NE(seen.back(), seen[seen.size() - 2]) << name << " showed nothing new";
        }
        int at = int(seen.size()) - 1;
        auto walk = [&](int by) {
            for (; by != 0; by += by < 0 ? 1 : -1) {
                if (by < 0) {
                    u.undo();
                    --at;
                } else {
                    u.redo();
                    ++at;
                }
                EXPECT_EQ(picture(), seen[std::size_t(at)])
                    << (by < 0 ? "undo" : "redo") << " to the step after "
                    << (at ? steps[std::size_t(at - 1)].first : "nothing") << " at dpr " << dpr;
            }
        };
        walk(-3);
        walk(+2);
        walk(-6);
        walk(+5);
        walk(-9);
        walk(+3);
        walk(-at);
        walk(int(seen.size()) - 1);
    }
}

// Sorting the layers for an export, between steps, leaves every step's stacking as it was:
// overlapping overlays keep the order they were pasted in, a rectangle lifted over them stays.
TEST(Undo, AnExportBetweenStepsLeavesTheirStacking) {
    Canvas c;
    Settled clock;
    Undo& u = Undo::shared();
    u.startNewHistory();
    std::vector<QImage> seen{clock.picture(c.view)};
    auto step = [&](const std::function<void()>& act) {
        act();
        seen.push_back(clock.picture(c.view));
        ASSERT_EQ(u.states.size(), seen.size());
    };
    step([&] { c.drawRect(20, 20, 150, 200); });
    step([&] { c.drawRect(60, 150, 260, 280); });
    // Overlays land at one corner: each narrower one covers part of the one before.
    const struct {
        QColor fill;
        int width;
    } overlays[] = {{QColor(30, 160, 60), 120}, {QColor(40, 60, 200), 80}, {QColor(200, 40, 40), 40}};
    for (const auto& o : overlays)
        step([&] {
            QImage picture(o.width, 60, QImage::Format_ARGB32_Premultiplied);
            picture.fill(o.fill);
            QGuiApplication::clipboard()->setImage(picture);
            c.key(Qt::Key_V, Qt::ControlModifier);
        });
    // The first rectangle, pressed on its left side, lifted over the second and nudged.
    step([&] {
        c.press(20, 100);
        c.release(20, 100);
        c.key(Qt::Key_Right);
    });
    // The middle overlay, pressed where it shows, moved by a key.
    step([&] {
        c.press(160, 130);
        c.release(160, 130);
        c.key(Qt::Key_Right);
    });
    ASSERT_EQ(seen.size(), 8u);
    c.oh.sortLayers();
    u.undo();
    EXPECT_EQ(clock.picture(c.view), seen[6]);
    c.oh.sortLayers();
    for (int at = 5; at >= 2; --at) {
        u.undo();
        EXPECT_EQ(clock.picture(c.view), seen[std::size_t(at)]) << at;
    }
    c.oh.sortLayers();
    for (int at = 3; at <= 7; ++at) {
        u.redo();
        EXPECT_EQ(clock.picture(c.view), seen[std::size_t(at)]) << at;
    }
}

// A snapshot without a stacking (an empty scene's, or one written before the stacking was
// kept) stacks its objects in list order, the first lowest, whatever was lifted since.
TEST(Undo, ASnapshotWithoutAStackingStacksInListOrder) {
    Canvas c;
    Undo& u = Undo::shared();
    for (int i = 0; i < 4; ++i)
        addRect(c.oh, Rect(10 + 30 * i, 10, 50, 50));
    u.saveState(QString());
    Undo::State s;
    ASSERT_TRUE(decode(u.fullText(0), s));
    ASSERT_TRUE(s.stacking);
    EXPECT_EQ(s.stacking->size(), 4u);
    s.stacking.reset();
    const QString older = encode(s);
    ASSERT_FALSE(older.contains(QLatin1String("stacking")));
    for (const int lifted : {0, 2}) {
        c.press(15 + 30 * lifted, 15);
        c.release(15 + 30 * lifted, 15);
    }
    ASSERT_GT(c.oh.objects[0]->layer->zPosition(), c.oh.objects[3]->layer->zPosition());
    c.oh.objects[1]->moveBy(0, 3); // rebuilt by the step, the others kept
    EXPECT_TRUE(u.applyState(older));
    for (std::size_t i = 1; i < c.oh.objects.size(); ++i)
        EXPECT_GT(c.oh.objects[i]->layer->zPosition(), c.oh.objects[i - 1]->layer->zPosition()) << i;
}
