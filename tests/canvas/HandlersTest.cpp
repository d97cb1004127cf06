/*
 * Checks how Handlers routes pointer, wheel and key events to pan, crop tool, ruler or objects. A
 * Rig plugs logging fakes into a fresh Handlers, so a test sends events in view points and then
 * compares one ordered log of calls in device pixels. The owner of a gesture is chosen at mouse
 * down and held in mmode until the release. Framer, PressedKeys and EditorLayers are shared
 * between tests, so a test sets or clears the parts it depends on.
 */
#include "canvas/Handlers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/PressedKeys.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <optional>
#include <vector>

using namespace glimra;

namespace {

// Every route writes what reached it, with its point, into one log.
struct Log {
    QStringList calls;
    void add(const QString& what, double x, double y) {
        calls << QStringLiteral("%1 %2,%3").arg(what).arg(x).arg(y);
    }
};

// Besides logging, it keeps a dragging flag between panStart and panEnd, so that isDragging
// answers as it would during a real pan.
struct PanZoomLog : Handlers::PanZoom {
    Log& log;
    bool dragging = false;
    explicit PanZoomLog(Log& l) : log(l) {}
    void panStart(int b, double x, double y) override {
        log.add(QStringLiteral("panStart%1").arg(b), x, y);
        dragging = true;
    }
    void panDrag(int b, double x, double y) override { log.add(QStringLiteral("panDrag%1").arg(b), x, y); }
    void panEnd(int b, double x, double y) override {
        log.add(QStringLiteral("panEnd%1").arg(b), x, y);
        dragging = false;
    }
    void scrollWheel(const MouseEvt&, const std::array<bool, 6>&, double x, double y) override {
        log.add(QStringLiteral("wheel"), x, y);
    }
    void magnify(const MouseEvt& e, double x, double y) override {
        log.add(QStringLiteral("magnify%1").arg(e.magnification), x, y);
    }
    bool isDragging() const override { return dragging; }
};

// On by default, so in a plain Rig a left click goes to the crop tool. Tests aimed at the objects
// must switch it off first.
struct CropLog : Handlers::CropTool {
    Log& log;
    bool isOn = true;
    explicit CropLog(Log& l) : log(l) {}
    bool on() const override { return isOn; }
    void mouseDown(const MouseEvt&, int b, double x, double y) override {
        log.add(QStringLiteral("cropDown%1").arg(b), x, y);
    }
    void mouseDrag(const MouseEvt&, double x, double y) override {
        log.add(QStringLiteral("cropDrag"), x, y);
    }
    void mouseUp(const MouseEvt&, double x, double y) override { log.add(QStringLiteral("cropUp"), x, y); }
    void mouseMoved(double x, double y) override { log.add(QStringLiteral("cropMoved"), x, y); }
    QString cursor(double, double) override { return QStringLiteral("crosshair"); }
};

struct RulerLog : Handlers::Ruler {
    Log& log;
    bool isOn = false;
    explicit RulerLog(Log& l) : log(l) {}
    bool on() const override { return isOn; }
    void commitMeasurement() override { log.calls << QStringLiteral("commit"); }
    void handleMouseMove(double x, double y) override { log.add(QStringLiteral("rulerMove"), x, y); }
    void changeSensitivity(const MouseEvt&) override { log.calls << QStringLiteral("sensitivity"); }
};

// Stands in for the drawn objects. It claims the mouse when a tool is armed or an object is under
// the pointer, and the tests steer it through these fields. The states are indexed without a
// check, so an index put into under must exist in states.
struct ObjectsLog : Handlers::Objects {
    Log& log;
    QString armed;
    std::vector<QString> states;
    std::optional<int> under;
    std::optional<int> active;
    explicit ObjectsLog(Log& l) : log(l) {}
    bool handlesMouse(int, double, double) override { return !armed.isEmpty() || under.has_value(); }
    void mouseDown(const MouseEvt&, double x, double y, int b) override {
        log.add(QStringLiteral("objDown%1").arg(b), x, y);
    }
    void mouseDrag(const MouseEvt&, double x, double y, int b) override {
        log.add(QStringLiteral("objDrag%1").arg(b), x, y);
    }
    void mouseUp(const MouseEvt&, double x, double y, int b) override {
        log.add(QStringLiteral("objUp%1").arg(b), x, y);
    }
    void dblClick(const MouseEvt&, double x, double y, int) override {
        log.add(QStringLiteral("dblClick"), x, y);
    }
    std::optional<int> getResponder(double, double) override { return under; }
    QString getCursor(double, double) override { return QStringLiteral("move"); }
    void escEvent() override { log.calls << QStringLiteral("esc"); }
    bool hasActive() const override { return active.has_value(); }
    QString createOnClick() const override { return armed; }
    int objectCount() const override { return int(states.size()); }
    QString objectState(int i) const override { return states[std::size_t(i)]; }
    void setObjectState(int i, const QString& s) override { states[std::size_t(i)] = s; }
    void highlightKnobs(double x, double y) override { log.add(QStringLiteral("knobs"), x, y); }
};

// The log comes first because the fakes keep a reference to it, and h comes after the fakes it
// points to, so it is destroyed before them. The hub callbacks capture this, so a Rig must stay
// where it was built.
struct Rig {
    Log log;
    PanZoomLog pan{log};
    CropLog crop{log};
    RulerLog ruler{log};
    ObjectsLog objects{log};
    Handlers h;
    bool image = true;
    QStringList cursors;
    int statusUpdates = 0;
    std::optional<QPointF> colorAt;
    int dragOuts = 0;

    explicit Rig(double dpr) {
        // The ratio goes into the shared Framer and remains there after the Rig is gone, which is
        // why each Rig has to be given one.
        Framer::shared().setDpr(dpr);
        h.frameHandlers = &pan;
        h.cropTool = &crop;
        h.ruler = &ruler;
        h.objectHandlers = &objects;
        h.hub.hasImage = [this] { return image; };
        h.hub.hasRenderedImage = [] { return true; };
        h.hub.setCursor = [this](const QString& c) { cursors << c; };
        h.hub.updateStatusBar = [this] { ++statusUpdates; };
        h.hub.identifyColor = [this](bool, double x, double y) { colorAt = QPointF(x, y); };
        h.hub.dragOut = [this](const MouseEvt&) { ++dragOuts; };
    }
};

MouseEvt plain() {
    return MouseEvt{};
}
MouseEvt withMods(KeyModifiers m) {
    MouseEvt e;
    e.modifierFlags = m;
    return e;
}

} // namespace

TEST(Handlers, ClickReachesCropToolInDevicePixels) {
    const struct {
        double dpr;
        // For button events x is scaled by the ratio and then reduced by 1, while y is only
        // scaled: at ratio 2, (100, 50) becomes (199, 100).
        const char* down;
        const char* up;
    } cases[] = {{1, "cropDown0 99,50", "cropUp 109,60"}, {2, "cropDown0 199,100", "cropUp 219,120"}};
    for (const auto& c : cases) {
        Rig r(c.dpr);
        r.h.mouseDown(plain(), 0, 100, 50);
        EXPECT_EQ(r.h.mmode, QStringLiteral("croptool"));
        r.h.mouseUp(plain(), 0, 110, 60);
        // The objects get an esc before the crop tool sees the press, so the order in the log
        // matters here.
        EXPECT_EQ(r.log.calls, QStringList({QStringLiteral("esc"), QString::fromLatin1(c.down),
                                            QString::fromLatin1(c.up)}))
            << c.dpr;
        EXPECT_EQ(r.h.mmode, QStringLiteral("default"));
        EXPECT_FALSE(r.h.pressedMouseButtons[0]);
        EXPECT_GE(r.statusUpdates, 2);
    }
}

TEST(Handlers, WheelAndPinchAreNotShifted) {
    for (double dpr : {1.0, 2.0}) {
        Rig r(dpr);
        r.h.scrollWheel(plain(), 100, 50);
        MouseEvt pinch;
        pinch.magnification = 0.5;
        r.h.magnify(pinch, 10, 20);
        EXPECT_EQ(r.log.calls, QStringList({QStringLiteral("wheel %1,%2").arg(100 * dpr).arg(50 * dpr),
                                            QStringLiteral("magnify0.5 %1,%2").arg(10 * dpr).arg(20 * dpr)}));
    }
    Rig r(2);
    r.ruler.isOn = true;
    r.h.scrollWheel(plain(), 1, 1);
    EXPECT_EQ(r.log.calls, QStringList({QStringLiteral("sensitivity")})) << "the ruler takes the wheel";
    r.image = false;
    r.ruler.isOn = false;
    r.h.scrollWheel(plain(), 1, 1);
    // The ruler's entry is the first of the two and the wheel sent without an image is the second.
    // The pointer events, by contrast, are dropped when there is no image.
    EXPECT_EQ(r.log.calls.size(), 2) << "wheel works without an image";
}

TEST(Handlers, ButtonsChooseTheGestureOwner) {
    const struct {
        int button;
        bool cropOn;
        QString armed;
        const char* firstCall;
        const char* mode;
    } cases[] = {
        {1, true, {}, "panStart1 199,100", "pan"},
        {2, true, {}, "panStart2 199,100", "pan"},
        {3, false, {}, "cropDown3 199,100", "croptool"},
        {4, false, {}, nullptr, "default"},
        {4, false, QStringLiteral("ObjArrow"), "objDown4 199,100", "objectHandlers"},
        {0, false, QStringLiteral("ObjArrow"), "objDown0 199,100", "objectHandlers"},
        {0, true, QStringLiteral("ObjArrow"), "cropDown0 199,100", "croptool"},
    };
    for (const auto& c : cases) {
        Rig r(2);
        r.crop.isOn = c.cropOn;
        r.objects.armed = c.armed;
        r.h.mouseDown(plain(), c.button, 100, 50);
        // Some routes send an esc before the call of interest, so it is removed to let one table
        // serve them all.
        r.log.calls.removeAll(QStringLiteral("esc"));
        if (c.firstCall) {
            ASSERT_FALSE(r.log.calls.isEmpty()) << c.button;
            EXPECT_EQ(r.log.calls.first(), QString::fromLatin1(c.firstCall)) << c.button;
        } else {
            EXPECT_TRUE(r.log.calls.isEmpty()) << c.button;
        }
        EXPECT_EQ(r.h.mmode, QString::fromLatin1(c.mode)) << c.button;
    }
}

TEST(Handlers, DragsFollowTheModeChosenAtMouseDown) {
    Rig r(2);
    r.objects.armed = QStringLiteral("ObjRectangle");
    r.crop.isOn = false;
    r.h.mouseDown(plain(), 0, 10, 10);
    // From here on handlesMouse returns false, so the drag can reach the objects only through the
    // mode stored at mouse down.
    r.objects.armed.clear(); // the tool is used up; the gesture still belongs to the objects
    r.h.mouseDrag(plain(), 0, 20, 30);
    MouseEvt twice;
    // The double click is recognised at the release: objUp is still delivered first, and dblClick
    // follows at the same point.
    twice.clickCount = 2;
    r.h.mouseUp(twice, 0, 20, 30);
    EXPECT_EQ(r.log.calls, QStringList({QStringLiteral("objDown0 19,20"), QStringLiteral("objDrag0 39,60"),
                                        QStringLiteral("objUp0 39,60"), QStringLiteral("dblClick 39,60")}));
    // The last position is kept in device pixels with the shift applied: 20 * 2 - 1 is 39.
    EXPECT_DOUBLE_EQ(r.h.mouseDX, 39);
    EXPECT_DOUBLE_EQ(r.h.mouseDY, 60);
    EXPECT_EQ(r.h.mmode, QStringLiteral("default"));
}

TEST(Handlers, NestedGestureHandsTheModeBack) {
    Rig r(1);
    r.h.mouseDown(plain(), 0, 10, 10);
    EXPECT_EQ(r.h.mmode, QStringLiteral("croptool"));
    // A second button pressed during the crop gesture takes the mode over. Its release has to
    // restore croptool, not default, or the cropUp of the first button would be lost.
    r.h.mouseDown(plain(), 1, 20, 20);
    EXPECT_EQ(r.h.mmode, QStringLiteral("pan"));
    r.h.mouseDrag(plain(), 1, 25, 20);
    r.h.mouseUp(plain(), 1, 25, 20);
    EXPECT_EQ(r.h.mmode, QStringLiteral("croptool"));
    r.h.mouseUp(plain(), 0, 30, 30);
    EXPECT_EQ(r.h.mmode, QStringLiteral("default"));
    EXPECT_TRUE(r.log.calls.contains(QStringLiteral("panDrag1 24,20")));
    EXPECT_EQ(r.log.calls.last(), QStringLiteral("cropUp 29,30"));
    r.h.mouseUp(plain(), 0, 30, 30);
    EXPECT_EQ(r.h.mmode, QStringLiteral("default")) << "a stray release leaves the mode alone";
}

TEST(Handlers, HeldSpaceZOrYPanWithTheLeftButton) {
    for (int code : {49, 6, 16}) {
        Rig r(2);
        // The pressed keys are shared, so they are cleared before and after each round. A key left
        // down would turn the left clicks of later tests into pans.
        PressedKeys::shared().clear();
        PressedKeys::shared().keyPressed(code);
        r.h.mouseDown(plain(), 0, 100, 50);
        EXPECT_EQ(r.h.mmode, QStringLiteral("pan")) << code;
        // value returns an empty string when the log is empty, so a missing call fails the
        // comparison instead of reading out of range.
        EXPECT_EQ(r.log.calls.value(0), QStringLiteral("panStart0 199,100")) << code;
        PressedKeys::shared().clear();
    }
}

TEST(Handlers, ControlClickIsIgnoredAndControlDragDragsOut) {
    Rig r(2);
    r.h.mouseDown(withMods(KeyModifier::Control), 0, 10, 10);
    EXPECT_TRUE(r.log.calls.isEmpty());
    EXPECT_EQ(r.h.mmode, QStringLiteral("default"));
    // The press left no mode behind, so the drag is recognised by its own Control modifier and
    // goes to the hub, not to a tool.
    r.h.mouseDrag(withMods(KeyModifier::Control), 0, 20, 20);
    EXPECT_EQ(r.dragOuts, 1);
    EXPECT_TRUE(r.log.calls.isEmpty());
    r.h.mouseDown(withMods(KeyModifier::Control | KeyModifier::Command), 0, 10, 10);
    EXPECT_EQ(r.h.mmode, QStringLiteral("croptool")) << "Control with Command routes normally";
}

TEST(Handlers, NoImageIgnoresPointerEvents) {
    Rig r(2);
    r.image = false;
    r.h.mouseDown(plain(), 0, 10, 10);
    r.h.mouseDrag(plain(), 0, 10, 10);
    r.h.mouseUp(plain(), 0, 10, 10);
    r.h.mouseMoved(plain(), 10, 10);
    EXPECT_TRUE(r.log.calls.isEmpty());
    EXPECT_TRUE(r.cursors.isEmpty());
    // The press is not even marked as held, so no button appears stuck once an image arrives.
    EXPECT_FALSE(r.h.pressedMouseButtons[0]);
}

TEST(Handlers, RulerClickCommitsAndKeepsTheMode) {
    Rig r(2);
    r.ruler.isOn = true;
    r.h.mouseDown(plain(), 0, 10, 10);
    // The crop tool is on as well, so this also shows that the ruler comes first. No esc is sent,
    // and no gesture begins that a release would have to end.
    EXPECT_EQ(r.log.calls, QStringList({QStringLiteral("commit")}));
    EXPECT_EQ(r.h.mmode, QStringLiteral("default"));
}

TEST(Handlers, HoverHighlightsTheObjectUnderThePointer) {
    Rig r(2);
    r.crop.isOn = false;
    r.objects.states = {QStringLiteral("unselected"), QStringLiteral("selected"),
                        QStringLiteral("unselected")};
    r.objects.under = 0;
    r.h.mouseMoved(plain(), 50, 25);
    EXPECT_EQ(r.objects.states[0], QStringLiteral("highlighted"));
    r.objects.under = 1;
    r.h.mouseMoved(plain(), 60, 25);
    // Moving on to another object must take back the earlier highlight. Only an unselected object
    // is highlighted, so a selection survives the pointer passing over it.
    EXPECT_EQ(r.objects.states[0], QStringLiteral("unselected"));
    EXPECT_EQ(r.objects.states[1], QStringLiteral("selected")) << "hover leaves a selected object alone";
    ASSERT_TRUE(r.colorAt.has_value());
    r.crop.isOn = true;
    // Object 2 starts out unselected and would be highlighted by the rule above if the crop tool
    // were off.
    r.objects.under = 2;
    r.h.mouseMoved(plain(), 70, 25);
    EXPECT_EQ(r.objects.states[2], QStringLiteral("unselected")) << "no hover while the crop tool is on";
    EXPECT_TRUE(r.log.calls.contains(QStringLiteral("cropMoved 139,50")));
}

TEST(Handlers, MouseMoveReadsTheColourUnderThePointer) {
    Rig r(2);
    Framer& f = Framer::shared();
    f.setZoom(2);
    // Other tests move the shared Framer, so zoom and offset are set here to make the arithmetic
    // below hold.
    f.zoomAbout(0, 0, 0, 0);
    r.h.mouseMoved(plain(), 50.5, 25);
    ASSERT_TRUE(r.colorAt.has_value());
    // 50.5 * 2 - 1 is 100 device pixels, and zoom 2 makes that 50 in the image. On y there is no
    // shift: 25 * 2 / 2 is 25.
    EXPECT_DOUBLE_EQ(r.colorAt->x(), 50);
    EXPECT_DOUBLE_EQ(r.colorAt->y(), 25);
}

TEST(Handlers, CursorChoice) {
    Rig r(2);
    PressedKeys::shared().clear();
    // The cases build up in order of precedence without undoing the earlier ones: an armed tool
    // replaces the default, the crop tool overrides the tool, and held Space overrides both.
    r.crop.isOn = false;
    EXPECT_EQ(r.h.chooseCursor(), QStringLiteral("default"));
    r.objects.armed = QStringLiteral("ObjArrow");
    EXPECT_EQ(r.h.chooseCursor(), QStringLiteral("move"));
    r.crop.isOn = true;
    EXPECT_EQ(r.h.chooseCursor(), QStringLiteral("crosshair"));
    PressedKeys::shared().keyPressed(49);
    EXPECT_EQ(r.h.chooseCursor(), QStringLiteral("open-hand"));
    r.h.mouseDown(plain(), 0, 10, 10);
    EXPECT_EQ(r.h.mmode, QStringLiteral("pan"));
    // The closed hand may be set only after mouseDown has returned, so the test waits for it
    // instead of checking at once.
    EXPECT_TRUE(test::waitFor([&] { return r.cursors.last() == QLatin1String("closed-hand"); }, 1000))
        << "Space and a button: panning, once the press is marked";
    r.h.mouseUp(plain(), 0, 10, 10);
    PressedKeys::shared().clear();
    PressedKeys::shared().keyPressed(6);
    EXPECT_EQ(r.h.chooseCursor(), QStringLiteral("zoom"));
    PressedKeys::shared().clear();
}

TEST(Handlers, EveryEventFlushesTheRenderRequest) {
    Rig r(2);
    EditorLayers& layers = EditorLayers::shared();
    // The counter lives in the shared layers. Whatever value is pending, 2 or 1, one event must
    // bring it down to zero, whether it comes from a button, the wheel or a key.
    layers.pendingRedraw = 2;
    r.h.mouseDown(plain(), 0, 1, 1);
    EXPECT_EQ(layers.pendingRedraw, 0);
    layers.pendingRedraw = 1;
    r.h.scrollWheel(plain(), 1, 1);
    EXPECT_EQ(layers.pendingRedraw, 0);
    layers.pendingRedraw = 1;
    r.h.keyDown(KeyEvt{0, {}, QStringLiteral("a")});
    EXPECT_EQ(layers.pendingRedraw, 0);
}
