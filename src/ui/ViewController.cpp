#include "ui/ViewController.h"

#include "app/AppLogic.h"
#include "app/HubOutput.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/ShotView.h"
#include "core/Telemetry.h"
#include "output/OutputRoad.h"
#include "output/QuitOrClose.h"
#include "ui/MainWindowController.h"

#include <QAction>
#include <QEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QImageReader>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>

namespace glimra {

ViewController::ViewController(MainWindowController& window)
    : QObject(&window), window(window), view(new ShotView(&window)),
      hubOutput(std::make_unique<HubOutput>(AppLogic::shared())),
      outputRoad(std::make_unique<OutputRoad>(*hubOutput)) {
    window.setCentralWidget(view);
    view->installEventFilter(this);
    AppLogic::shared().loadImageHook = [this](const QImage& image, bool) {
        const double dpr = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
        view->showImage(image, dpr);
        // A screenshot usually arrives before the editor is on screen: fit it again once the
        // canvas has its real size.
        fitWhenShown = !view->isVisible();
        return true;
    };
    buildMainMenu();
}

ViewController::~ViewController() { AppLogic::shared().loadImageHook = nullptr; }

bool ViewController::eventFilter(QObject* watched, QEvent* event) {
    const bool sized = event->type() == QEvent::Resize || event->type() == QEvent::Show;
    if (watched == view && sized && fitWhenShown && view->isVisible()) {
        fitWhenShown = false;
        Framer::fitToCanvas(false);
        EditorLayers::shared().pendingRedraw = 1;
        EditorLayers::shared().flushPendingRedraw();
        view->update();
    }
    return QObject::eventFilter(watched, event);
}

void ViewController::buildMainMenu() {
    QMenu* file = window.menuBar()->addMenu(tr("&File"));
    auto add = [&](QMenu* menu, const QString& title, const QKeySequence& keys, void (ViewController::*slot)()) {
        QAction* action = menu->addAction(title);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(file, tr("Open Image…"), QKeySequence(Qt::CTRL | Qt::Key_O), &ViewController::menuOpen);
    file->addSeparator();
    add(file, tr("Save"), QKeySequence(Qt::CTRL | Qt::Key_S), &ViewController::menuSave);
    add(file, tr("Save As…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), &ViewController::menuSaveAs);
    file->addSeparator();
    add(file, tr("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), &ViewController::menuQuit);
    QMenu* edit = window.menuBar()->addMenu(tr("&Edit"));
    add(edit, tr("Copy Image"), QKeySequence(Qt::CTRL | Qt::Key_C), &ViewController::menuCopy);
}

namespace {

void presetMethod(const char* type) {
    Telemetry::shared().setPreset(QLatin1String(type), {{QStringLiteral("method"), QStringLiteral("menu")}});
}

} // namespace

void ViewController::menuSave() {
    presetMethod("saveImage");
    outputRoad->saveImage(false, false);
}

void ViewController::menuSaveAs() {
    presetMethod("saveImage");
    outputRoad->saveImageAs(AppLogic::shared().folderWithAccessURL, QString());
}

void ViewController::menuCopy() {
    presetMethod("copyImage");
    outputRoad->copyImage(false, false);
}

void ViewController::menuOpen() {
    const QString start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    const QString file = QFileDialog::getOpenFileName(&window, tr("Open Image"), start,
                                                      tr("Images (%1)").arg(patterns.join(QLatin1Char(' '))));
    if (file.isEmpty()) return;
    Telemetry::shared().setPreset(QStringLiteral("openImage"),
                                  {{QStringLiteral("method"), QStringLiteral("OpenFileDialog")}});
    if (AppLogic::shared().openImage(file)) AppLogic::shared().showMainWindow();
}

void ViewController::menuQuit() {
    QuitOrClose::Hooks hooks;
    hooks.terminate = [] { QCoreApplication::quit(); };
    hooks.hideMainWindow = [] { AppLogic::shared().hideMainWindow(); };
    QuitOrClose::run(hooks, QStringLiteral("menu"));
}

} // namespace glimra
