/*
 * Drives text objects the way a user does: a click creates one, keys go to the editor widget laid
 * over the canvas, and Escape commits the text as a bitmap or removes it if it is empty.
 * TextCanvas wraps these steps; its write covers the full path, while click leaves the editor
 * open. The box keeps its top-left corner while its content changes, so the tests compare the top
 * edge rather than y1. Stored defaults, telemetry, undo states and the editor widget are shared,
 * which is why the constructor clears defaults and events are counted against an earlier number.
 */
#include "annotations/CanvasFixture.h"

#include "content/OTHelper.h"
#include "content/ObjText.h"

#include <QFontDatabase>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace glimra;
using namespace glimra::test;

namespace {

// A canvas with the text defaults of a first start.
struct TextCanvas : Canvas {
    // The defaults outlive a canvas. Without the removal, a test that drags the tail away would
    // leave pointerPresent at "false", and texts in later tests would start without a tail.
    explicit TextCanvas(double dpr = 1, int width = 400, int height = 300) : Canvas(dpr, width, height) {
        for (const char* name : {"Glimra.ObjText: size", "Glimra.ObjText: pointerPresent", "typeface"})
            UserDefaults::standard().remove(QLatin1String(name));
        // No colour readout is on offer until a test supplies one, as the Tab check does.
        oh.hub.colorCopyString = nullptr;
    }

    // A click with the text tool: the new text, in its editor.
    ObjText* click(double ix, double iy) {
        // Arms the canvas to create an ObjText with the next click.
        oh.createOnClick = QStringLiteral("ObjText");
        press(ix, iy);
        release(ix, iy);
        // New objects go to the end of the list. Null means that the list is empty or that its
        // last object is not a text.
        return oh.objects.empty() ? nullptr : dynamic_cast<ObjText*>(oh.objects.back().get());
    }
    // A text typed and committed with Escape.
    ObjText* write(double ix, double iy, const QString& text) {
        // The text must not be empty: Escape would then remove the object, and the returned
        // pointer would lead nowhere.
        ObjText* o = click(ix, iy);
        if (!o || !o->editor) return nullptr;
        type(text);
        keyToEditor(o, Qt::Key_Escape);
        return o;
    }
    // Sends a press and a release for each character straight to the editor, so window focus plays
    // no part. An editor has to be open already.
    void type(const QString& text) {
        // Gives the same editor widget that the open text uses, which is why no text object has to
        // be passed in.
        QWidget* target = OTHelper::makeEditor();
        for (const QChar ch : text) {
            const bool newline = ch == QLatin1Char('\n');
            // Qt's codes for Latin letters equal their capitals, so "h" and "H" both give Key_H;
            // the Shift modifier and the character string tell them apart.
            const int key = newline                  ? int(Qt::Key_Return)
                            : ch == QLatin1Char(' ') ? int(Qt::Key_Space)
                                                     : int(ch.toUpper().unicode());
            const Qt::KeyboardModifiers mods = ch.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
            // The Return key delivers a carriage return, not the line feed that stands in the
            // test's string.
            const QString chars = newline ? QStringLiteral("\r") : QString(ch);
            QKeyEvent down(QEvent::KeyPress, key, mods, chars);
            // sendEvent delivers before it returns, so the event can live on the stack and the
            // text is up to date when type ends.
            QCoreApplication::sendEvent(target, &down);
            QKeyEvent up(QEvent::KeyRelease, key, mods, chars);
            QCoreApplication::sendEvent(target, &up);
        }
    }
    // A key as the window delivers it while the editor has the focus.
    void keyToEditor(ObjText* o, int qtKey, Qt::KeyboardModifiers mods = {}, const QString& chars = {}) {
        // Without an open editor the key goes to the canvas view. The target is chosen before the
        // press, because a key such as Escape hides the editor.
        QWidget* target = o && o->editor ? static_cast<QWidget*>(o->editor.data()) : &view;
        QKeyEvent down(QEvent::KeyPress, qtKey, mods, chars);
        QCoreApplication::sendEvent(target, &down);
        // The release goes wherever the focus is by then.
        QWidget* after = o && o->editor && o->editor->isVisible() ? target : &view;
        QKeyEvent up(QEvent::KeyRelease, qtKey, mods, chars);
        QCoreApplication::sendEvent(after, &up);
    }
    // Layers and handles are read after this call, since a change to a text is not otherwise
    // certain to have been drawn.
    void redraw() {
        EditorLayers::shared().pendingRedraw = 1;
        EditorLayers::shared().flushPendingRedraw();
    }
    // The y axis points up, so the top is y1 plus the height. As a box grows downwards, y1 falls
    // and this value stays.
    double top(const ObjText* o) const { return o->rect.y1 + o->rect.height; }
};

// Searches the full log, so it tells that such an event was recorded at some time, not that it was
// the latest. Where the number or the order matters, the tests use countEvents and lastEvent.
bool anyEvent(const QString& type, const QString& key, const QString& value) {
    for (const QVariant& e : Telemetry::shared().events()) {
        const QVariantMap m = e.toMap();
        if (m.value(QStringLiteral("type")).toString() == type && m.value(key).toString() == value)
            return true;
    }
    return false;
}

} // namespace

TEST(ObjText, ClickAtLowZoomGoesToFullSizeAndOpensTheEditorCentredOnTheClick) {
    for (const double dpr : {1.0, 2.0}) {
        TextCanvas c(dpr);
        // Much larger than the view, so that the image can be zoomed and moved without its borders
        // limiting the position.
        QImage big(1600, 1200, QImage::Format_ARGB32_Premultiplied);
        big.fill(Qt::white);
        c.view.showImage(big, dpr);
        Framer& f = Framer::shared();
        f.setZoom(0.5);
        f.zoomAbout(800, 600, f.area.width / 2, f.area.height / 2);
        // Taken while the zoom is still 0.5. The click raises it to 1, and the same spot of the
        // view must then still show image point (700, 500).
        const QPointF pressed = f.imageToView(700, 500);

        ObjText* o = c.click(700, 500);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->state, "editing");
        EXPECT_DOUBLE_EQ(f.zoom.get(), 1.0);
        const QPointF under = f.viewToImage(pressed.x(), pressed.y());
        EXPECT_NEAR(under.x(), 700, 1) << dpr;
        EXPECT_NEAR(under.y(), 500, 1) << dpr;

        // The box starts at the click and is vertically centred on it: its top edge lies
        // 0.9 font sizes above.
        const double fs = 14;
        EXPECT_DOUBLE_EQ(o->rect.x1, 700);
        // The box is measured in image pixels and its top is rounded up: 500 + 12.6 gives 513 at
        // dpr 1, and 500 + 25.2 gives 526 at dpr 2.
        EXPECT_DOUBLE_EQ(c.top(o), std::ceil(500 + 0.9 * fs * dpr));
        // One line is about 1.8 font sizes high, 25 pixels at dpr 1 and 50 at dpr 2; the margin
        // leaves room for the metrics of the font in use.
        EXPECT_NEAR(o->rect.height, std::round(1.8 * fs * dpr), 3 * dpr);

        // The editor lies over the box, its top-left corner on the box's.
        ASSERT_TRUE(o->editor);
        EXPECT_TRUE(o->editor->isVisible());
        EXPECT_EQ(o->editor->parentWidget(), &c.view);
        EXPECT_EQ(c.view.focusWidget(), o->editor.data());
        // Widgets are placed in points, hence the division by dpr.
        const QPointF corner = f.imageToView(o->rect.x1, c.top(o)) / dpr;
        EXPECT_NEAR(o->editor->x(), corner.x(), 1);
        // Widget y runs down from the top and view y runs up from the bottom, so one is subtracted
        // from the view's height.
        EXPECT_NEAR(o->editor->y(), c.view.height() - corner.y(), 1);
        EXPECT_NEAR(o->editor->width(), o->rect.width / dpr, 1);
        EXPECT_TRUE(EditorLayers::shared().textEditing);
        EXPECT_EQ(o->getCursor(0, 0), "ibeam");
        // Ends the edit while this canvas still exists; the next round of the loop makes a new
        // one.
        c.keyToEditor(o, Qt::Key_Escape);
    }
}

TEST(ObjText, TypedTextGrowsTheBoxRightAndDownAndIsCommittedAsABitmap) {
    for (const double dpr : {1.0, 2.0}) {
        TextCanvas c(dpr, 600, 400);
        ObjText* o = c.click(50, 300);
        ASSERT_TRUE(o && o->editor);
        // The three values describe the empty box and are what the growth is measured against.
        const double x1 = o->rect.x1, top = c.top(o), oneLine = o->rect.height;

        c.type("Hello");
        const double shortWidth = o->rect.width;
        c.type(" world, this line is long enough to wrap at three hundred points");
        EXPECT_EQ(o->editor->string(),
                  "Hello world, this line is long enough to wrap at three hundred points");
        EXPECT_GT(o->rect.width, shortWidth);
        // The wrap width of 300 is in points, so the box may reach 600 image pixels at dpr 2.
        EXPECT_LE(o->rect.width, 300 * dpr);
        // One and a half lines or more means that the text has wrapped; the exact height depends
        // on the font.
        EXPECT_GE(o->rect.height, 1.5 * oneLine);
        EXPECT_DOUBLE_EQ(o->rect.x1, x1);
        EXPECT_DOUBLE_EQ(c.top(o), top);
        EXPECT_EQ(o->getRect(), o->rect);

        c.keyToEditor(o, Qt::Key_Escape);
        EXPECT_EQ(o->state, "selected");
        EXPECT_EQ(o->text, "Hello world, this line is long enough to wrap at three hundred points");
        EXPECT_EQ(o->textMode, "layer");
        EXPECT_FALSE(o->editor->isVisible());
        EXPECT_FALSE(EditorLayers::shared().textEditing);
        EXPECT_DOUBLE_EQ(c.top(o), top);
        // The canvas now shows the bitmap: one image pixel per pixel.
        const QImage shot = o->ltshot->contents();
        ASSERT_FALSE(shot.isNull());
        // The bitmap must match the box exactly, or it would be stretched when the layer shows it
        // in its frame.
        EXPECT_EQ(shot.width(), int(o->rect.width));
        EXPECT_EQ(shot.height(), int(o->rect.height));
        EXPECT_FALSE(o->ltshot->isHidden());
        EXPECT_EQ(o->ltshot->frame(), o->rect.toQRectF());
        EXPECT_EQ(c.oh.getTexts(), o->text);
    }
}

TEST(ObjText, FirstCommitIsADrawLaterOnesEditsAndEachTakesAnUndoSnapshot) {
    TextCanvas c;
    // The log may already hold events, so the test compares with these counts instead of expecting
    // fixed numbers.
    const int draws = countEvents("draw"), edits = countEvents("edit");
    ObjText* o = c.write(60, 200, "Note");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(countEvents("draw"), draws + 1);
    EXPECT_EQ(lastEvent("draw").value("object").toString(), "ObjText");
    EXPECT_EQ(lastEvent("draw").value("length").toInt(), 4);
    EXPECT_EQ(lastEvent("draw").value("width").toDouble(), o->rect.width);
    EXPECT_EQ(Undo::shared().states.back().label, "Text edit");

    // Return on the selected text opens the editor on key-up; typing goes on at the end.
    c.key(Qt::Key_Return, {}, QStringLiteral("\r"));
    // Stops the test here if the editor did not open, since the typing below would otherwise go
    // nowhere useful.
    ASSERT_EQ(o->state, "editing");
    EXPECT_TRUE(o->editor->isVisible());
    c.type(" two");
    c.keyToEditor(o, Qt::Key_Escape);
    // The caret was placed behind the old text: at the start, the result would have been "
    // twoNote".
    EXPECT_EQ(o->text, "Note two");
    EXPECT_EQ(countEvents("draw"), draws + 1);
    EXPECT_EQ(countEvents("edit"), edits + 1);
    EXPECT_EQ(lastEvent("edit").value("editType").toString(), "text");
    EXPECT_EQ(lastEvent("edit").value("length").toInt(), 8);

    // The canvas's undo goes back to the first text.
    Undo::shared().undo();
    EXPECT_EQ(c.oh.getTexts(), "Note");
    Undo::shared().redo();
    EXPECT_EQ(c.oh.getTexts(), "Note two");
}

TEST(ObjText, EmptyCommitTakesASnapshotAndRemovesTheText) {
    TextCanvas c;
    const int draws = countEvents("draw"), edits = countEvents("edit");
    ObjText* o = c.click(100, 100);
    ASSERT_NE(o, nullptr);
    EXPECT_FALSE(o->isEmpty()); // an open editor keeps even an empty text
    c.keyToEditor(o, Qt::Key_Escape);
    // Committing nothing removes the object and leaves no active one, yet still takes the
    // snapshot. No draw or edit event is sent, as nothing was drawn.
    EXPECT_TRUE(c.oh.objects.empty());
    EXPECT_FALSE(c.oh.active.has_value());
    ASSERT_FALSE(Undo::shared().states.empty());
    EXPECT_EQ(Undo::shared().states.back().label, "Text edit");
    EXPECT_EQ(countEvents("draw"), draws);
    EXPECT_EQ(countEvents("edit"), edits);
    // Asked through OTHelper, because the text that used the editor has been removed.
    EXPECT_FALSE(OTHelper::makeEditor()->isVisible());
}

TEST(ObjText, EditsEndWhenAnotherObjectIsPicked) {
    TextCanvas c;
    ObjRectangle* r = c.drawRect(250, 50, 350, 120);
    ASSERT_NE(r, nullptr);
    ObjText* o = c.click(40, 200);
    ASSERT_NE(o, nullptr);
    c.type("Picked");
    // A press on the rectangle picks it up: the text is committed on the way.
    c.press(300, 50);
    c.release(300, 50);
    // Picking another object takes the selection away, unlike Escape, which leaves the text
    // selected.
    EXPECT_EQ(o->state, "unselected");
    EXPECT_EQ(o->text, "Picked");
    EXPECT_FALSE(o->editor->isVisible());
    EXPECT_EQ(c.oh.activeObj(), r);
}

TEST(ObjText, APressOnTheBareCanvasCommitsTheText) {
    // The selection tool takes presses that hit no object; it stands in here for the real one.
    struct Selection : Handlers::CropTool {
        int presses = 0;
        bool on() const override { return false; }
        void mouseDown(const MouseEvt&, int, double, double) override { ++presses; }
        void mouseDrag(const MouseEvt&, double, double) override {}
        void mouseUp(const MouseEvt&, double, double) override {}
        void mouseMoved(double, double) override {}
        QString cursor(double, double) override { return QStringLiteral("default"); }
    } selection;
    TextCanvas c;
    Handlers::shared().cropTool = &selection;
    ObjText* o = c.click(40, 200);
    ASSERT_NE(o, nullptr);
    c.type("Bare");
    c.press(300, 50);
    c.release(300, 50);
    // The handler holds a plain pointer to a local object, so it is taken out before that object's
    // life ends.
    Handlers::shared().cropTool = nullptr;
    // The press that ends the edit is not swallowed: it reaches the tool as well, once.
    EXPECT_EQ(selection.presses, 1);
    // No other object took over, so the text stays selected after its commit.
    EXPECT_EQ(o->state, "selected");
    EXPECT_EQ(o->text, "Bare");
    EXPECT_FALSE(o->editor->isVisible());
}

TEST(ObjText, AnEmptiedTextAheadOfOtherObjectsGoesWithTheNextSnapshot) {
    TextCanvas c;
    ObjText* o = c.write(40, 200, "Ahead");
    ObjRectangle* r = c.drawRect(250, 50, 350, 120);
    ASSERT_TRUE(o && r);
    // The text is at index 0 and the rectangle at 1. Removing the text moves the rectangle down to
    // 0, which is what could upset a loop going over the list by position.
    c.oh.select(0);
    c.key(Qt::Key_Return, {}, QStringLiteral("\r"));
    ASSERT_EQ(o->state, "editing");
    // Select everything and delete it. The editor stays open, so the object survives, empty, until
    // something ends the edit.
    c.keyToEditor(o, Qt::Key_A, Qt::ControlModifier, QStringLiteral("a"));
    c.keyToEditor(o, Qt::Key_Backspace, {}, QStringLiteral("\b"));
    ASSERT_EQ(o->editor->string(), "");
    // The snapshot ends the edit, which removes the text from under the snapshot's own walk.
    Undo::shared().saveState(QString());
    ASSERT_EQ(c.oh.objects.size(), 1u);
    // The same rectangle object has to remain, neither skipped nor made anew.
    EXPECT_EQ(c.oh.objects[0].get(), r);
    EXPECT_EQ(c.oh.getTexts(), "");
}

TEST(ObjText, TheEditorIsARealTextEditor) {
    TextCanvas c;
    ObjText* o = c.click(40, 200);
    ASSERT_NE(o, nullptr);
    c.type("Hello world");
    // Caret and selection: Shift+Ctrl+Left selects the last word, typing replaces it.
    c.keyToEditor(o, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(o->editor->textCursor().selectedText(), "world");
    c.type("there");
    EXPECT_EQ(o->editor->string(), "Hello there");
    // Ctrl+Z inside the editor undoes typing, not the canvas.
    const auto snapshots = Undo::shared().states.size();
    c.keyToEditor(o, Qt::Key_Z, Qt::ControlModifier, QStringLiteral("z"));
    // How many keystrokes one undo step takes back is up to the editor, so the test asks only that
    // the text has changed.
    EXPECT_NE(o->editor->string(), "Hello there");
    EXPECT_EQ(o->state, "editing");
    // An unchanged number of states shows that the key did not reach the canvas's history.
    EXPECT_EQ(Undo::shared().states.size(), snapshots);
    c.keyToEditor(o, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("Z"));
    EXPECT_EQ(o->editor->string(), "Hello there");
    // Return starts a new line; Tab adds the colour readout instead of a tab.
    c.type("\nline");
    c.oh.hub.colorCopyString = [] { return QStringLiteral("#00FF7F"); };
    c.keyToEditor(o, Qt::Key_Tab, {}, QStringLiteral("\t"));
    // The space in front of the colour comes from the Tab key; the typed text ended with "line".
    EXPECT_EQ(o->editor->string(), "Hello there\nline #00FF7F");
    c.keyToEditor(o, Qt::Key_Escape);
    EXPECT_EQ(o->text, "Hello there\nline #00FF7F");
    EXPECT_GE(o->rect.height, 2 * 17);
}

TEST(ObjText, QuickClickOnASelectedTextEditsItASlowOneOnlySelects) {
    TextCanvas c;
    ObjText* o = c.write(60, 150, "Click me");
    ASSERT_NE(o, nullptr);
    const Rect placed = o->rect;
    const double mx = placed.midX(), my = placed.midY();

    c.press(mx, my);
    // Dates the press back, in seconds, so that the release looks late without the test having to
    // wait.
    o->mouseDownTime -= 0.5; // held for half a second
    c.release(mx, my);
    EXPECT_EQ(o->state, "selected");

    c.press(mx, my);
    // A small slip, 5 pixels in all, still counts as a click. The box follows the pointer during
    // the drag, so it has to be put back before the editor opens.
    c.drag(mx + 4, my + 3);
    c.release(mx + 4, my + 3);
    EXPECT_EQ(o->state, "editing");
    EXPECT_EQ(o->rect.x1, placed.x1); // put back where it was
    EXPECT_TRUE(o->editor->isVisible());
    c.keyToEditor(o, Qt::Key_Escape);

    // A real drag moves it; with Shift only along the larger movement.
    const struct {
        double dx, dy;
        Qt::KeyboardModifiers mods;
        double ex, ey;
    } drags[] = {
        {40, -25, {}, 40, -25}, {40, -25, Qt::ShiftModifier, 40, 0}, {-10, 30, Qt::ShiftModifier, 0, 30}};
    for (const auto& d : drags) {
        // Read again for each drag, because the box stays where the one before has left it.
        const Rect from = o->rect;
        c.dragFromTo(from.midX(), from.midY(), from.midX() + d.dx, from.midY() + d.dy, d.mods);
        EXPECT_EQ(o->state, "selected");
        EXPECT_DOUBLE_EQ(o->rect.x1 - from.x1, d.ex) << d.dx << "," << d.dy;
        EXPECT_DOUBLE_EQ(o->rect.y1 - from.y1, d.ey) << d.dx << "," << d.dy;
    }
}

TEST(ObjText, DraggingTheTailIntoTheBoxRemovesItForLaterTextsToo) {
    TextCanvas c;
    ObjText* o = c.write(100, 150, "Tail");
    ASSERT_NE(o, nullptr);
    c.redraw();
    EXPECT_EQ(o->pSide, "b");
    EXPECT_DOUBLE_EQ(o->pDist, 30);
    ASSERT_FALSE(o->lpointer->path().isEmpty());
    EXPECT_FALSE(o->lpointer->isHidden());

    // Drag the tail's handle to the left of the box.
    const double tipX = o->rect.x1 + o->pPerc * o->rect.width, tipY = o->rect.y1 - o->pDist;
    c.dragFromTo(tipX, tipY, o->rect.x1 - 50, o->rect.midY());
    EXPECT_EQ(o->pSide, "l");
    // The pointer was let go 50 to the left of the box, and the distance is now measured from the
    // left edge.
    EXPECT_NEAR(o->pDist, 50, 1);
    EXPECT_EQ(UserDefaults::standard().string("Glimra.ObjText: pointerPresent").value_or(""), "true");
    EXPECT_TRUE(anyEvent("edit", "editType", "point-pointer"));

    // Into the box: no tail, and the next text starts without one.
    c.redraw();
    // After a redraw, handle 0 is the tail's. Its view position can be used as an image position
    // here because this canvas is shown at dpr 1 and zoom 1.
    const QPointF knob(o->knobs[0]->dx, o->knobs[0]->dy);
    c.dragFromTo(knob.x(), knob.y(), o->rect.midX(), o->rect.midY());
    // A removed tail always takes the same three values, wherever in the box it was dropped:
    // middle of the top side, distance 0.
    EXPECT_DOUBLE_EQ(o->pPerc, 0.5);
    EXPECT_DOUBLE_EQ(o->pDist, 0);
    EXPECT_EQ(o->pSide, "t");
    EXPECT_EQ(UserDefaults::standard().string("Glimra.ObjText: pointerPresent").value_or(""), "false");
    // Selected, it offers a translucent stub to drag out again.
    c.redraw();
    EXPECT_EQ(o->state, "selected");
    EXPECT_FALSE(o->lpointer->path().isEmpty());
    // The stub is drawn although pDist is 0, and its low alpha sets it apart from a real tail.
    EXPECT_NEAR(o->lpointer->fillColor().alphaF(), 0.3, 0.01);

    ObjText* next = c.write(100, 60, "Next");
    ASSERT_NE(next, nullptr);
    // The new text takes the missing tail from the stored pointerPresent, not from the text before
    // it.
    EXPECT_DOUBLE_EQ(next->pDist, 0);
    EXPECT_DOUBLE_EQ(next->pPerc, 0.5);
    EXPECT_EQ(next->pSide, "t");
}

TEST(ObjText, InsetsGrowWithTheLengthOfTheText) {
    TextCanvas c;
    const struct {
        int length;
        double k;
    } cases[] = {{40, 1.0}, {41, 1.25}, {81, 1.5}, {121, 1.75}, {161, 2.0}, {400, 2.0}};
    ObjText* o = c.write(20, 250, "x");
    ASSERT_NE(o, nullptr);
    for (const auto& cs : cases) {
        // Set without an edit: look works out the insets from the current text each time. At font
        // size 14 and factor 1 they are about 2.33 across and 3.5 up and down.
        o->text = QString(cs.length, QLatin1Char('a'));
        const OTHelper::Look l = o->look();
        EXPECT_DOUBLE_EQ(l.insetX, cs.k * 14 / 6) << cs.length;
        EXPECT_DOUBLE_EQ(l.insetY, cs.k * 14 / 4) << cs.length;
    }
}

TEST(ObjText, CtrlArrowsNarrowFromTheVisibleWidthAndWidenFromTheWrapWidth) {
    TextCanvas c(1, 600, 400);
    ObjText* narrow = c.write(20, 300, "Hi");
    ObjText* wide = c.write(20, 150, "A text long enough to be wrapped at three hundred points wide");
    ASSERT_TRUE(narrow && wide);
    // The rows depend on their order, as each starts from the maxWidth that an earlier one left:
    // 300, 40, 41 and 51 for the narrow text. Ctrl alone steps by 1, with Shift by 10. Narrowing
    // starts from the width on screen, since starting from 300 would show no effect on a short
    // text for many key presses.
    const struct {
        ObjText* o;
        int key;
        Qt::KeyboardModifiers mods;
        double before, after; // maxWidth
    } cases[] = {
        {narrow, Qt::Key_Left, Qt::ControlModifier, 300, 40}, // 40 wide on screen, never below 40
        {narrow, Qt::Key_Right, Qt::ControlModifier, 40, 41},
        {narrow, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, 41, 51},
        {wide, Qt::Key_Right, Qt::ControlModifier, 300, 301},
        {wide, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier, 301, -10},
    };
    for (const auto& cs : cases) {
        c.oh.select(cs.o == narrow ? 0 : 1);
        ASSERT_EQ(cs.o->state, "selected");
        EXPECT_DOUBLE_EQ(cs.o->maxWidth, cs.before);
        const double shown = cs.o->rect.width;
        c.key(cs.key, cs.mods);
        // A negative value in the table stands for "10 less than the width shown", which depends
        // on the font and cannot be written as a number there.
        const double expected = cs.after < 0 ? shown - 10 : cs.after;
        EXPECT_DOUBLE_EQ(cs.o->maxWidth, expected);
        // The box has whole pixels, so it may reach the wrap width rounded up.
        EXPECT_LE(cs.o->rect.width, std::ceil(expected));
    }
    // The narrowed text wraps onto more lines.
    EXPECT_GT(wide->rect.height, narrow->rect.height);
}

TEST(ObjText, ResizeHandleRewrapsTheText) {
    TextCanvas c(1, 600, 400);
    ObjText* o = c.write(20, 200, "Some words to be wrapped again");
    ASSERT_NE(o, nullptr);
    c.oh.select(0);
    c.redraw();
    // The resize is measured against this copy, as o->rect changes with each drag step.
    const Rect before = o->rect;
    const QPointF handle(o->knobs[2]->dx, o->knobs[2]->dy);
    EXPECT_EQ(o->knobs[2]->cursor, "r-resize");
    c.press(handle.x(), handle.y());
    EXPECT_EQ(o->state, "r-resize");
    EXPECT_TRUE(o->editor->isVisible()); // the live editor shows the rewrapping
    c.drag(handle.x() - 60, handle.y());
    c.drag(handle.x() - 120, handle.y());
    c.release(handle.x() - 120, handle.y());
    EXPECT_EQ(o->state, "selected");
    EXPECT_FALSE(o->editor->isVisible());
    // The new wrap width is the old visible width less the 120 dragged, plus 1, but at least 40.
    // From a width of 200 it would be 81, from 150 it would be 40 instead of 31.
    EXPECT_DOUBLE_EQ(o->maxWidth, std::max(before.width - 120 + 1, 40.0));
    EXPECT_LE(o->rect.width, o->maxWidth);
    EXPECT_GT(o->rect.height, before.height);
    // More lines make the box grow downwards, so the top edge is the one that must not move.
    EXPECT_DOUBLE_EQ(c.top(o), before.y1 + before.height);
}

TEST(ObjText, CtrlClickMakesTheBackgroundTransparent) {
    TextCanvas c;
    ObjText* o = c.write(60, 150, "Plain");
    ASSERT_NE(o, nullptr);
    o->setProperty("color", "#1C2B41");
    c.redraw();
    // Samples the left inset at half height, where no letter is drawn. For this short text insetX
    // is 14 / 6, half of it about 1.17, so column 1 is read.
    auto insetPixel = [&] {
        const QImage s = o->ltshot->contents();
        return s.pixelColor(int(o->look().insetX / 2), s.height() / 2);
    };
    EXPECT_EQ(insetPixel(), QColor("#1C2B41"));
    EXPECT_EQ(o->look().text, QColor(Qt::white)); // dark box, light text

    c.press(o->rect.midX(), o->rect.midY(), Qt::ControlModifier);
    c.release(o->rect.midX(), o->rect.midY(), Qt::ControlModifier);
    c.redraw();
    EXPECT_TRUE(o->nobg);
    EXPECT_TRUE(anyEvent("edit", "editType", "transparency"));
    // Without a background there is no tail either, and its handle must not be offered.
    EXPECT_TRUE(o->lpointer->isHidden());
    EXPECT_FALSE(o->knobs[0]->shown);
    // With no box behind it, the text itself takes the colour that the box had.
    EXPECT_EQ(o->look().text, QColor("#1C2B41"));
    EXPECT_EQ(insetPixel().alpha(), 0);

    // A light colour gets dark text on its box.
    o->nobg = false;
    // No redraw is called before the pixel is read below, so setProperty has to leave an
    // up-to-date bitmap, including the nobg just set by hand.
    o->setProperty("color", "#F7F4E7");
    EXPECT_EQ(o->look().text, QColor(Qt::black));
    EXPECT_EQ(insetPixel(), QColor("#F7F4E7"));
}

TEST(ObjText, SizeStepsScaleTheFontAndTheWrapWidth) {
    TextCanvas c;
    ObjText* o = c.write(40, 150, "Size");
    ASSERT_NE(o, nullptr);
    const double height = o->rect.height;
    c.key(Qt::Key_BracketRight, Qt::ControlModifier, QStringLiteral("]"));
    EXPECT_EQ(o->size, 2);
    // Step 1 has font size 14 and step 2 has 17. The wrap width grows by the same ratio, from 300
    // to about 364, so the lines break at much the same words.
    EXPECT_DOUBLE_EQ(o->maxWidth, 300.0 * 17 / 14);
    EXPECT_GT(o->rect.height, height);
    o->setProperty("size", "nonsense");
    // A value that is not a number falls back to step 1, and that fallback is also what gets
    // stored for later texts.
    EXPECT_EQ(o->size, 1);
    EXPECT_DOUBLE_EQ(o->maxWidth, 300);
    EXPECT_EQ(UserDefaults::standard().string("Glimra.ObjText: size").value_or(""), "1");
    o->setProperty("size", "5");
    // Worked out from step 1 again: 300 * 40 / 14 is about 857.
    EXPECT_DOUBLE_EQ(o->maxWidth, 300.0 * 40 / 14);
    // The margin is half the expected height, because line heights and rounding do not follow the
    // font size exactly.
    EXPECT_NEAR(o->rect.height, height * 40 / 14, 0.5 * height * 40 / 14);
}

TEST(ObjText, DumpAndRestoreAreByteIdentical) {
    for (const double dpr : {1.0, 2.0}) {
        TextCanvas c(dpr, 600, 400);
        ObjText* a = c.write(30, 300, "First line\nsecond line, a bit longer than the first");
        ObjText* b = c.write(300, 120, "Other");
        ASSERT_TRUE(a && b);
        // The second text is given values unlike the defaults, so a key that is dropped or swapped
        // would show in the comparison.
        b->setProperty("size", "3");
        b->setProperty("color", "#7758EF");
        b->nobg = true;
        b->pPerc = 0.8;
        b->pDist = 55.5;
        b->pSide = "r";
        const QString scene = c.oh.sceneJSON();
        EXPECT_TRUE(scene.contains("Glimra.ObjText"));

        // Replaces the objects in the list, so a and b must not be used after this line.
        ASSERT_TRUE(c.oh.restore(scene, std::nullopt));
        ASSERT_EQ(c.oh.objects.size(), 2u);
        // Compared as text, so key order and the way numbers are written have to be the same too.
        EXPECT_EQ(c.oh.sceneJSON(), scene) << dpr;
        auto* back = dynamic_cast<ObjText*>(c.oh.objects[1].get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->text, "Other");
        EXPECT_TRUE(back->nobg);
        EXPECT_EQ(back->state, "unselected");
        // The bitmap is not part of the record; restore has to make it from the text.
        EXPECT_FALSE(back->ltshot->contents().isNull());

        // Into a fresh object, as a paste does.
        const QString one = c.oh.objects[0]->dump();
        // Has no canvas behind it, so restore must manage without one.
        auto fresh = std::make_unique<ObjText>(nullptr, nullptr, nullptr);
        ASSERT_TRUE(fresh->restore(one));
        EXPECT_EQ(fresh->dump(), one);
    }
}

TEST(ObjText, RecordsThatDoNotDecodeChangeNothing) {
    TextCanvas c;
    ObjText* o = c.write(30, 200, "Keep me");
    ASSERT_NE(o, nullptr);
    const QString before = o->dump();
    // Covers no content, an object without keys, an array instead of an object, a record lacking
    // pSide, and one where text is a number.
    const char* bad[] = {
        "",
        "{}",
        "[1,2]",
        // every key is required
        R"({"color":"#F44723","maxWidth":300,"nobg":false,"pDist":30,"pPerc":0.38,"rect":{"height":25,"width":60,"x1":1,"y1":2},"size":1,"text":"x"})",
        R"({"color":"#F44723","maxWidth":300,"nobg":false,"pDist":30,"pPerc":0.38,"pSide":"b","rect":{"height":25,"width":60,"x1":1,"y1":2},"size":1,"text":5})",
    };
    for (const char* json : bad) {
        EXPECT_FALSE(o->restore(QString::fromUtf8(json))) << json;
        // The dump must be unchanged after each failure, so no field may be set before the
        // complete record has been decoded.
        EXPECT_EQ(o->dump(), before) << json;
    }
}

TEST(ObjText, TheEditorFollowsZoomAndPanWhileTyping) {
    TextCanvas c(1, 600, 400);
    ObjText* o = c.click(100, 200);
    ASSERT_NE(o, nullptr);
    c.type("Zoomed");
    const Rect atOne = o->rect;
    const int widthAtOne = o->editor->width();

    Framer& f = Framer::shared();
    f.setZoom(2);
    // Places image point (100, 200) at view point (150, 180), so the editor has to follow a shift
    // as well as the new scale.
    f.zoomAbout(100, 200, 150, 180);
    c.redraw();
    // Twice as large on screen, still on the box's top-left corner, the same box in the image.
    EXPECT_NEAR(o->editor->width(), 2 * widthAtOne, 3);
    const QPointF corner = f.imageToView(o->rect.x1, c.top(o));
    EXPECT_NEAR(o->editor->x(), corner.x(), 1);
    EXPECT_NEAR(o->editor->y(), c.view.height() - corner.y(), 1);
    // A small margin is needed while the zoom is 2, as glyphs measured at double size do not scale
    // back to exactly the same width.
    EXPECT_NEAR(o->rect.width, atOne.width, 2);
    EXPECT_NEAR(o->rect.height, atOne.height, 2);
    EXPECT_DOUBLE_EQ(c.top(o), atOne.y1 + atOne.height);

    c.keyToEditor(o, Qt::Key_Escape);
    // The bitmap is made at one image pixel per pixel whatever the zoom.
    EXPECT_EQ(o->rect, atOne);
    EXPECT_EQ(o->ltshot->contents().width(), int(atOne.width));
}

TEST(ObjText, EditsEndedFromAnotherThreadRunOnTheMainThread) {
    TextCanvas c;
    ObjText* o = c.click(100, 200);
    ASSERT_NE(o, nullptr);
    c.type("Threads");
    // Written by the worker and read by the main thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        o->endEditing();
        done = true;
    });
    // Has to come before join: the edit is ended on the main thread, which must stay free to do
    // so. Going straight to join would have each thread waiting for the other.
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(o->state, "selected");
    EXPECT_EQ(o->text, "Threads");
    EXPECT_FALSE(o->ltshot->contents().isNull());
}

TEST(ObjText, TypefaceDefaultReplacesTheSystemFontWhenItExists) {
    TextCanvas c;
    ObjText* o = c.write(100, 200, "Face");
    ASSERT_NE(o, nullptr);
    const QString system = o->look().font.family();
    QString other;
    // Finds some installed family other than the system's; it stays empty if there is none, and
    // the last row below then expects the system font.
    for (const QString& family : QFontDatabase::families())
        if (family != system && !QFontDatabase::isPrivateFamily(family)) other = family;
    const struct {
        QString typeface;
        QString family;
    } cases[] = {{"No Such Font 1234", system}, {"", system}, {other, other.isEmpty() ? system : other}};
    for (const auto& cs : cases) {
        UserDefaults::standard().setString("typeface", cs.typeface);
        // The default is read at each call of look, so changing it needs no new text object.
        const QFont font = o->look().font;
        EXPECT_EQ(font.family(), cs.family) << cs.typeface.toStdString();
        EXPECT_EQ(font.pixelSize(), 14);
    }
    // Leaves no typeface behind for other code that reads the shared defaults.
    UserDefaults::standard().remove("typeface");
}

TEST(ObjText, AnUnselectedTextIsHighlightedOnHoverAndMovesByTheDrag) {
    TextCanvas c;
    ObjText* first = c.write(60, 200, "First");
    ObjText* second = c.write(60, 80, "Second");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->state, "unselected");

    // The first text lost its selection when the second was made, so this hover meets an
    // unselected object.
    c.hover(first->rect.midX(), first->rect.midY());
    c.redraw();
    EXPECT_EQ(first->state, "highlighted");
    EXPECT_FALSE(first->lbox->isHidden());
    EXPECT_EQ(first->lbox->backgroundColor(), QColor::fromRgbF(0, 0.495f, 0.85f, 1));
    // The highlight reaches 2 beyond the box on each side, so it shows around the bitmap.
    EXPECT_EQ(first->lbox->frame(), first->rect.toQRectF().adjusted(-2, -2, 2, 2));

    // The press that picks it up starts the drag: it moves by exactly the pointer's way.
    const Rect from = first->rect;
    // One gesture both selects and moves. The offset is exact, so nothing of the movement is lost
    // to the picking.
    c.dragFromTo(from.midX(), from.midY(), from.midX() + 30, from.midY() - 20);
    EXPECT_EQ(c.oh.activeObj(), first);
    EXPECT_EQ(first->state, "selected");
    EXPECT_DOUBLE_EQ(first->rect.x1, from.x1 + 30);
    EXPECT_DOUBLE_EQ(first->rect.y1, from.y1 - 20);
    EXPECT_TRUE(first->lbox->isHidden());
}

TEST(ObjText, AnEmptyTextLeftForAnotherObjectGoesAway) {
    TextCanvas c;
    ObjRectangle* r = c.drawRect(250, 50, 350, 120);
    ASSERT_NE(r, nullptr);
    ObjText* empty = c.click(40, 200);
    ASSERT_NE(empty, nullptr);
    // Ending the edit removes the empty text in the middle of this press, and the press must still
    // go on to pick the rectangle.
    c.press(300, 50);
    c.release(300, 50);
    ASSERT_EQ(c.oh.objects.size(), 1u);
    EXPECT_EQ(c.oh.activeObj(), r);
    EXPECT_FALSE(OTHelper::makeEditor()->isVisible());
    EXPECT_FALSE(EditorLayers::shared().textEditing);
}
