// The hub's editing commands on a real editor window (offscreen): uncrop, flattening, the
// selection turned into an object, the canvas cursors and the title bar's status texts.
#include "app/AppLogic.h"

#include "annotations/ObjectHandlers.h"
#include "annotations/ProtoObject.h"
#include "canvas/CropTool.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/ShotView.h"
#include "canvas/Undo.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Four quadrants of known colours, so that any cut or shift shows in the pixels.
QImage quadrants(int w, int h, double dpr = 1) {
    // The four fills must cover the whole image, because a new QImage starts with undefined
    // pixels. The right and bottom parts take w - w / 2 and h - h / 2, so an odd size leaves no
    // gap: for w = 5 the columns split 2 and 3.
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, QColor(200, 30, 30));
    p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(30, 200, 30));
    p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(30, 30, 200));
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(220, 220, 220));
    p.end();
    // Set after painting: a QPainter on an image with a ratio of 2 scales its coordinates, and the
    // fills above are counted in pixels.
    image.setDevicePixelRatio(dpr);
    return image;
}

// An editor window wired to the shared hub for the length of one test. The hub, crop tool, objects
// and settings are singletons that outlive it, so the constructor puts them into a known state and
// the destructor undoes what tests leave there.
struct Editor {
    MainWindowController window;
    ViewController* c;
    explicit Editor(const QImage& image) {
        Notifier::shared().winNotifier.reset();
        Settings::shared().setRealPixels(false);
        c = new ViewController(window);
        // The hub gets its window before the image is loaded and shown below. Tests reach the
        // editor through this pointer, not through one of their own.
        AppLogic::shared().winMain = &window;
        window.resize(1200, 800);
        EXPECT_TRUE(AppLogic::shared().loadImage(image, false));
        window.show();
        // Lets a status update that is still waiting on its delay run now, so that it does not
        // fire in the middle of the test body.
        test::spin(AppLogic::selectionStatusDelayMs + 50);
    }
    // The body runs before the window member is destroyed, so the selection and the objects are
    // removed while the hub still has a live window. Only then is the pointer cleared, which keeps
    // the hub from pointing at a dead window in the next test.
    ~Editor() {
        CropTool::shared().setSelection(std::nullopt);
        ObjectHandlers::shared().removeAll();
        AppLogic::shared().winMain = nullptr;
        // The cursor test switches this off. Left off, it would make the hub ignore cursor changes
        // in later tests.
        AppLogic::shared().cursorUpdating = true;
    }
};

// An object's rect may carry a negative width or height, depending on how it was drawn. Comparing
// the normalized form makes the checks independent of that direction.
Rect normalizedRect(const ProtoObject& o) {
    return o.rect.normalized();
}

} // namespace

// Each crop is given in the coordinates of what is shown at that moment, so the offsets add up: x
// 200 + 20 = 220 and y 150 + 10 = 160. Uncrop has to undo the sum for the image, the selection and
// the objects alike.
TEST(AppLogicEditing, UncropAfterTwoCropsRestoresTheImageAndSelectsWhatWasShown) {
    Editor e(quadrants(400, 300));
    AppLogic& hub = AppLogic::shared();
    Framer& f = Framer::shared();
    EXPECT_FALSE(hub.uncrop()) << "nothing is cropped yet";
    // A refused uncrop records no event of its own; the successful one further down does.
    EXPECT_TRUE(test::lastEvent(QStringLiteral("uncrop")).isEmpty());

    // A rectangle on the green quadrant, in shown-image coordinates (y up).
    ProtoObject* box =
        ObjectHandlers::shared().addObject(QStringLiteral("ObjRectangle"), Rect(250, 200, 40, 30));
    ASSERT_NE(box, nullptr);
    // Crop to the top right 200 x 150 (y up: from y 150), then once more inside that.
    CropTool::shared().setSelection(Rect(200, 150, 200, 150));
    hub.cropToSelection(false);
    // Counted from the corner of the first crop, not from that of the full image.
    CropTool::shared().setSelection(Rect(20, 10, 120, 100));
    hub.cropToSelection(false);
    ASSERT_EQ(f.crop.width, 120);
    EXPECT_EQ(hub.imgPrecompiled->size(), QSize(120, 100));
    // Objects move against the origin of each crop, so the left edge goes from 250 to 50 and then
    // to 30.
    EXPECT_EQ(normalizedRect(*box).x1, 250 - 200 - 20);

    ASSERT_TRUE(hub.uncrop());
    EXPECT_EQ(f.crop, Rect(0, 0, 400, 300));
    EXPECT_EQ(f.source, Rect(0, 0, 400, 300));
    // Checked before the comparison below, which dereferences the optional.
    ASSERT_TRUE(hub.imgPrecompiled.has_value());
    EXPECT_EQ(*hub.imgPrecompiled, *hub.imgSource);
    // The shown area was x 220..340 and, counted from the top, rows 40..140: y up from 160.
    const std::optional<Rect> sel = CropTool::shared().currentSelection();
    ASSERT_TRUE(sel.has_value());
    EXPECT_EQ(*sel, Rect(220, 160, 120, 100));
    EXPECT_EQ(normalizedRect(*box), Rect(250, 200, 40, 30)) << "the object is back on its pixels";
    EXPECT_FALSE(test::lastEvent(QStringLiteral("uncrop")).isEmpty());
    // Zoomed out one step from the fitted area: the whole selection is in view.
    const Rect v = f.imageRectToView(*sel);
    EXPECT_GE(v.minX(), 0);
    EXPECT_LE(v.minX() + std::abs(v.width), f.area.width);
    // The crop is the full image again, so a second call has nothing to restore and reports false.
    EXPECT_FALSE(hub.uncrop()) << "uncropped already";
}

// Works on the hub without an editor window, so the test itself saves and restores the shared
// state it changes. The checks in between are EXPECT, not ASSERT, so a failure still reaches the
// restoring lines.
TEST(AppLogicEditing, UncropWithoutAScreenshotIsRefused) {
    AppLogic& hub = AppLogic::shared();
    const std::optional<QImage> kept = hub.imgSource;
    Framer& f = Framer::shared();
    const Rect crop = f.crop, original = f.original;
    hub.imgSource.reset();
    // A 10 x 10 crop of a 20 x 20 original looks cropped. That leaves the missing image as the
    // reason for the refusal, as the message confirms, and not an image that is uncropped already.
    f.crop = Rect(0, 0, 10, 10);
    f.original = Rect(0, 0, 20, 20);
    EXPECT_FALSE(hub.uncrop());
    EXPECT_EQ(test::lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("No image to uncrop"));
    hub.imgSource = kept;
    f.crop = crop;
    f.original = original;
}

// Flattening draws the objects into the source image and loads the result back softly: the pixels
// change, while the size and the metadata stay. The objects and the undo history go, since both
// refer to the image before flattening.
TEST(AppLogicEditing, RasterizeFlattensObjectsIntoTheScreenshotPixels) {
    QImage white(300, 200, QImage::Format_ARGB32);
    white.fill(Qt::white);
    Editor e(white);
    AppLogic& hub = AppLogic::shared();
    // A marker that the reload inside rasterize must leave alone; it is checked at the end.
    hub.metadata.insert(QStringLiteral("mode"), QStringLiteral("window"));
    ObjectHandlers& objects = ObjectHandlers::shared();
    ProtoObject* box = objects.addObject(QStringLiteral("ObjRectangle"), Rect(50, 50, 100, 80));
    ASSERT_NE(box, nullptr);
    box->setProperty(QStringLiteral("color"), QStringLiteral("#0000FF"));
    objects.deactivate();

    hub.rasterize();
    EXPECT_TRUE(objects.objects.empty()) << "the object is part of the pixels now";
    ASSERT_TRUE(hub.imgSource.has_value());
    EXPECT_EQ(hub.imgSource->size(), QSize(300, 200));
    // The rectangle's left edge at x 50, halfway up (y up 90 is row 200 - 90 = 110 from the top).
    const QColor edge = hub.imgSource->pixelColor(50, 110);
    // The limits accept an edge blended with some of the white around it. Pure blue gives 255 and
    // 0, whereas an untouched white pixel has red 255 and fails the second check.
    EXPECT_GT(edge.blue(), 200);
    EXPECT_LT(edge.red(), 80);
    // Column 150 / 2 + 25 = 100 is the middle of the box, which spans x 50 to 150, and row 110 is
    // the middle of its height. A filled rectangle would show here.
    EXPECT_EQ(hub.imgSource->pixelColor(150 / 2 + 25, 110), QColor(Qt::white)) << "inside stays clear";
    EXPECT_EQ(hub.imgSource->pixelColor(5, 5), QColor(Qt::white));
    EXPECT_EQ(hub.metadata.value(QStringLiteral("mode")), QStringLiteral("window")) << "a soft load";
    // The count is that of the objects before they were removed; taken afterwards it would be 0.
    EXPECT_EQ(test::lastEvent(QStringLiteral("rasterize")).value(QStringLiteral("objectsCount")).toInt(), 1);
    EXPECT_FALSE(Undo::shared().canUndo()) << "history starts again from the flattened image";
}

TEST(AppLogicEditing, SelectionToRectangleAddsTheObjectAndEndsTheSelection) {
    Editor e(quadrants(400, 300));
    AppLogic& hub = AppLogic::shared();
    ObjectHandlers& objects = ObjectHandlers::shared();
    // Called with no selection first: it must return without adding an empty object.
    hub.selectionToRectangle();
    EXPECT_TRUE(objects.objects.empty()) << "no selection, nothing to turn into a rectangle";

    // Dragged from bottom right to top left.
    CropTool::shared().setSelection(Rect(300, 250, -200, -150));
    // The selection has negative sizes, x from 300 back to 100 and y from 250 back to 100. The
    // object must cover the same area, which normalizes to origin 100, 100 and size 200 x 150.
    hub.selectionToRectangle();
    ASSERT_EQ(objects.objects.size(), 1u);
    // The new object is also the active one, so the user can go on editing it at once.
    EXPECT_EQ(objects.getActiveType(), QStringLiteral("ObjRectangle"));
    EXPECT_EQ(normalizedRect(*objects.objects.front()), Rect(100, 100, 200, 150));
    EXPECT_FALSE(CropTool::shared().on());
}

TEST(AppLogicEditing, CursorNamesMapToTheirCursors) {
    Editor e(quadrants(100, 100));
    AppLogic& hub = AppLogic::shared();
    ShotView* view = e.c->shotView();
    // Opposite sides share one picture, since a resize arrow looks the same from both ends:
    // b-resize uses the t-resize entry and br-resize the tl-resize one. The hub still stores the
    // name it was asked for. An unknown name is stored as default and shows the arrow.
    const struct {
        const char* name;
        const char* entry; // of the hub's table; empty for a system cursor
        Qt::CursorShape shape;
        const char* stored;
    } cases[] = {
        {"t-resize", "t-resize", Qt::BitmapCursor, "t-resize"},
        {"b-resize", "t-resize", Qt::BitmapCursor, "b-resize"},
        {"r-resize", "l-resize", Qt::BitmapCursor, "r-resize"},
        {"tr-resize", "bl-resize", Qt::BitmapCursor, "tr-resize"},
        {"br-resize", "tl-resize", Qt::BitmapCursor, "br-resize"},
        {"zoom", "zoom", Qt::BitmapCursor, "zoom"},
        {"pen", "pen", Qt::BitmapCursor, "pen"},
        {"open-hand", "", Qt::OpenHandCursor, "open-hand"},
        {"closed-hand", "", Qt::ClosedHandCursor, "closed-hand"},
        {"crosshair", "", Qt::CrossCursor, "crosshair"},
        {"ibeam", "", Qt::IBeamCursor, "ibeam"},
        {"default", "", Qt::ArrowCursor, "default"},
        {"spinning-beachball", "", Qt::ArrowCursor, "default"},
    };
    for (const auto& k : cases) {
        // No case expects the wait cursor, so a call that changed nothing would fail the shape
        // check instead of passing on the shape left by the previous case.
        view->setCursor(Qt::WaitCursor);
        hub.setCursor(QLatin1String(k.name));
        EXPECT_EQ(hub.currentCursor, QLatin1String(k.stored)) << k.name;
        EXPECT_EQ(view->cursor().shape(), k.shape) << k.name;
        if (*k.entry) {
            // The value call below would return a default cursor for a missing key, so the entry
            // is required to exist first.
            ASSERT_TRUE(hub.cursors.contains(QLatin1String(k.entry))) << k.entry;
            EXPECT_EQ(view->cursor().pixmap().toImage(),
                      hub.cursors.value(QLatin1String(k.entry)).pixmap().toImage())
                << k.name;
        }
    }
    // This reads the latest such event, so the unknown name has to stay the last row of the table.
    EXPECT_EQ(test::lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("Passed unrecognized cursor type: spinning-beachball"));

    // Over one of the editor's own controls the canvas leaves the pointer alone.
    hub.setCursor(QStringLiteral("crosshair"));
    hub.cursorUpdating = false;
    // With updating off, both the stored name and the cursor on the view must stay. If only one
    // changed, the hub would misjudge what is on screen at the next call.
    hub.setCursor(QStringLiteral("open-hand"));
    EXPECT_EQ(hub.currentCursor, QStringLiteral("crosshair"));
    EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);
}

// The readout depends on the real pixels setting, the selection and the pixel ratio. With a ratio
// of 2 the 1000 x 500 image reads 500 x 250 points.
TEST(AppLogicEditing, StatusLineSizesAndZoom) {
    Editor e(quadrants(1000, 500, 2));
    AppLogic& hub = AppLogic::shared();
    Framer& f = Framer::shared();
    ASSERT_EQ(f.dpr.get(), 2);
    // Halves round up when pixels become points: 101 x 51 pixels are 50.5 x 25.5 points and read
    // 51 x 26. In the last row the selection was dragged backwards, and its negative sizes must be
    // shown without the sign.
    const struct {
        bool realPixels;
        std::optional<Rect> selection;
        double zoom;
        const char* size;
        const char* caption;
        const char* zoomText;
    } cases[] = {
        {false, std::nullopt, 0.333, "500\u00D7250\u200Apt", "Image size", "33"},
        {true, std::nullopt, 2, "1000\u00D7500\u200Apx", "Image size", "200"},
        {false, Rect(10, 10, 101, 51), 1, "51\u00D726\u200Apt", "Selection size", "100"},
        {true, Rect(300, 200, -101, -51), 1, "101\u00D751\u200Apx", "Selection size", "100"},
    };
    for (const auto& k : cases) {
        Settings::shared().setRealPixels(k.realPixels);
        CropTool::shared().setSelection(k.selection);
        // Written straight to the field, so the readout meets the negative width and height of the
        // last row whatever setSelection makes of them.
        if (k.selection) CropTool::shared().selection = *k.selection; // as the drag left it
        f.setZoom(k.zoom);
        // Run by hand once the setting, the selection and the zoom are all in place, as the texts
        // are built from the state at this call.
        hub.updateStatusBar();
        // The expected sizes contain a multiplication sign and a hair space, so they need decoding
        // as UTF-8; the plain captions do not.
        EXPECT_EQ(e.window.labelSize->text(), QString::fromUtf8(k.size)) << k.size;
        EXPECT_EQ(e.window.labelSizeDescription->text(), QLatin1String(k.caption)) << k.size;
        EXPECT_TRUE(e.window.labelZoom->text().startsWith(QLatin1String(k.zoomText)))
            << e.window.labelZoom->text().toStdString();
    }
    Settings::shared().setRealPixels(false);
}

TEST(AppLogicEditing, ColourReadoutFollowsThePixelAndTheFormat) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(QColor(0, 255, 0));
    image.setPixelColor(30, 5, QColor(10, 20, 30)); // darkest pixel, near the top right
    Editor e(image);
    AppLogic& hub = AppLogic::shared();
    Settings::shared().setColorFormat(QStringLiteral("HEX"));
    // The point 10.5, 10.5 lies inside a pixel of the green area, away from the dark one.
    hub.identifyColor(false, 10.5, 10.5);
    EXPECT_EQ(hub.colorCopyString.toUpper(), QStringLiteral("#00FF00"));
    EXPECT_EQ(hub.colorValue.toRgb(), QColor(0, 255, 0));
    // Another format, the same colour.
    Settings::shared().setColorFormat(QStringLiteral("RGBA"));
    // No position is passed, so the new strings can only come from the colour the hub kept from
    // the last reading.
    hub.updateColorStrings();
    EXPECT_TRUE(hub.colorCopyString.contains(QLatin1String("255"))) << hub.colorCopyString.toStdString();
    EXPECT_FALSE(hub.colorCopyString.contains(QLatin1Char('#')));
    // The darkest pixel of the 20 x 20 square around the pointer (y up: row 5 is y 34).
    Settings::shared().setColorFormat(QStringLiteral("HEX"));
    // The square reaches from x 18 to 38 and y 20 to 40, so it holds the dark pixel at x 30, y 34
    // although the pointer is over green. Its colour 10, 20, 30 is 0A, 14, 1E in hex.
    hub.identifyColor(true, 28, 30);
    EXPECT_EQ(hub.colorCopyString.toUpper(), QStringLiteral("#0A141E"));
    EXPECT_EQ(e.window.labelColor->text(), hub.colorDisplayString);
}

TEST(AppLogicEditing, CopiedTextGoesToTheClipboardAndTheNoticeBringsTheEditorBack) {
    Editor e(quadrants(100, 100));
    AppLogic& hub = AppLogic::shared();
    hub.showMainWindow();
    ASSERT_TRUE(test::waitFor([&] { return e.window.isVisible(); }));
    // A known text, so that the next check can tell an untouched clipboard from an emptied one.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    hub.copyText(QString(), QStringLiteral("Average color"), QStringLiteral("Copied"), std::nullopt);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_TRUE(e.window.isVisible()) << "an empty text leaves the editor alone";

    hub.copyText(QStringLiteral("#1E8C3A"), QStringLiteral("Average color: #1E8C3A"),
                 QStringLiteral("Copied to the clipboard"), QColor(30, 140, 58));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("#1E8C3A"));
    // The editor hides after a successful copy, possibly a little later than the call returns,
    // hence the wait. The notice's button is then the way back to it.
    ASSERT_TRUE(test::waitFor([&] { return !e.window.isVisible(); }));
    Notifier& n = Notifier::shared();
    ASSERT_TRUE(n.customHeader);
    EXPECT_EQ(n.customHeader->text(), QStringLiteral("Average color: #1E8C3A"));
    ASSERT_TRUE(n.customButton);
    EXPECT_EQ(n.customButton->text(), QStringLiteral("Show Glimra"));
    n.customButton->click();
    EXPECT_TRUE(test::waitFor([&] { return e.window.isVisible(); }));
}

// Status changes are debounced, and a run looks at the editor when it fires and not when it was
// requested. The mode name passed along is therefore no promise of the mode that results.
TEST(AppLogicEditing, SelectionStatusFollowsTheEditorAtEachRun) {
    Editor e(quadrants(200, 200));
    AppLogic& hub = AppLogic::shared();
    CropTool& crop = CropTool::shared();
    const int settle = AppLogic::selectionStatusDelayMs + 60;
    // The debounced runs may come late on a busy machine: wait for the mode, then give any
    // later run its time and look again.
    auto settlesOn = [&](const char* mode) {
        test::waitFor([&] { return hub.currentSelectionMode == QLatin1String(mode); }, 3000);
        test::spin(settle);
        return hub.currentSelectionMode;
    };

    crop.setSelection(Rect(10, 10, 50, 50));
    hub.selectionStatusChanged(QStringLiteral("selection"));
    EXPECT_EQ(settlesOn("selection"), QStringLiteral("selection"));

    // The selection ends before the slower run: both runs see the editor as it is then.
    crop.setSelection(Rect(10, 10, 60, 60));
    hub.selectionStatusChanged(QStringLiteral("default"));
    crop.setSelection(std::nullopt);
    // Asks for selection although none is left. The hub must settle on default, which it would not
    // if it believed the argument.
    hub.selectionStatusChanged(QStringLiteral("selection"));
    EXPECT_EQ(settlesOn("default"), QStringLiteral("default"));

    // An armed tool shows its options; choosing the crop tool disarms it.
    hub.chooseDrawingTool(QStringLiteral("ObjArrow"), QStringLiteral("menu"));
    EXPECT_EQ(settlesOn("ObjArrow"), QStringLiteral("ObjArrow"));
    hub.selectCropTool();
    EXPECT_TRUE(ObjectHandlers::shared().createOnClick.isEmpty());

    // With a selection, or while the button is held, a drawing tool is not armed.
    crop.setSelection(Rect(10, 10, 50, 50));
    hub.chooseDrawingTool(QStringLiteral("ObjOval"), QStringLiteral("menu"));
    EXPECT_TRUE(ObjectHandlers::shared().createOnClick.isEmpty());
    crop.setSelection(std::nullopt);
    // Stands for a held left button. Editor does not reset this shared flag, so it is put back
    // right after the call and before the check.
    Handlers::shared().pressedMouseButtons[0] = true;
    hub.chooseDrawingTool(QStringLiteral("ObjOval"), QStringLiteral("menu"));
    Handlers::shared().pressedMouseButtons[0] = false;
    EXPECT_TRUE(ObjectHandlers::shared().createOnClick.isEmpty());
}
