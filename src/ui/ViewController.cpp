/*
 * Builds the editor's content and connects the shared editing tools, the hub and the output code
 * to each other. The constructor creates the canvas and the output objects, installs the tools,
 * builds the panels and registers the hub's hooks. A screenshot then arrives through
 * loadImageHook, which clears the old state, shows the image and fits it, with a second fit from
 * eventFilter if the canvas was still hidden. Since the tools are shared objects that live longer
 * than this controller, the destructor takes back hooks that point into it.
 */
#include "ui/ViewController.h"

#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "app/HubOutput.h"
#include "app/MainMenu.h"
#include "backdrop/Backdrop.h"
#include "backdrop/BackdropViewController.h"
#include "canvas/CropTool.h"
#include "canvas/CtrlHelper.h"
#include "canvas/EditorKeys.h"
#include "canvas/EditorLayers.h"
#include "canvas/FrameHandlers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/Ruler.h"
#include "canvas/ShotView.h"
#include "canvas/Undo.h"
#include "content/ObjConceal.h"
#include "content/ObjFreehand.h"
#include "content/ObjHighlighter.h"
#include "content/ObjImage.h"
#include "core/Telemetry.h"
#include "output/ClipboardWriter.h"
#include "output/FileNameTemplate.h"
#include "output/OutputRoad.h"
#include "output/QuitOrClose.h"
#include "output/Updater.h"
#include "platform/layers/LayerRenderer.h"
#include "ui/ColorPicker.h"
#include "ui/FileDraggOut.h"
#include "ui/MainWindowController.h"

#include <QAction>
#include <QClipboard>
#include <QColorDialog>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>

namespace glimra {

// outputRoad works on *hubOutput, so hubOutput is declared before it, created first and destroyed
// last. Both must exist before installEditing, which passes on hubOutput's hooks and stores
// lambdas that use outputRoad.
ViewController::ViewController(MainWindowController& window)
    : QObject(&window), window(window), container(new QWidget(&window)), view(new ShotView(container)),
      hubOutput(std::make_unique<HubOutput>(AppLogic::shared())),
      outputRoad(std::make_unique<OutputRoad>(*hubOutput)) {
    container->setObjectName(QStringLiteral("editorView"));
    window.setCentralWidget(container);
    auto* fill = new QGridLayout(container);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(view, 0, 0);
    view->installEventFilter(this);
    container->installEventFilter(this);
    window.installEventFilter(this);
    window.content = this;
    installEditing();
    buildIntro();
    buildPanels();
    window.installTools();
    window.isUpdateAvailable = [] { return Updater::shared().isUpdateAvailable(); };
    window.suggestAutoupdate = [](const QString& method) { Updater::shared().suggestAutoupdate(method); };
    window.showUpdateButton(false);
    // A pin of the compiled image, centred on the editor window.
    window.pinImage = [] { AppLogic::shared().pinImage(); };
    AppLogic& hub = AppLogic::shared();
    // soft skips the full fit, and keepHistory leaves the undo history and the data behind it in
    // place. The order matters: objects, backdrop and selection are cleared before the new image
    // is drawn, and the new history starts only after that, so its first state is the clean image.
    hub.loadImageHook = [this](const QImage& image, bool soft, bool keepHistory) {
        // A new screenshot starts clean: no objects, and a history that begins with it.
        ObjectHandlers::shared().removeAll();
        if (backdropViewController) backdropViewController->hidePanelNow();
        Backdrop::shared().reset();
        imgLoaded();
        if (colorPicker && colorPicker->macColorPanel) colorPicker->macColorPanel->close();
        // The old selection goes before the canvas first draws the new image: with the pointer
        // elsewhere no later event would take its shade and labels away.
        CropTool::shared().setSelection(std::nullopt);
        view->showImage(image, Framer::shared().dpr.get()); // set from the image by the hub
        fitLoadedImage(!soft);
        // With keepHistory the older snapshots can still be restored, so the tables they refer to
        // have to stay filled.
        if (!keepHistory) {
            Undo::shared().startNewHistory();
            // Snapshots keep overlay images and stroke points outside their text; the old
            // image's history is gone, so are they.
            ObjImage::imageTable().clear();
            ObjFreehand::rawPointsTable().clear();
        }
        // A screenshot usually arrives before the editor is on screen: fit it again once the
        // canvas has its real size.
        fitWhenShown = !view->isVisible();
        // Kept for eventFilter, so that the later fit is of the same kind as this one.
        fullLoadPending = !soft;
        return true;
    };
    hub.copyImageHook = [this](bool selection, bool dontHide) { outputRoad->copyImage(selection, dontHide); };
    hub.saveImageHook = [this](bool quiet, bool dontHide) { outputRoad->saveImage(quiet, dontHide); };
    // Gives the final image with its objects, cut by preCrop, or nothing when no image could be
    // compiled.
    hub.selectedImageHook = [this]() -> std::optional<QImage> {
        const std::optional<QImage> image = outputRoad->compileImage();
        return image ? hubOutput->preCrop(*image) : std::nullopt;
    };
    view->droppedImageAt = [](const QString& file, double x, double y) {
        return AppLogic::shared().droppedImageAt(file, x, y);
    };
    buildMainMenu();
    backdropViewController = BackdropViewController::embed(*container, this);
}

// A lambda that captures this and is stored in a shared object needs its reset here, or a later
// key press or drag would call into a destroyed controller.
ViewController::~ViewController() {
    AppLogic& hub = AppLogic::shared();
    hub.loadImageHook = nullptr;
    hub.copyImageHook = nullptr;
    hub.saveImageHook = nullptr;
    // The shared tools outlive this controller: nothing of it may stay reachable from them.
    EditorKeys& keys = EditorKeys::shared();
    keys.hub.hideHelpers = nullptr;
    keys.hub.isAnyHelperVisible = nullptr;
    keys.hub.copyImage = nullptr;
    keys.hub.saveImage = nullptr;
    ObjectHandlers::Hub& objects = ObjectHandlers::shared().hub;
    objects.updateEditorPanel = nullptr;
    objects.muteEditorPanel = nullptr;
    objects.unmuteEditorPanel = nullptr;
    Handlers::shared().hub.dragOut = nullptr;
    CropTool::shared().hub.copyImage = nullptr;
    CropTool::shared().hub.copyText = nullptr;
    Handlers::shared().hub.setCursor = nullptr;
    // Replaces the whole set at once, since its compileImage and exportEventData both reach
    // outputRoad through this.
    FileDraggOut::hub() = {};
    hub.selectedImageHook = nullptr;
    CtrlHelper::hub().setCursorUpdating = nullptr;
    ObjImage::hub().saveGIF = nullptr;
}

// Sets the area the image is fitted into, then zooms and redraws. The area is in device pixels: a
// visible view of 800 x 600 at a dpr of 2 gives 1600 x 1200. While the view is hidden, a full load
// takes the hub's sizedArea if it is not empty; otherwise the area stays as it was.
void ViewController::fitLoadedImage(bool fullLoad) {
    Framer& f = Framer::shared();
    // The canvas is sized with its window only once shown; until then the hub's choice counts.
    // Event filters run before the view's own resize handling, so the area is taken here.
    const QSizeF sized = AppLogic::shared().sizedArea;
    const double d = f.dpr.get();
    if (view->isVisible())
        f.area = Rect(0, 0, view->width() * d, view->height() * d);
    else if (fullLoad && !sized.isEmpty())
        f.area = Rect(0, 0, sized.width(), sized.height());
    AppLogic::shared().fitZoom(fullLoad);
    // Set before the flush so the layers are redrawn at the new zoom now and not at some later
    // event.
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
    view->update();
    // A fit once the window is shown changes the zoom the title bar reads.
    AppLogic::shared().updateStatusBar();
}

// Only observes: the base class returns false, so every event still reaches its widget.
bool ViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window && event->type() == QEvent::Show) viewDidAppear();
    if (watched == container && event->type() == QEvent::Resize) {
        placePanels();
        if (introView) introView->setGeometry(container->rect());
    }
    const bool sized = event->type() == QEvent::Resize || event->type() == QEvent::Show;
    // A resize that comes while the view is hidden leaves the flag set, and the fit then waits for
    // the show event.
    if (watched == view && sized && fitWhenShown && view->isVisible()) {
        // Cleared before the fit, so a resize that the fit sets off cannot start another one.
        fitWhenShown = false;
        fitLoadedImage(fullLoadPending);
    }
    return QObject::eventFilter(watched, event);
}

// Installs the shared tools into the handlers, layers and keys, then fills their hubs with
// callbacks. It runs before the panels are built, so a callback that touches a panel has to cope
// with one that does not exist yet.
void ViewController::installEditing() {
    ObjectHandlers& objects = ObjectHandlers::shared();
    objects.installInto(EditorLayers::shared());
    objects.installInto(Handlers::shared());
    EditorKeys& keys = EditorKeys::shared();
    Backdrop::shared().installInto(EditorLayers::shared(), Framer::shared(), objects, Undo::shared(), keys);
    keys.hub.hasImage = [] { return AppLogic::shared().imgSource.has_value(); };
    // Copies the whole image and hides as usual; the save below runs quietly. Both are the
    // defaults for keys, while the hub's own hooks let the caller choose.
    keys.hub.copyImage = [this] { outputRoad->copyImage(false, false); };
    keys.hub.saveImage = [this] { outputRoad->saveImage(true, false); };
    keys.hub.hideMainWindow = [] { AppLogic::shared().hideMainWindow(); };
    keys.hub.appendCapture = [] { AppLogic::shared().appendCapture(); };
    AppLogic::shared().installKeyCommands();
    keys.installInto(Handlers::shared());
    FrameHandlers::shared().installInto(Handlers::shared(), EditorLayers::shared(), keys);
    CropTool::shared().installInto(Handlers::shared(), EditorLayers::shared(), keys, FrameHandlers::shared(),
                                   Undo::shared(), hubOutput->preCropHook, hubOutput->resetSelectionHook);
    CropTool::shared().hub.cropToSelection = [](bool dontRepaint) { AppLogic::shared().cropToSelection(dontRepaint); };
    CropTool::shared().hub.recognizeText = [] { AppLogic::shared().recognizeText(); };
    // Runs the block with lockImageData held, so the pixels and the row length belong together and
    // cannot change under it. The block must not take that lock again: it is a plain std::mutex
    // and would deadlock.
    CropTool::shared().hub.withImageData =
        [](const std::function<void(const QByteArray& pixels, int bytesPerRow)>& block) {
            AppLogic& app = AppLogic::shared();
            std::scoped_lock lock(app.lockImageData);
            block(app.pixels, app.bytesPerRow);
        };
    Undo::shared().hooks.cropAbsolute = [](const Rect& absolute) { AppLogic::shared().cropAbsolute(absolute); };
    // Restores an image by way of the hub, so the same loading path serves new screenshots and
    // undo.
    Undo::shared().hooks.replaceImage = [](const QImage& image) {
        return AppLogic::shared().loadImage(image, true, true);
    };
    CropTool::shared().hub.copyImage = [this](bool selection, bool dontHide) {
        outputRoad->copyImage(selection, dontHide);
    };
    CropTool::shared().hub.copyText = [](const QString& text, const QString& title, const QString& message,
                                         const QColor& color) {
        AppLogic::shared().copyText(text, title, message, color);
    };
    Handlers::shared().hub.setCursor = [](const QString& cursor) { AppLogic::shared().setCursor(cursor); };
    // Choosing the selection tool disarms any drawing tool.
    keys.hub.selectCropTool = [] { AppLogic::shared().selectCropTool(); };
    keys.hub.chooseDrawingTool = [](const QString& type, const QString& method) {
        AppLogic::shared().chooseDrawingTool(type, method);
    };
    keys.hub.switchBackdrop = [](const QString& method) { AppLogic::shared().switchBackdrop(method); };
    keys.hub.hideHelpers = [this] { return hideHelpers(); };
    keys.hub.isAnyHelperVisible = [this] { return isAnyHelperVisible(); };
    // Copies the function set just above, so this line has to come after it; a later change to the
    // keys' hook would not carry over.
    objects.hub.selectCropTool = keys.hub.selectCropTool;
    objects.hub.selectionStatusChanged = [](const QString& mode) {
        AppLogic::shared().selectionStatusChanged(mode);
    };
    objects.hub.updateEditorPanel = [this](const QString& type) { updateEditorPanel(type); };
    objects.hub.muteEditorPanel = [this] { muteEditorPanel(); };
    // svEditor is a QPointer and reads as null before the option bar is built and after it is
    // deleted.
    objects.hub.unmuteEditorPanel = [this] {
        if (svEditor) svEditor->unmute();
    };
    CropTool::shared().hub.selectionStatusChanged = objects.hub.selectionStatusChanged;
    CropTool::shared().hub.setRealPixels = [](bool realPixels) {
        AppLogic::shared().setRealPixels(realPixels);
    };
    Handlers::shared().hub.updateStatusBar = [] { AppLogic::shared().updateStatusBar(); };
    Handlers::shared().hub.identifyColor = [](bool darkest, double x, double y) {
        AppLogic::shared().identifyColor(darkest, x, y);
    };
    // The router has set where the drag came from.
    Handlers::shared().hub.dragOut = [this](const MouseEvt&) { FileDraggOut::initiate(view); };
    FileDraggOut::Hub& drag = FileDraggOut::hub();
    drag.compileImage = [this] { return outputRoad->compileImage(); };
    drag.fileName = [] {
        const AppLogic& a = AppLogic::shared();
        // Without a recorded capture date the file is named after the present moment.
        return FileNameTemplate::fileName(a.screenshotDate.value_or(QDateTime::currentDateTime()),
                                          a.metadata.value(QStringLiteral("app")));
    };
    drag.exportEventData = [this] { return outputRoad->exportEventData(); };
    drag.hideMainWindow = [] { AppLogic::shared().hideMainWindow(); };
    drag.dpr = [] { return Framer::shared().dpr.get(); };
    objects.hub.colorCopyString = [] { return AppLogic::shared().colorCopyString; };
    // A copied overlay goes out as PNG data at the screen's scale, as copied screenshots do.
    objects.hub.copyImageToClipboard = [](const QImage& image) {
        ClipboardWriter::copyToClipboard(image, Framer::shared().dpr.get());
    };
    // Offers the source image with the current crop in its coordinates. Both images must be
    // loaded, although only imgSource is handed out; otherwise the caller gets nothing.
    ObjConceal::sourceHook = []() -> std::optional<ObjConceal::Source> {
        const AppLogic& a = AppLogic::shared();
        if (!a.imgPrecompiled || !a.imgSource) return std::nullopt;
        const Rect& c = Framer::shared().crop;
        return ObjConceal::Source{*a.imgSource, QRectF(c.x1, c.y1, c.width, c.height)};
    };
    ObjImage::hub().saveGIF = [this](const QImage& img1, const QImage& img2, double delay,
                                     const std::optional<QString>& folder) {
        outputRoad->saveGIF(img1, img2, delay, folder);
    };
    // Over a floating panel the canvas leaves the cursor alone.
    CtrlHelper::hub().setCursorUpdating = [](bool on) { AppLogic::shared().cursorUpdating = on; };
    // Takes a snapshot under the lock that can be read after the lock is released. The size
    // follows from the buffer at 4 bytes per pixel: 8294400 bytes in rows of 7680 give 1920 x
    // 1080. If rows carry padding, it counts towards the width.
    auto pixelCopy = []() -> std::optional<PixelCopy> {
        AppLogic& a = AppLogic::shared();
        const std::lock_guard<std::mutex> guard(a.lockImageData);
        // Also rules out a division by zero and a width of zero below.
        if (a.pixels.isEmpty() || a.bytesPerRow < 4) return std::nullopt;
        PixelCopy copy; // shares the buffer, no pixels are copied
        copy.pixels = a.pixels;
        copy.bytesPerRow = a.bytesPerRow;
        copy.width = a.bytesPerRow / 4;
        copy.height = int(a.pixels.size() / a.bytesPerRow);
        return copy;
    };
    Ruler::shared().installInto(
        Handlers::shared(), EditorLayers::shared(), keys,
        [] { return AppLogic::shared().imgPrecompiled.has_value(); }, pixelCopy);
    // Shares the ruler's function, so both tools read the same pixels under the same rules.
    ObjHighlighter::pixelsHook = pixelCopy;
    objects.hub.drawCursorPreview = &ObjHighlighter::drawCursorPreview;

    // The final image draws the objects through the same renderer as the canvas, in image
    // pixels of the cropped screenshot (y up from its bottom edge).
    hubOutput->hasObjects = [] { return !ObjectHandlers::shared().objects.empty(); };
    // Walks the sublayers in their sorted order, so objects overlap in the result as they do on
    // the canvas. The crop height is passed along because the layers count y upwards while the
    // painter counts it downwards.
    hubOutput->paintObjects = [](QPainter& painter) {
        const ObjectHandlers& o = ObjectHandlers::shared();
        const double height = Framer::shared().crop.height;
        for (const Layer* sub : o.layer->sortedSublayers()) {
            // lcanvas is left out, so what is drawn there stays on screen and does not end up in
            // the final image.
            if (sub == o.lcanvas.get()) continue;
            LayerRenderer::render(painter, *sub, height);
        }
    };
}

// Called near the end of the constructor, when the output objects, panels and hooks exist.
// backdropViewController is still null at this point, so the menu's constructor cannot rely on it.
void ViewController::buildMainMenu() {
    mainMenu = new MainMenu(window, *this);
}

} // namespace glimra
