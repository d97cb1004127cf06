#include "support/FreshState.h"

#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "app/StatusMenu.h"
#include "backdrop/Backdrop.h"
#include "canvas/CropTool.h"
#include "canvas/EditorKeys.h"
#include "canvas/EditorLayers.h"
#include "canvas/FrameHandlers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/PressedKeys.h"
#include "canvas/Ruler.h"
#include "canvas/Undo.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "library/LibPopover.h"
#include "library/ScreenLib.h"
#include "output/Updater.h"
#include "platform/GlobalHotkeys.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdlib>
#include <new>

#include <sys/stat.h>

namespace glimra::test {

namespace {

// Builds the instance anew where it stands, so every reference to it stays good and its
// members start as in a new process.
template <class T> void renew(T& instance) {
    instance.~T();
    new (&instance) T();
}

} // namespace

FreshState::FreshState(std::string sandboxRoot) : root(std::move(sandboxRoot)) {}

std::string FreshState::makeHome(const std::string& root, const std::string& name) {
    const std::string home = root + "/" + name;
    mkdir(home.c_str(), 0700);
    for (const char* sub : {"/home", "/config", "/data", "/runtime", "/tmp", "/cache"}) {
        const std::string dir = home + sub;
        mkdir(dir.c_str(), 0700);
    }
    setenv("HOME", (home + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    setenv("TMPDIR", (home + "/tmp").c_str(), 1);
    setenv("GLIMRA_TEST_SANDBOX", home.c_str(), 1);
    return home;
}

void FreshState::OnTestStart(const ::testing::TestInfo&) {
    makeHome(root, "case-" + std::to_string(++cases));
    resetShared();
}

void FreshState::resetShared() {
    // Windows an earlier test closed with deleteLater go now, before anyone looks for windows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    UserDefaults::standard().reopenStandard();
    Settings& settings = Settings::shared();
    settings.forgetCache();
    settings.statusBarIconHook = nullptr;
    settings.galleryCacheLimitHook = nullptr;
    Telemetry::shared().restart();
    // Written now: a write still pending when a test lays out its own settings file (or a
    // child process reads it) would overwrite it.
    UserDefaults::standard().synchronize();
    // The app hub is made again on first use, when it also finds the editor window and hooks
    // itself into the notifier.
    AppLogic::dropShared();
    StatusMenu::dropShared();
    LibPopover::dropShared();
    Updater::dropShared();
    ScreenLib::dropShared();
    // Keys an earlier test grabbed in this process would be held from the glimra a later one starts.
    GlobalHotkeys::dropShared();
    renew(Notifier::shared());

    // The editor's pieces, the object manager first: its objects hang in the editor's layers.
    // Whoever wires them (the editor window, a test's canvas) wires them again for its test.
    renew(ObjectHandlers::shared());
    renew(Backdrop::shared());
    renew(CropTool::shared());
    renew(Ruler::shared());
    renew(FrameHandlers::shared());
    renew(EditorKeys::shared());
    renew(Undo::shared());
    renew(PressedKeys::shared());
    renew(Handlers::shared());
    renew(EditorLayers::shared());
    renew(Framer::shared());
}

} // namespace glimra::test
