// The editor's main menu on a real X server: key equivalents against clicks, and which items
// validation enables while the editor is or is not the active window.
#include "app/MainMenu.h"

#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "canvas/CropTool.h"
#include "canvas/Framer.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include "support/TestUtil.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QProcess>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// A visible, active editor holding a 400x300 picture, built anew for each test. Its checks are
// EXPECT ones because Google Test's ASSERT macros cannot be used in a constructor.
struct Editor {
    MainWindowController window;
    ViewController* c;
    MainMenu* menu;
    Editor() {
        Notifier::shared().winNotifier.reset();
        c = new ViewController(window);
        menu = c->mainMenu;
        AppLogic::shared().winMain = &window;
        window.onCloseRequest = [] { AppLogic::shared().hideMainWindow(); };
        window.resize(900, 700);
        QImage image(400, 300, QImage::Format_ARGB32);
        image.fill(QColor(40, 90, 160));
        EXPECT_TRUE(AppLogic::shared().loadImage(image, false));
        showActive();
    }
    // The selection and the objects live in shared instances, not in the window, so they would
    // carry over into the next test. winMain is cleared before the window member is destroyed.
    ~Editor() {
        CropTool::shared().setSelection(std::nullopt);
        ObjectHandlers::shared().removeAll();
        AppLogic::shared().winMain = nullptr;
    }
    // Also called in the middle of a test, because saving hides the window and the next key needs
    // it active again.
    void showActive() {
        AppLogic::shared().showMainWindow();
        EXPECT_TRUE(test::waitFor([&] { return window.isVisible() && window.isActiveWindow(); }));
        test::spin(200);
    }
    // Blocks until xdotool has exited, but the key is handled only when this process next runs its
    // event loop. Callers therefore wait for the effect and do not check it straight away.
    void key(const char* keys) {
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"),
                                                      QString::number(window.winId()), QLatin1String(keys)});
    }
    QString method(const char* type) const {
        return test::lastEvent(QLatin1String(type)).value(QStringLiteral("method")).toString();
    }
};

} // namespace

TEST(MainMenuX11, KeyEquivalentsAndClicksCarryTheirMethods) {
    Editor e;
    const QString folder = test::sandbox() + QStringLiteral("/shots");
    QDir().mkpath(folder);
    Settings::shared().setDefaultFolderURL(folder);

    e.key("ctrl+s");
    // The file and the event are waited for separately, as the file may appear before the event is
    // queued.
    ASSERT_TRUE(test::waitFor([&] { return QDir(folder).entryList(QDir::Files).size() == 1; }));
    ASSERT_TRUE(test::waitFor([&] { return !e.method("saveImage").isEmpty(); }));
    EXPECT_EQ(e.method("saveImage"), QStringLiteral("shortcut:keyEquivalent"));
    EXPECT_EQ(e.method("hide"), QStringLiteral("shortcut:keyEquivalent"));

    // The same item chosen with the mouse.
    e.showActive();
    // trigger() stands in for the click: no key is involved, so the method must be "menu". The
    // hide that follows then names its cause as "menu:saveImage", where the shortcut gave the same
    // method for both events.
    e.menu->action(QStringLiteral("menuSave"))->trigger();
    // Waits for the value and not just for some method, because the first save has already left
    // one.
    ASSERT_TRUE(test::waitFor([&] { return e.method("saveImage") == QLatin1String("menu"); }));
    EXPECT_EQ(e.method("hide"), QStringLiteral("menu:saveImage"));

    // A drawing tool given a key equivalent reports it as a hotkey.
    e.showActive();
    QAction* arrow = e.menu->action(QStringLiteral("menuArrow"));
    // The shortcut is assigned while the editor runs, so the item has to work out at activation
    // time whether a key or a click chose it.
    arrow->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W));
    e.key("ctrl+alt+w");
    ASSERT_TRUE(
        test::waitFor([] { return ObjectHandlers::shared().createOnClick == QLatin1String("ObjArrow"); }));
    // The object manager's next "draw" event takes the preset.
    Telemetry::shared().event(QStringLiteral("draw"));
    EXPECT_EQ(e.method("draw"), QStringLiteral("hotkey:keyEquivalent"));
    // The action still has its shortcut here, so "menu" shows that the way it was activated
    // decides the method, not the presence of a key.
    arrow->trigger();
    Telemetry::shared().event(QStringLiteral("draw"));
    EXPECT_EQ(e.method("draw"), QStringLiteral("menu"));

    // Uncrop by its key equivalent after a crop.
    CropTool::shared().setSelection(Rect(50, 50, 100, 80));
    AppLogic::shared().cropToSelection(false);
    // The width must be seen at 100 first; without a crop the wait below for 400, the picture's
    // full width, would succeed at once.
    ASSERT_EQ(Framer::shared().crop.width, 100);
    e.key("ctrl+alt+z");
    ASSERT_TRUE(test::waitFor([] { return Framer::shared().crop.width == 400; }));
    EXPECT_EQ(e.method("uncrop"), QStringLiteral("shortcut:keyEquivalent"));
}

TEST(MainMenuX11, ValidationFollowsTheActiveWindowAndTheCrop) {
    Editor e;
    MainMenu& m = *e.menu;
    // Items expected to follow the editor's focus. Uncrop and rasterize are checked apart from
    // them, since they stay enabled when another window is active.
    const char* editorItems[] = {"menuSave", "menuSaveAs", "menuUpload",
                                 "menuPin",  "menuZoomIn", "menuArrow"};
    // Validation is called by hand only here. The later checks, after the crop, the focus change
    // and the clipboard change, rely on the items being updated without it.
    m.validateAll();
    for (const char* name : editorItems)
        EXPECT_TRUE(m.action(QLatin1String(name))->isEnabled()) << name;
    EXPECT_FALSE(m.action(QStringLiteral("menuUncrop"))->isEnabled()) << "nothing is cropped";

    CropTool::shared().setSelection(Rect(50, 50, 100, 80));
    AppLogic::shared().cropToSelection(false);
    EXPECT_TRUE(m.action(QStringLiteral("menuUncrop"))->isEnabled());

    // Another window of the application takes the focus.
    QWidget other;
    other.resize(300, 200);
    other.show();
    // Activation is a request to the window system, so the test waits until it has been granted
    // before looking at the items.
    other.activateWindow();
    ASSERT_TRUE(test::waitFor([&] { return other.isActiveWindow(); }));
    test::spin(100);
    for (const char* name : editorItems)
        EXPECT_FALSE(m.action(QLatin1String(name))->isEnabled()) << name;
    EXPECT_TRUE(m.action(QStringLiteral("menuUncrop"))->isEnabled())
        << "uncrop does not need the editor's focus";
    EXPECT_TRUE(m.action(QStringLiteral("menuRasterize"))->isEnabled());

    // Open from Clipboard follows what the clipboard holds.
    QGuiApplication::clipboard()->setText(QStringLiteral("no picture"));
    // Text first, then a picture: the item has to go off and come back on, so one stuck in either
    // state fails. Both are waited for because the update may follow the clipboard change with a
    // delay.
    ASSERT_TRUE(
        test::waitFor([&] { return !m.action(QStringLiteral("menuOpenFromClipboard"))->isEnabled(); }));
    QImage picture(20, 20, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(picture);
    ASSERT_TRUE(
        test::waitFor([&] { return m.action(QStringLiteral("menuOpenFromClipboard"))->isEnabled(); }));
}
