/*
 * Sends key presses to whichever part of the editor should act on them. The order of the steps in
 * keyDown decides who wins: text being edited comes first, then Escape, the undo keys and the
 * commands, then the tool or selection keys, and last the ruler, crop, object and zoom handlers.
 * Some steps return and end the key there, while others let it fall through, so one press can
 * reach several handlers. Work outside this class goes through hub callbacks, each tested before
 * use. Redraws are requested through EditorLayers::pendingRedraw and carried out by a flush near
 * the end.
 */
#include "canvas/EditorKeys.h"

#include "annotations/ObjectHandlers.h"
#include "annotations/ObjectRegistry.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/PressedKeys.h"
#include "canvas/Undo.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"

#include <algorithm>
#include <cstdio>

namespace glimra {

namespace {
// toolForKey writes some of these same codes as plain numbers (0 is keyA, 8 keyC, 11 keyB, 15
// keyR, 31 keyO, 37 keyL), so a changed code has to be changed in both places.
constexpr int keyA = 0, keyEscape = 53, keyTab = 48, keyZ = 6, keyY = 16, keyV = 9, keyK = 40,
              keyCommand = 54, keyC = 8, keyQ = 12, keyF2 = 120, keyI = 34, keyP = 35, keyB = 11, keyR = 15,
              keyX = 7, keyL = 37, keyO = 31, keyBackspace = 51, keyDelete = 117;
// Larger images are recognised only in a selected part.
constexpr int maxRecognizedPoints = 1000;

QString method(const KeyEvt& key) {
    return QStringLiteral("hotkey:") + keyName(key);
}

EventRecord byMethod(const QString& how) {
    return {{QStringLiteral("method"), how}};
}

void console(const QString& line) {
    // The temporary byte array lives until the end of this statement, so the pointer stays valid
    // for the whole call.
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}
} // namespace

// Built on the first call and kept until the program exits, so callbacks stored in its hub stay in
// place between keys.
EditorKeys& EditorKeys::shared() {
    static EditorKeys instance;
    return instance;
}

// keyV and keyK are not in the table: keyDown handles them itself, and the empty string returned
// for them keeps armTool out of the way.
QString EditorKeys::toolForKey(int code) {
    switch (code) {
    case 0:
        return QStringLiteral("ObjArrow");
    case 1:
        return QStringLiteral("ObjSpotlight");
    case 2:
        return QStringLiteral("ObjFreehand");
    case 4:
        return QStringLiteral("ObjHighlighter");
    case 8:
        return QStringLiteral("ObjCounter");
    case 11:
        return QStringLiteral("ObjConceal");
    case 15:
        return QStringLiteral("ObjRectangle");
    case 17:
        return QStringLiteral("ObjText");
    case 31:
        return QStringLiteral("ObjOval");
    case 37:
        return QStringLiteral("ObjLine");
    default:
        return QString();
    }
}

// With the hub callback set, choosing the tool is left entirely to it. The fallback below only
// stores the type in createOnClick and asks for a plain redraw, which keyDown flushes at its end.
void EditorKeys::armTool(const QString& type, const QString& how) {
    if (hub.chooseDrawingTool) {
        hub.chooseDrawingTool(type, how);
        return;
    }
    // Without the hub the object side of choosing a tool still works.
    ObjectHandlers& oh = ObjectHandlers::shared();
    // Comes before the image and crop test, so the current object is let go even when no new tool
    // can be armed.
    oh.deactivate();
    if (!hasImage() || cropOn()) return;
    oh.createOnClick = type;
    Telemetry::shared().setPreset(QStringLiteral("draw"), {{QStringLiteral("method"), how}});
    EditorLayers::shared().pendingRedraw = 1;
}

// Leaves the current mode and then, if nothing is selected or active, puts the editor away. With
// neither setting stored, copyOnEsc is true and saveOnEsc false, so Escape copies the image and
// does not save it.
void EditorKeys::escape(const KeyEvt& key) {
    Handlers& h = Handlers::shared();
    if (h.mmode == QLatin1String("croptool") || h.mmode == QLatin1String("objectHandlers"))
        h.mmode = QStringLiteral("default");
    // Escape still has work to do here: keyDown carries on after this return and passes the key to
    // the crop tool or the active object.
    if (cropOn() || ObjectHandlers::shared().active) return;
    Telemetry& t = Telemetry::shared();
    t.setPreset(QStringLiteral("hide"), {{QStringLiteral("method"), method(key)}});
    Settings& s = Settings::shared();
    const bool copy = s.getBool(QStringLiteral("copyOnEsc"), true);
    const bool save = s.getBool(QStringLiteral("saveOnEsc"), false);
    if (copy) {
        t.setPreset(QStringLiteral("copyImage"), {{QStringLiteral("method"), method(key)}});
        if (hub.copyImage) hub.copyImage();
    }
    if (save && hub.saveImage) hub.saveImage();
    // Copying and saving hide the editor themselves, so the window is hidden directly only when
    // both are turned off.
    if (!copy && !save && hub.hideMainWindow) hub.hideMainWindow();
}

// Without Shift it copies the colour the readout shows; with Shift it takes the darkest one near
// the mouse.
void EditorKeys::copyColor(const KeyEvt& key) {
    const bool shift = key.modifierFlags.testFlag(KeyModifier::Shift);
    const QString format = Settings::shared().colorFormat();
    std::optional<Hub::Color> c;
    if (shift) {
        const Handlers& h = Handlers::shared();
        // The mouse position is kept in view coordinates, but the darkest-pixel search expects an
        // image point.
        const QPointF i = Framer::shared().viewToImage(h.mouseDX, h.mouseDY);
        if (hub.darkestColor) c = hub.darkestColor(i.x(), i.y());
    } else if (hub.readoutColor) {
        c = hub.readoutColor();
    }
    // No callback or no colour under the mouse ends here, before anything is recorded and before
    // the clipboard is touched.
    if (!c) return;
    const QString how = method(key);
    Telemetry& t = Telemetry::shared();
    t.event(shift ? QStringLiteral("copyColorDark") : QStringLiteral("copyColor"),
            {{QStringLiteral("method"), how},
             {QStringLiteral("color"), c->display},
             {QStringLiteral("format"), format}});
    t.setPreset(QStringLiteral("hide"), byMethod(how));
    if (hub.copyText)
        hub.copyText(c->copy, shift ? QStringLiteral("Darkest color: ") + c->copy : c->copy,
                     QStringLiteral("Copied to the clipboard"), c->color);
}

// Does the closing work for selection keys that end the key press, because keyDown returns right
// after them and never gets to its own cursor, status bar and redraw steps.
void EditorKeys::finishDrawn() {
    // Raises the request to at least a plain redraw but keeps a pending 2, which stands for an
    // animated one.
    EditorLayers::shared().pendingRedraw = std::max(EditorLayers::shared().pendingRedraw, 1);
    Handlers::shared().updateCursor();
    if (hub.updateStatusBar) hub.updateStatusBar();
    EditorLayers::shared().flushPendingRedraw();
}

// Runs only while the crop tool is on, an image is open and the left button is up. It does not
// look at modifiers, so B acts the same with Shift held.
bool EditorKeys::selectionKey(const KeyEvt& key) {
    const int code = key.keyCode;
    const QString how = QStringLiteral("imprint:") + keyName(key);
    Telemetry& t = Telemetry::shared();
    if (code == keyBackspace || code == keyDelete) {
        if (hub.eraseSelection) hub.eraseSelection();
        t.event(QStringLiteral("erase"),
                {{QStringLiteral("object"), QStringLiteral("ObjConceal")}, {QStringLiteral("method"), how}});
        finishDrawn();
        return true;
    }
    if (code == keyB) {
        // When no blur object could be made the key is not used up, and keyDown goes on to offer
        // it to the crop tool.
        if (!hub.blurSelection || !hub.blurSelection()) return false;
        t.event(QStringLiteral("draw"),
                {{QStringLiteral("object"), QStringLiteral("ObjConceal")}, {QStringLiteral("method"), how}});
        finishDrawn();
        return true;
    }
    if (code == keyR) {
        if (hub.selectionToRectangle) hub.selectionToRectangle();
        t.event(QStringLiteral("draw"), {{QStringLiteral("object"), QStringLiteral("ObjRectangle")},
                                         {QStringLiteral("color"), Settings::shared().defaultColor()},
                                         {QStringLiteral("method"), how}});
        // Only a request: R returns false below, so keyDown runs to its end and flushes the redraw
        // there.
        EditorLayers::shared().pendingRedraw = std::max(EditorLayers::shared().pendingRedraw, 1);
    }
    return false;
}

// The modifiers are a minimum, not an exact match: Shift+Command+K still works with Control held
// as well. keyDown does not use the result, so these keys also travel on to the later handlers.
bool EditorKeys::maintenanceKey(const KeyEvt& key) {
    const KeyModifiers m = key.modifierFlags;
    const bool command = m.testFlag(KeyModifier::Command), shift = m.testFlag(KeyModifier::Shift),
               control = m.testFlag(KeyModifier::Control), option = m.testFlag(KeyModifier::Option);
    if (key.keyCode == keyX && control && option && command) {
        Notifier::alert(QStringLiteral("Glimra"), Telemetry::shared().uid() + QLatin1Char('\n') +
                                                      Telemetry::osVersion() + QLatin1Char('\n') +
                                                      QStringLiteral(GLIMRA_VERSION " (" GLIMRA_BUILD ")"));
        return true;
    }
    if (key.keyCode == keyK && shift && command) {
        Telemetry::shared().dump();
        if (hub.metadataTable) console(hub.metadataTable());
        return true;
    }
    if (key.keyCode == keyL && control && shift && command) {
        // The reset follows at once, without asking, and this line is the only notice of it given
        // here.
        console(QStringLiteral("Reset all settings"));
        Settings::shared().resetAll();
        return true;
    }
    return false;
}

void EditorKeys::recognizeText(const KeyEvt& key) {
    // Without the callback the size is an invalid QSize of -1 by -1, which passes the limit below.
    // Both sides must fit: 1000 x 800 is recognised, 1001 x 200 brings up the alert.
    const QSize points = hub.imageSizeInPoints ? hub.imageSizeInPoints() : QSize();
    if (points.width() <= maxRecognizedPoints && points.height() <= maxRecognizedPoints) {
        Telemetry::shared().setPreset(QStringLiteral("ocr"), byMethod(method(key)));
        Telemetry::shared().setPreset(QStringLiteral("hide"), byMethod(method(key)));
        if (hub.recognizeText) hub.recognizeText();
        return;
    }
    Notifier::alert(QStringLiteral("Select area first"),
                    QStringLiteral("Select rectangle with text that you want to recognize and copy"));
}

void EditorKeys::keyDown(const KeyEvt& key) {
    ObjectHandlers& oh = ObjectHandlers::shared();
    const int code = key.keyCode;
    const bool command = key.modifierFlags.testFlag(KeyModifier::Command);
    const bool shift = key.modifierFlags.testFlag(KeyModifier::Shift);

    // While text is being edited, letters are typing and not commands, so nothing below may see
    // them.
    if (oh.active && oh.isEditing()) {
        oh.keyDown(key);
        return;
    }
    // Every key code goes to the console log, for finding the codes of unusual keyboards.
    console(QString::number(code));

    if (code == keyEscape) {
        // A tool that is armed or in the middle of creating gets Escape for itself; the panels and
        // the window stay as they are.
        if (!oh.createOnClick.isEmpty() || oh.anyCreating()) {
            oh.keyDown(key);
            return;
        }
        // One Escape closes one thing: if a panel was hidden, the editor stays open until the next
        // press.
        if (hub.hideHelpers && hub.hideHelpers()) return;
        escape(key);
    }
    // With a panel showing, Tab stops here and so does not copy a colour further down.
    if (code == keyTab && hub.isAnyHelperVisible && hub.isAnyHelperVisible()) return;

    if (code == keyC && command && !cropOn() && !oh.active) {
        Telemetry::shared().setPreset(QStringLiteral("hide"), byMethod(method(key)));
        Telemetry::shared().setPreset(QStringLiteral("copyImage"), byMethod(method(key)));
        if (hub.copyImage) hub.copyImage();
    }
    if (code == keyQ && command && hub.quitOrClose) hub.quitOrClose(method(key));
    if (code == keyF2 && hub.uploadImage) hub.uploadImage();

    // The typed character counts as well as the code, so undo follows the letter z on layouts that
    // place it on another key.
    const bool zKey =
        code == keyZ || key.characters == QLatin1String("z") || key.characters == QLatin1String("Z");
    if (command && zKey && !oh.isEditing()) {
        // Both codes are dropped from the held keys, since a match by character does not tell
        // which of the two was pressed.
        PressedKeys::shared().remove(keyZ);
        PressedKeys::shared().remove(keyY);
        Handlers::shared().updateCursor();
        // No menu bar is guaranteed on this desktop: the canvas undoes itself. A window whose
        // Undo action owns the shortcut consumes the key before it gets here.
        if (shift)
            Undo::shared().redo();
        else
            Undo::shared().undo();
        EditorLayers::shared().flushPendingRedraw();
        return;
    }

    if (hasImage() && (code == keyI || (code == keyTab && !oh.active))) copyColor(key);
    if (code == keyP) {
        if (!command) {
            Telemetry::shared().setPreset(QStringLiteral("setting-realPixels"), byMethod(method(key)));
            if (hub.setRealPixels) hub.setRealPixels(!Settings::shared().realPixels());
        } else {
            Telemetry::shared().setPreset(QStringLiteral("pin"), byMethod(method(key)));
            if (hub.pinImage) hub.pinImage();
        }
    }
    if (code == keyA && command && hub.appendCapture) hub.appendCapture();
    if (hasImage() && !cropOn() && !oh.active && hub.backdropHotkey) hub.backdropHotkey(key);

    // During a press of the left button the tool and selection keys are ignored, so a drag is not
    // switched to another tool halfway.
    const bool leftHeld = Handlers::shared().pressedMouseButtons[0];
    if (!leftHeld && hasImage()) {
        // Command and Shift are excluded because they give the letters other meanings: C alone
        // arms ObjCounter, while Command+C has already copied the image above.
        if (!cropOn() && !command && !shift) {
            const QString tool = toolForKey(code);
            const ObjectRegistry::Entry* e = tool.isEmpty() ? nullptr : ObjectRegistry::find(tool);
            // Tools whose class is not part of this build stay unarmed.
            if (e && e->factory) armTool(tool, QStringLiteral("hotkey:bypass:") + keyName(key));
            if (code == keyV) {
                Telemetry::shared().event(QStringLiteral("DefaultTool"),
                                          {{QStringLiteral("method"), keyName(key)}});
                oh.deactivate();
                if (hub.selectCropTool) hub.selectCropTool();
                // Set after selectCropTool so that the default mode stands whatever that callback
                // does to it.
                Handlers::shared().mmode = QStringLiteral("default");
            } else if (code == keyK || key.characters == QLatin1String("k")) {
                oh.deactivate();
                if (hub.selectCropTool) hub.selectCropTool();
                Handlers::shared().mmode = QStringLiteral("default");
                if (hub.switchBackdrop) hub.switchBackdrop(method(key));
            }
        } else if (cropOn() && selectionKey(key)) {
            return;
        }
    }

    // The ruler is offered the key even when it may not act; the flag tells it whether a selection
    // or an active object has priority.
    if (hub.rulerKeyDown) hub.rulerKeyDown(key, !cropOn() && !oh.active);
    maintenanceKey(key);
    if (code == keyO && command && hasImage() && !cropOn()) recognizeText(key);
    if (cropOn() && hub.cropKeyDown) hub.cropKeyDown(key);
    // Command+V goes to the object handlers even with no active object.
    if (oh.active || (code == keyV && command)) oh.keyDown(key);
    if (hub.zoomHotkey) hub.zoomHotkey(key);
    Handlers::shared().updateCursor();
    if (hub.updateStatusBar) hub.updateStatusBar();
    EditorLayers::shared().flushPendingRedraw();
}

// The ruler hears about the release of each key, the objects only while one is active.
void EditorKeys::keyUp(const KeyEvt& key) {
    if (key.keyCode == keyCommand && hub.commandReleased) hub.commandReleased();
    if (hub.rulerKeyUp) hub.rulerKeyUp();
    ObjectHandlers& oh = ObjectHandlers::shared();
    if (oh.active) oh.keyUp(key);
}

} // namespace glimra
