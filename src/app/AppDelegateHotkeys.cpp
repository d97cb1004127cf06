// The ten system-wide shortcuts and what each starts.
#include "app/AppDelegate.h"

#include "app/AppLogic.h"
#include "app/StatusMenu.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "platform/GlobalHotkeys.h"
#include "platform/RoadTrace.h"

#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace glimra {

namespace {

// Gives the shortcut a name starts with, or nullopt when it has no default: "area" yields 19 with
// shift and command, while "window" falls through to the end. A name without a default is still
// defined by installGlobalHotkeys, with nullopt in place of a shortcut.
std::optional<GlobalHotkeys::Shortcut> defaultShortcut(const QString& name) {
    using H = GlobalHotkeys;
    if (name == QLatin1String("fullscreen")) return H::Shortcut{18, H::shiftFlag | H::commandFlag};
    if (name == QLatin1String("area")) return H::Shortcut{19, H::shiftFlag | H::commandFlag};
    if (name == QLatin1String("ocr")) return H::Shortcut{31, H::controlFlag | H::optionFlag | H::commandFlag};
    return std::nullopt;
}

} // namespace

// Compares the name against fixed strings, so a new entry in hotkeyNames also needs a branch here;
// an unmatched name starts nothing. It is static and reaches everything through shared objects,
// which lets the key handlers run it without holding a delegate.
void AppDelegate::hotkeyPressed(const QString& name) {
    RoadTrace::mark("key");
    const QString method = GlobalHotkeys::shared().methodText(name);
    AppLogic& hub = AppLogic::shared();
    const EventRecord withMethod{{QStringLiteral("method"), method}};
    if (name == QLatin1String("fullscreen")) {
        // winMain is a QPointer that turns null when the window is destroyed, hence the test
        // before isVisible(). The timing starts only when the editor exists and is hidden.
        if (hub.winMain && !hub.winMain->isVisible()) timerStart(QStringLiteral("KeyToRenderFullscreen"));
        hub.grabScreenshot(QStringLiteral("fullscreen"), method, std::nullopt);
    } else if (name == QLatin1String("window")) {
        hub.grabScreenshot(QStringLiteral("window"), method, std::nullopt);
    } else if (name == QLatin1String("anyWindow")) {
        hub.grabScreenshot(QStringLiteral("interactive-window"), method, std::nullopt);
    } else if (name == QLatin1String("area")) {
        hub.grabScreenshot(QStringLiteral("interactive"), method, std::nullopt);
    } else if (name == QLatin1String("repeatArea")) {
        hub.grabScreenshot(QStringLiteral("interactive-repeat"), method, std::nullopt);
    } else if (name == QLatin1String("scrolling")) {
        hub.grabScrolling(-1, method, std::nullopt);
    } else if (name == QLatin1String("reopen")) {
        Telemetry::shared().setPreset(QStringLiteral("show"), withMethod);
        hub.showMainWindow();
    } else if (name == QLatin1String("ocr")) {
        hub.instantOCR(method);
    } else if (name == QLatin1String("loadClipboard")) {
        hub.loadFromClipboard(method);
    } else if (name == QLatin1String("library")) {
        // Both early returns come before the "lib:show" preset, so a press that stops at the
        // disabled setting or the absent icon does not set it.
        if (!Settings::shared().libEnabled()) {
            Notifier::shared().warn(QStringLiteral("Screenshot Library is disabled"),
                                    QStringLiteral("Enable it in the app settings"));
            return;
        }
        StatusMenu& menu = StatusMenu::shared();
        if (!menu.statusBarIcon) {
            Telemetry::shared().oops(QStringLiteral("applicationDidFinishLaunching(_:)"),
                                     QStringLiteral("No statusbar item"));
            return;
        }
        Telemetry::shared().setPreset(QStringLiteral("lib:show"), withMethod);
        // Calling an empty std::function throws, so without a hook the user gets a warning
        // instead.
        if (menu.libraryPopoverHook)
            menu.libraryPopoverHook(method);
        else
            hub.warnMissing(QStringLiteral("The screenshot library"));
    }
}

void AppDelegate::installGlobalHotkeys() {
    GlobalHotkeys& hotkeys = GlobalHotkeys::shared();
    if (!hotkeys.connected())
        Telemetry::shared().oops(QStringLiteral("applicationDidFinishLaunching(_:)"),
                                 QStringLiteral("No X connection for the global hotkeys"));
    // Connected before the names are defined below, so that a refusal raised during that loop is
    // already heard. Run this method once per delegate: a second connection would list each
    // refusal twice.
    connect(&hotkeys, &GlobalHotkeys::grabRefused, this, [this](const QString& name, const QString& keys) {
        std::fprintf(stderr, "NOTE: hotkey %s (%s) is held by another program\n", name.toUtf8().constData(),
                     keys.toUtf8().constData());
        // Refusals at launch come together: one warning names them all.
        if (refusedHotkeys.isEmpty())
            QTimer::singleShot(200, this, [this] {
                // The list is copied and emptied before the warning, so a later refusal finds it
                // empty and starts a new 200 ms wait.
                const QStringList names = refusedHotkeys;
                refusedHotkeys.clear();
                Notifier::shared().warn(
                    QStringLiteral("Shortcut is taken"),
                    QStringLiteral("Another program already uses the shortcut of %1, so it won't start "
                                   "Glimra. The tray menu still does.")
                        .arg(names.join(QStringLiteral(", "))));
            });
        // Appended after the emptiness test, so only the first refusal of a batch starts the
        // timer: three within 200 ms give one warning with three names.
        refusedHotkeys << QStringLiteral("\"%1\" (%2)").arg(name, StatusMenu::shortcutText(name));
    });
    for (const char* name : hotkeyNames)
        hotkeys.define(QLatin1String(name), defaultShortcut(QLatin1String(name)));
    registerHotkey = [&hotkeys](const QString& name) {
        // The inner handler copies the name, because the reference parameter is valid only during
        // this call while the key press comes later.
        hotkeys.onKeyDown(name, [name] { hotkeyPressed(name); });
    };
}

} // namespace glimra
