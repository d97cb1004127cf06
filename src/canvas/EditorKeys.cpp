#include "canvas/EditorKeys.h"

#include "annotations/ObjectHandlers.h"
#include "annotations/ObjectRegistry.h"
#include "canvas/EditorLayers.h"
#include "canvas/PressedKeys.h"
#include "canvas/Undo.h"
#include "core/Settings.h"
#include "core/Telemetry.h"

#include <cstdio>

namespace glimra {

namespace {
constexpr int keyA = 0, keyEscape = 53, keyTab = 48, keyZ = 6, keyY = 16, keyV = 9, keyK = 40,
              keyCommand = 54;

QString method(const KeyEvt& key) {
    return QStringLiteral("hotkey:") + keyName(key);
}
} // namespace

EditorKeys& EditorKeys::shared() {
    static EditorKeys instance;
    return instance;
}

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

void EditorKeys::armTool(const QString& type, const QString& how) {
    if (hub.chooseDrawingTool) {
        hub.chooseDrawingTool(type, how);
        return;
    }
    // Without the hub the object side of choosing a tool still works.
    ObjectHandlers& oh = ObjectHandlers::shared();
    oh.deactivate();
    if (!hasImage() || cropOn()) return;
    oh.createOnClick = type;
    Telemetry::shared().setPreset(QStringLiteral("draw"), {{QStringLiteral("method"), how}});
    EditorLayers::shared().pendingRedraw = 1;
}

void EditorKeys::escape(const KeyEvt& key) {
    Handlers& h = Handlers::shared();
    if (h.mmode == QLatin1String("croptool") || h.mmode == QLatin1String("objectHandlers"))
        h.mmode = QStringLiteral("default");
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
    if (!copy && !save && hub.hideMainWindow) hub.hideMainWindow();
}

void EditorKeys::keyDown(const KeyEvt& key) {
    ObjectHandlers& oh = ObjectHandlers::shared();
    const int code = key.keyCode;
    const bool command = key.modifierFlags.testFlag(KeyModifier::Command);
    const bool shift = key.modifierFlags.testFlag(KeyModifier::Shift);

    if (oh.active && oh.isEditing()) {
        oh.keyDown(key);
        return;
    }
    std::printf("%d\n", code);

    if (code == keyEscape) {
        if (!oh.createOnClick.isEmpty() || oh.anyCreating()) {
            oh.keyDown(key);
            return;
        }
        if (hub.hideHelpers && hub.hideHelpers()) return;
        escape(key);
    }
    if (code == keyTab && hub.isAnyHelperVisible && hub.isAnyHelperVisible()) return;

    const bool zKey =
        code == keyZ || key.characters == QLatin1String("z") || key.characters == QLatin1String("Z");
    if (command && zKey && !oh.isEditing()) {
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

    if (code == keyA && command && hub.appendCapture) hub.appendCapture();
    if (hasImage() && !cropOn() && !oh.active && hub.backdropHotkey) hub.backdropHotkey(key);

    const bool leftHeld = Handlers::shared().pressedMouseButtons[0];
    if (!leftHeld && hasImage() && !cropOn() && !command && !shift) {
        const QString tool = toolForKey(code);
        const ObjectRegistry::Entry* e = tool.isEmpty() ? nullptr : ObjectRegistry::find(tool);
        // Tools whose class is not part of this build stay unarmed.
        if (e && e->factory) armTool(tool, QStringLiteral("hotkey:bypass:") + keyName(key));
        if (code == keyV) {
            Telemetry::shared().event(QStringLiteral("DefaultTool"),
                                      {{QStringLiteral("method"), keyName(key)}});
            oh.deactivate();
            if (hub.selectCropTool) hub.selectCropTool();
            Handlers::shared().mmode = QStringLiteral("default");
        } else if (code == keyK || key.characters == QLatin1String("k")) {
            oh.deactivate();
            if (hub.selectCropTool) hub.selectCropTool();
            Handlers::shared().mmode = QStringLiteral("default");
            if (hub.switchBackdrop) hub.switchBackdrop(method(key));
        }
    }

    if (hub.rulerKeyDown) hub.rulerKeyDown(key, !cropOn() && !oh.active);
    if (cropOn() && hub.cropKeyDown) hub.cropKeyDown(key);
    if (oh.active || (code == keyV && command)) oh.keyDown(key);
    if (hub.zoomHotkey) hub.zoomHotkey(key);
}

void EditorKeys::keyUp(const KeyEvt& key) {
    if (key.keyCode == keyCommand && hub.commandReleased) hub.commandReleased();
    if (hub.rulerKeyUp) hub.rulerKeyUp();
    ObjectHandlers& oh = ObjectHandlers::shared();
    if (oh.active) oh.keyUp(key);
}

} // namespace glimra
