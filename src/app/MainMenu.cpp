#include "app/MainMenu.h"

#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "app/HubOutput.h"
#include "canvas/CropTool.h"
#include "canvas/EditorLayers.h"
#include "canvas/FrameHandlers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/PressedKeys.h"
#include "canvas/Undo.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "output/FileNameTemplate.h"
#include "output/OutputRoad.h"
#include "output/QuitOrClose.h"
#include "platform/ServiceUrl.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace glimra {

namespace {

constexpr int keyZ = 6, keyY = 16;
constexpr int openDialogDelayMs = 100;

void preset(const QString& type, const QString& method) {
    Telemetry::shared().setPreset(type, {{QStringLiteral("method"), method}});
}

// The drawing tools: action name, title, the canvas key that arms the tool, type name.
struct Tool {
    const char* name;
    const char* title;
    const char* key;
    const char* type;
};
constexpr Tool tools[] = {
    {"menuRectangle", "Rectangle", "R", "ObjRectangle"},
    {"menuOval", "Oval", "O", "ObjOval"},
    {"menuText", "Text", "T", "ObjText"},
    {"menuLine", "Line", "L", "ObjLine"},
    {"menuArrow", "Arrow", "A", "ObjArrow"},
    {"menuFreehand", "Freehand", "D", "ObjFreehand"},
    {"menuHighlighter", "Highlighter", "H", "ObjHighlighter"},
    {"menuBlur", "Blur", "B", "ObjConceal"},
    {"menuSpotlight", "Spotlight", "S", "ObjSpotlight"},
    {"menuCounter", "Counter", "C", "ObjCounter"},
};

struct HelpPage {
    const char* name;
    const char* title;
    const char* path;
    const char* page;
};
constexpr HelpPage helpPages[] = {
    {"menuHelpReleases", "Release Notes", "/newversion.html", "Releases"},
    {"menuHelpPrecision", "Precise Selections", "/kb/precision", "Precision"},
    {"menuHelpUpload", "Uploading Screenshots", "/kb/upload", "Upload"},
    {"menuHelpFAQ", "Frequently Asked Questions", "/kb/faq", "FAQ"},
};

} // namespace

MainMenu::MainMenu(QMainWindow& window, ViewController& content)
    : QObject(&content), openPage([](const QUrl& url) { QDesktopServices::openUrl(url); }), window(window),
      content(content) {
    QMenuBar* bar = window.menuBar();
    buildFile(bar->addMenu(tr("&File")));
    buildEdit(bar->addMenu(tr("&Edit")));
    buildImage(bar->addMenu(tr("&Image")));
    zoomMenu = bar->addMenu(tr("&Zoom"));
    buildZoom(zoomMenu);
    drawMenu = bar->addMenu(tr("&Draw"));
    buildDraw(drawMenu);
    buildSettings(bar->addMenu(tr("&Settings")));
    buildHelp(bar->addMenu(tr("&Help")));
    for (QAction* top : bar->actions())
        if (QMenu* menu = top->menu())
            connect(menu, &QMenu::aboutToShow, this, [this] { validateAll(true); });
    // Shortcuts of disabled items do not fire: the states follow the editor as it changes.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { validateAll(); });
    QCoreApplication::instance()->installEventFilter(this);
    connect(&Undo::shared(), &Undo::changed, this, [this] { validateAll(); });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { validateAll(true); });
    AppLogic::shared().miInsert = action(QStringLiteral("menuAddCapture"));
    validateAll(true);
}

MainMenu::~MainMenu() = default;

QString MainMenu::methodText(bool byKey, const QString& clicked, bool drawingTool) {
    if (!byKey) return clicked;
    return drawingTool ? QStringLiteral("hotkey:keyEquivalent") : QStringLiteral("shortcut:keyEquivalent");
}

QAction* MainMenu::add(QMenu* menu, const QString& name, const QString& title, const QKeySequence& keys,
                       std::function<void(bool byKey)> run) {
    QAction* item = menu->addAction(title);
    item->setObjectName(name);
    item->setShortcut(keys);
    item->setShortcutContext(Qt::WindowShortcut);
    item->installEventFilter(this);
    connect(item, &QAction::triggered, this, [this, item, run = std::move(run)] {
        const bool byKey = keyTriggered == item;
        keyTriggered = nullptr;
        run(byKey);
    });
    actions.insert(name, item);
    return item;
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    // A key equivalent reaches its action as a shortcut event just before the trigger.
    if (event->type() == QEvent::Shortcut)
        if (auto* item = qobject_cast<QAction*>(watched)) keyTriggered = item;
    // Items are checked again as a key reaches the editor, before its shortcuts are matched: a
    // window hidden and shown again does not always tell Qt that it is active once more.
    if (event->type() == QEvent::ShortcutOverride)
        if (auto* target = qobject_cast<QWidget*>(watched); target && target->window() == &window)
            validateAll();
    return QObject::eventFilter(watched, event);
}

void MainMenu::buildFile(QMenu* menu) {
    AppLogic& hub = AppLogic::shared();
    // Ctrl+O belongs to the canvas: it recognises the text of the image or the selection.
    add(menu, QStringLiteral("menuOpenFile"), tr("Open Image…"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), [&hub](bool) {
            hub.showMainWindow();
            // The panel opens over the editor once it is on screen.
            QTimer::singleShot(openDialogDelayMs, &hub, [&hub] { hub.showOpenImageDialog(); });
        });
    add(menu, QStringLiteral("menuOpenFromClipboard"), tr("Open from Clipboard"), QKeySequence(),
        [&hub](bool) { hub.loadFromClipboard(QStringLiteral("menu")); });
    menu->addSeparator();
    add(menu, QStringLiteral("menuSave"), tr("Save"), QKeySequence(Qt::CTRL | Qt::Key_S), [this](bool k) {
        preset(QStringLiteral("hide"), methodText(k, QStringLiteral("menu:saveImage")));
        preset(QStringLiteral("saveImage"), methodText(k, QStringLiteral("menu")));
        content.road().saveImage(false, false);
    });
    add(menu, QStringLiteral("menuSaveAs"), tr("Save As…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
        [this, &hub](bool k) {
            preset(QStringLiteral("hide"), methodText(k, QStringLiteral("menu:saveImage")));
            preset(QStringLiteral("saveImageAs"), methodText(k, QStringLiteral("menu")));
            // The panel proposes the name a quick save would give the shot.
            const QString name =
                FileNameTemplate::fileName(hub.screenshotDate.value_or(QDateTime::currentDateTime()),
                                           hub.metadata.value(QStringLiteral("app")));
            content.road().saveImageAs(hub.folderWithAccessURL, name);
        });
    add(menu, QStringLiteral("menuUpload"), tr("Upload"), QKeySequence(Qt::CTRL | Qt::Key_U), [&hub](bool k) {
        preset(QStringLiteral("hide"), methodText(k, QStringLiteral("menu:uploadImage")));
        preset(QStringLiteral("uploadImage"), methodText(k, QStringLiteral("menu")));
        hub.uploadImage();
    });
    add(menu, QStringLiteral("menuPin"), tr("Pin to Screen"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
        [this](bool k) {
            preset(QStringLiteral("pin"), methodText(k, QStringLiteral("menu")));
            if (auto* editor = qobject_cast<MainWindowController*>(&window); editor && editor->pinImage)
                editor->pinImage();
        });
    add(menu, QStringLiteral("menuPrint"), tr("Print…"), QKeySequence(Qt::CTRL | Qt::Key_P),
        [&hub](bool) { hub.printImage(); });
    menu->addSeparator();
    add(menu, QStringLiteral("menuQuit"), tr("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), [](bool k) {
        QuitOrClose::Hooks hooks;
        hooks.terminate = [] { AppLogic::shared().terminate(); };
        hooks.hideMainWindow = [] { AppLogic::shared().hideMainWindow(); };
        QuitOrClose::run(hooks, methodText(k, QStringLiteral("menu")));
    });
}

void MainMenu::buildEdit(QMenu* menu) {
    QAction* undo = add(menu, QStringLiteral("menuUndo"), tr("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z),
                        [](bool) { Undo::shared().undo(); });
    QAction* redo = add(menu, QStringLiteral("menuRedo"), tr("Redo"),
                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [](bool) { Undo::shared().redo(); });
    auto sync = [undo, redo] {
        undo->setEnabled(Undo::shared().canUndo());
        redo->setEnabled(Undo::shared().canRedo());
    };
    connect(&Undo::shared(), &Undo::changed, this, sync);
    sync();
    menu->addSeparator();
    // Ctrl+C belongs to the canvas: it copies the selected object, or else the image.
    add(menu, QStringLiteral("menuCopy"), tr("Copy Image") + QStringLiteral("\tCtrl+C"), QKeySequence(),
        [this](bool k) {
            // A text being typed keeps the keys; copying the image now would take it away.
            if (ObjectHandlers::shared().isEditing()) return;
            preset(QStringLiteral("hide"), methodText(k, QStringLiteral("menu:copyImage")));
            preset(QStringLiteral("copyImage"), methodText(k, QStringLiteral("menu")));
            content.road().copyImage(false, false);
        });
}

void MainMenu::buildImage(QMenu* menu) {
    AppLogic& hub = AppLogic::shared();
    add(menu, QStringLiteral("menuUncrop"), tr("Uncrop"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z),
        [this](bool k) { menuUncrop(methodText(k, QStringLiteral("menu"))); });
    add(menu, QStringLiteral("menuRasterize"), tr("Flatten Annotations"), QKeySequence(),
        [&hub](bool) { hub.rasterize(); });
    // The canvas handles Ctrl+A itself; the menu only names it.
    add(menu, QStringLiteral("menuAddCapture"), tr("Add Capture") + QStringLiteral("\tCtrl+A"),
        QKeySequence(), [&hub](bool) { hub.appendCapture(); });
}

void MainMenu::buildZoom(QMenu* menu) {
    const struct {
        const char* name;
        const char* title;
        const char* method;
        void (*run)();
    } items[] = {
        {"menuZoomIn", "Zoom In", "menu:ZoomIn", &zoomIn},
        {"menuZoomOut", "Zoom Out", "menu:ZoomOut", &zoomOut},
        {"menuZoomTo100", "Actual Size", "menu:ZoomTo100", &zoomTo100},
        {"menuZoomToFit", "Zoom to Fit", "menu:ZoomToFit", [] { zoomToFit(false); }},
        {"menuZoomToSelection", "Zoom to Selection", "menu:ZoomToSelection", &zoomToSelection},
        {"menuSelectionTopLeft", "Selection Top Left", "menu:ZoomTopLeft", &zoomSelectionTopLeft},
        {"menuSelectionBottomRight", "Selection Bottom Right", "menu:ZoomBottomRight",
         &zoomSelectionBottomRight},
    };
    // The zoom keys are Shift with 1, 2, =, - and 0 on the canvas, so these carry none.
    for (const auto& item : items) {
        if (item.run == &zoomSelectionTopLeft) menu->addSeparator();
        const QString method = QLatin1String(item.method);
        add(menu, QLatin1String(item.name), tr(item.title), QKeySequence(), [method, run = item.run](bool) {
            preset(QStringLiteral("zoom"), method);
            run();
        });
    }
}

void MainMenu::buildDraw(QMenu* menu) {
    // The canvas arms a tool on its plain letter key; the menu names the key and leaves it there.
    for (const Tool& tool : tools) {
        const QString type = QLatin1String(tool.type);
        add(menu, QLatin1String(tool.name), tr(tool.title) + QLatin1Char('\t') + QLatin1String(tool.key),
            QKeySequence(), [type](bool k) {
                AppLogic::shared().chooseDrawingTool(type, methodText(k, QStringLiteral("menu"), true));
            });
    }
}

void MainMenu::buildSettings(QMenu* menu) {
    // P on the canvas switches the units; the menu only names the key.
    QAction* realPixels = add(menu, QStringLiteral("changeRealPixels"),
                              tr("Sizes in Real Pixels") + QStringLiteral("\tP"), QKeySequence(), [](bool) {
                                  preset(QStringLiteral("setting-realPixels"), QStringLiteral("menu"));
                                  AppLogic::shared().setRealPixels(!Settings::shared().realPixels());
                              });
    QAction* altZoom =
        add(menu, QStringLiteral("changeAltZoom"), tr("Reverse Zoom Direction"), QKeySequence(), [](bool) {
            preset(QStringLiteral("setting-altZoomDirection"), QStringLiteral("menu"));
            Settings& s = Settings::shared();
            s.setAltZoomDirection(!s.altZoomDirection());
        });
    realPixels->setCheckable(true);
    altZoom->setCheckable(true);
    // The marks show the stored settings, whoever changed them last.
    connect(menu, &QMenu::aboutToShow, this, [realPixels, altZoom] {
        realPixels->setChecked(Settings::shared().realPixels());
        altZoom->setChecked(Settings::shared().altZoomDirection());
    });
    menu->addSeparator();
    add(menu, QStringLiteral("setDefaultFolder"), tr("Screenshot Folder…"), QKeySequence(),
        [this](bool) { content.output().selectDefaultFolder({}); });
    menu->addSeparator();
    add(menu, QStringLiteral("showPreferences"), tr("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
        [](bool) {
            AppLogic& hub = AppLogic::shared();
            if (hub.openPreferencesHook)
                hub.openPreferencesHook();
            else
                hub.warnMissing(QStringLiteral("The Settings window"));
        });
}

void MainMenu::buildHelp(QMenu* menu) {
    for (const HelpPage& page : helpPages) {
        const QString path = QLatin1String(page.path), name = QLatin1String(page.page);
        add(menu, QLatin1String(page.name), tr(page.title), QKeySequence(),
            [this, path, name](bool) { openHelp(path, name); });
    }
}

void MainMenu::menuUncrop(const QString& method) {
    // The key equivalent's Z (or Y) would otherwise stay held and keep the zoom cursor.
    PressedKeys::shared().remove(keyZ);
    PressedKeys::shared().remove(keyY);
    Handlers::shared().updateCursor();
    preset(QStringLiteral("uncrop"), method);
    AppLogic::shared().uncrop();
    EditorLayers::shared().flushPendingRedraw();
    validateAll();
}

std::optional<QUrl> MainMenu::helpUrl(const QString& path) {
    return ServiceUrl::endpoint(path);
}

void MainMenu::openHelp(const QString& path, const QString& page) {
    if (const auto url = helpUrl(path)) {
        if (openPage) openPage(*url);
    } else {
        // The same words as the tray's links: the user learns why nothing opened.
        Notifier::shared().warn(QStringLiteral("Can't open the page"),
                                QStringLiteral("This Glimra build has no web site configured."));
    }
    Telemetry::shared().event(QStringLiteral("help:") + page,
                              {{QStringLiteral("method"), QStringLiteral("menu")}});
}

bool MainMenu::editorIsKey() const {
    return window.isVisible() && window.isActiveWindow();
}

bool MainMenu::validate(const QAction* item) const {
    const QString name = item->objectName();
    if (name == QLatin1String("menuUncrop")) {
        // Whether or not the editor is key: the menu bar may be reached from another window.
        const Framer& f = Framer::shared();
        return f.crop.width != f.original.width || f.crop.height != f.original.height;
    }
    if (name == QLatin1String("menuOpenFromClipboard")) {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        return mime && mime->hasImage();
    }
    const bool k = editorIsKey();
    if (name == QLatin1String("menuSave") || name == QLatin1String("menuSaveAs") ||
        name == QLatin1String("menuUpload") || name == QLatin1String("menuPin"))
        return k;
    // Adding a capture replaces nothing of a selection: it waits until the selection ends.
    if (name == QLatin1String("menuAddCapture")) return !CropTool::shared().on();
    for (const QObject* owner : item->associatedObjects()) {
        const auto* menu = qobject_cast<const QMenu*>(owner);
        if (menu &&
            (menu->title().contains(QLatin1String("Draw")) || menu->title().contains(QLatin1String("Zoom"))))
            return k;
    }
    return true;
}

void MainMenu::validateAll(bool clipboardToo) {
    for (QAction* item : std::as_const(actions)) {
        // Undo and Redo follow the history instead.
        if (item->objectName() == QLatin1String("menuUndo") ||
            item->objectName() == QLatin1String("menuRedo"))
            continue;
        // Asking the clipboard's owner what it holds is a round trip to another program: done
        // when the clipboard changes or a menu opens, never on the way of every capture.
        if (!clipboardToo && item->objectName() == QLatin1String("menuOpenFromClipboard")) continue;
        item->setEnabled(validate(item));
    }
}

} // namespace glimra
