// What the editor window shows right after the user acts, read from the window itself: the
// title bar's readouts, the option bar, the panels' shadow, and what a new image leaves behind.
#include "ui/ViewController.h"

#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "backdrop/Backdrop.h"
#include "backdrop/BackdropViewController.h"
#include "canvas/CtrlHelper.h"
#include "canvas/Framer.h"
#include "canvas/ShotView.h"
#include "canvas/Undo.h"
#include "content/ObjFreehand.h"
#include "content/ObjImage.h"
#include "core/Settings.h"
#include "output/Announcer.h"
#include "ui/CtrlColorButton.h"
#include "ui/CtrlTooltippedSegments.h"
#include "ui/MainWindowController.h"
#include "ui/cellSliderSize.h"

#include "support/TestUtil.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

const QString hair = QStringLiteral("\u200A");
const QString times = QStringLiteral("\u00D7");

QString sizeText(int w, int h) {
    return QString::number(w) + times + QString::number(h) + hair + QStringLiteral("pt");
}

QImage picture(int w, int h, QColor a, QColor b) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(a);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, b);
    return image;
}

QAction* menuAction(QMainWindow& window, const QString& title) {
    for (QAction* top : window.menuBar()->actions())
        for (QAction* action : top->menu()->actions())
            if (action->text() == title) return action;
    return nullptr;
}

// The editor window with a first image on screen, as after a capture.
struct Editor {
    MainWindowController window;
    ViewController* controller;
    ShotView* view;

    explicit Editor(const QImage& first) {
        controller = new ViewController(window);
        view = controller->shotView();
        AppLogic::shared().winMain = &window;
        window.resize(1000, 760);
        EXPECT_TRUE(AppLogic::shared().loadImage(first, false));
        AppLogic::shared().showMainWindow();
        EXPECT_TRUE(test::waitFor([&] { return window.isVisible() && view->width() > 400; }));
        test::spin(150);
    }
    ~Editor() {
        ObjectHandlers::shared().removeAll();
        AppLogic::shared().winMain = nullptr;
    }

    // Image pixel (ix, iy), y down from the top of the shown image, as a point in the view.
    QPointF at(double ix, double iy) const {
        const Framer& f = Framer::shared();
        const double d = f.dpr.get();
        const QPointF v = f.imageToView(ix, f.source.height - iy);
        return QPointF(v.x() / d, view->height() - v.y() / d);
    }
    void mouse(QEvent::Type type, QPointF p, Qt::MouseButtons held) {
        QMouseEvent e(type, p, view->mapToGlobal(p),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &e);
    }
    void drag(QPointF from, QPointF to, int steps = 8) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int i = 1; i <= steps; ++i)
            mouse(QEvent::MouseMove, from + (to - from) * (double(i) / steps), Qt::LeftButton);
        test::spin(150); // longer than a flick
        mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    void key(int code, Qt::KeyboardModifiers mods, const QString& text) {
        QKeyEvent down(QEvent::KeyPress, code, mods, text), up(QEvent::KeyRelease, code, mods, text);
        QCoreApplication::sendEvent(view, &down);
        QCoreApplication::sendEvent(view, &up);
    }
    QString zoomText() const { return QString::number(int(Framer::shared().zoom.get() * 100)) + u'%'; }
    // The canvas as the X server shows it: its part of the top-level window (asking for the
    // view's own id would turn it into a native window and change how it paints).
    QImage grab() const {
        const QPoint o = view->mapTo(view->window(), QPoint(0, 0));
        return view->screen()
            ->grabWindow(view->window()->winId(), o.x(), o.y(), view->width(), view->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
};

} // namespace

TEST(ViewControllerScreen, TheInfoBoxesFollowLoadsResizeAndCropsWithoutAPointerMove) {
    Editor e(picture(300, 200, Qt::white, Qt::blue));
    EXPECT_EQ(e.window.labelSize->text(), sizeText(300, 200));
    EXPECT_EQ(e.window.labelZoom->text(), e.zoomText());
    EXPECT_EQ(e.window.labelSizeDescription->text(), QStringLiteral("Image size"));

    // An opened file larger than the canvas: a new size and a zoom below 100 %.
    const QString file = test::sandbox() + QStringLiteral("/wide.png");
    ASSERT_TRUE(picture(1800, 1200, Qt::yellow, Qt::darkGreen).save(file));
    ASSERT_TRUE(AppLogic::shared().openImage(file));
    test::spin(50);
    ASSERT_LT(Framer::shared().zoom.get(), 1.0);
    EXPECT_EQ(e.window.labelSize->text(), sizeText(1800, 1200));
    EXPECT_EQ(e.window.labelZoom->text(), e.zoomText());

    // Resize from the size panel: half the width, the height follows.
    e.window.sizeBoxClicked();
    QLineEdit* width = e.controller->contentView()->findChild<QLineEdit*>(QStringLiteral("txtWidth"));
    ASSERT_NE(width, nullptr);
    width->setText(QStringLiteral("900"));
    Q_EMIT width->textEdited(width->text());
    QPushButton* resize = e.controller->contentView()->findChild<QPushButton*>(QStringLiteral("btnResize"));
    ASSERT_NE(resize, nullptr);
    resize->click();
    test::spin(50);
    EXPECT_EQ(e.window.labelSize->text(), sizeText(900, 600));
    EXPECT_EQ(e.window.labelZoom->text(), e.zoomText());

    // A selection, then Expand: the size box shows the grown selection at once.
    e.drag(e.at(100, 100), e.at(300, 250));
    ASSERT_TRUE(test::waitFor([&] { return e.window.labelSizeDescription->text() == u"Selection size"; }));
    EXPECT_EQ(e.window.labelSize->text(), sizeText(200, 150));
    e.window.scSelectionButtons->segment(1)->click();
    EXPECT_EQ(e.window.labelSize->text(), sizeText(220, 170));

    // Crop to it, then undo the crop: the whole image's size comes back.
    e.key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_EQ(Framer::shared().source.width, 220);
    test::spin(50);
    EXPECT_EQ(e.window.labelSize->text(), sizeText(220, 170));
    EXPECT_EQ(e.window.labelSizeDescription->text(), QStringLiteral("Image size"));
    menuAction(e.window, QStringLiteral("Undo"))->trigger();
    test::spin(50);
    ASSERT_EQ(Framer::shared().source.width, 900);
    EXPECT_EQ(e.window.labelZoom->text(), e.zoomText());
    if (e.window.labelSizeDescription->text() == u"Image size")
        EXPECT_EQ(e.window.labelSize->text(), sizeText(900, 600));
    else
        EXPECT_EQ(e.window.labelSize->text(), sizeText(220, 170));
}

TEST(ViewControllerScreen, TheOptionBarShowsTheObjectJustDrawnClickedOrRestored) {
    Editor e(picture(600, 400, Qt::white, Qt::white));
    CtrlColorButton* colour = e.controller->btnColor;
    cellSliderSize* size = e.controller->sliderSize;
    ObjectHandlers& objects = ObjectHandlers::shared();
    auto drawArrow = [&](const char* hex, double y) {
        Settings::shared().setDefaultColor(QString::fromLatin1(hex));
        AppLogic::shared().chooseDrawingTool(QStringLiteral("ObjArrow"), QStringLiteral("test"));
        test::spin(50); // the tool's options show before the object exists
        e.drag(e.at(100, y), e.at(400, y + 60));
        test::spin(50);
    };

    drawArrow("#F44723", 80);
    ASSERT_EQ(objects.objects.size(), 1u);
    ProtoObject* red = objects.objects[0].get();
    ASSERT_EQ(red->getProperty(QStringLiteral("color")), QStringLiteral("#F44723"));
    EXPECT_EQ(colour->backgroundColor.name(QColor::HexRgb).toUpper(), QStringLiteral("#F44723"));
    EXPECT_EQ(size->value(), red->getProperty(QStringLiteral("size"))->toInt());
    EXPECT_FALSE(e.controller->svEditor->isHidden());

    // A second arrow in another colour and size, drawn with the same tool.
    size->setValue(5);
    ASSERT_EQ(red->getProperty(QStringLiteral("size")), QStringLiteral("5"));
    drawArrow("#00AFEE", 250);
    ASSERT_EQ(objects.objects.size(), 2u);
    EXPECT_EQ(colour->backgroundColor.name(QColor::HexRgb).toUpper(), QStringLiteral("#00AFEE"));

    // Clicking the first arrow's line makes the bar show it again.
    e.key(Qt::Key_Escape, Qt::NoModifier, QString());
    test::spin(50);
    const QPointF onRed = e.at(250, 110);
    e.mouse(QEvent::MouseButtonPress, onRed, Qt::LeftButton);
    e.mouse(QEvent::MouseButtonRelease, onRed, Qt::NoButton);
    test::spin(50);
    ASSERT_EQ(objects.activeObj(), red);
    EXPECT_EQ(colour->backgroundColor.name(QColor::HexRgb).toUpper(), QStringLiteral("#F44723"));
    EXPECT_EQ(size->value(), 5);

    // Undo back to before the blue arrow: the restored red one is active and shown.
    e.mouse(QEvent::MouseButtonPress, e.at(250, 280), Qt::LeftButton);
    e.mouse(QEvent::MouseButtonRelease, e.at(250, 280), Qt::NoButton);
    test::spin(50);
    EXPECT_EQ(colour->backgroundColor.name(QColor::HexRgb).toUpper(), QStringLiteral("#00AFEE"));
    // Undo the blue arrow: the red one comes back as the active object, and the bar shows it.
    menuAction(e.window, QStringLiteral("Undo"))->trigger();
    test::spin(50);
    ASSERT_EQ(objects.objects.size(), 1u);
    ASSERT_NE(objects.activeObj(), nullptr);
    EXPECT_EQ(colour->backgroundColor.name(QColor::HexRgb).toUpper(), QStringLiteral("#F44723"));
    EXPECT_EQ(size->value(), 5);
}

TEST(ViewControllerScreen, ANewImageEmptiesTheStoresOfStrokesAndOverlays) {
    Editor e(picture(600, 400, Qt::white, Qt::gray));
    for (int round = 0; round < 5; ++round) {
        // A freehand stroke and an image overlay, both in the undo history.
        AppLogic::shared().chooseDrawingTool(QStringLiteral("ObjFreehand"), QStringLiteral("test"));
        e.drag(e.at(100, 100), e.at(300, 200), 20);
        AppLogic::shared().addImageObject(picture(80, 60, Qt::red, Qt::green));
        Undo::shared().saveState(QString());
        ASSERT_FALSE(ObjFreehand::rawPointsTable().isEmpty()) << round;
        ASSERT_FALSE(ObjImage::imageTable().isEmpty()) << round;
        // The next capture.
        ASSERT_TRUE(
            AppLogic::shared().loadImage(picture(600, 400, Qt::white, QColor(round * 40, 0, 0)), false));
        EXPECT_TRUE(ObjFreehand::rawPointsTable().isEmpty()) << round;
        EXPECT_TRUE(ObjImage::imageTable().isEmpty()) << round;
        EXPECT_TRUE(ObjectHandlers::shared().objects.empty());
    }
}

TEST(ViewControllerScreen, TheHelpPanelCastsASoftShadow) {
    Editor e(picture(200, 120, Qt::white, Qt::white));
    CtrlHelper* help = e.controller->ctrlHelperHelp;
    const QImage without = e.grab();
    help->show();
    ASSERT_TRUE(test::waitFor([&] { return help->state == QLatin1String("visible"); }));
    test::spin(300);
    const QImage with = e.grab();
    auto inView = [&](QPoint p) { return e.view->mapFromGlobal(help->mapToGlobal(p)); };
    // The same canvas pixels with and without the panel: just outside its edges they darken a
    // little, most under its lower edge (the shadow falls downwards), and not at all further out.
    auto darkening = [&](QPoint p) { return without.pixelColor(p).red() - with.pixelColor(p).red(); };
    const QPoint below = inView(QPoint(help->width() / 2, help->height()));
    const QPoint right = inView(QPoint(help->width(), help->height() / 2));
    ASSERT_LT(below.y() + 30, with.height());
    ASSERT_LT(right.x() + 30, with.width());
    EXPECT_GE(darkening(below + QPoint(0, 1)), 3);
    EXPECT_GE(darkening(right + QPoint(1, 0)), 2);
    EXPECT_GT(darkening(below + QPoint(0, 1)), darkening(right + QPoint(1, 0)));
    EXPECT_EQ(darkening(below + QPoint(0, 25)), 0);
    EXPECT_EQ(darkening(right + QPoint(25, 0)), 0);
    const QColor shade = with.pixelColor(below + QPoint(0, 1));
    EXPECT_EQ(shade.red(), shade.green()); // black, not tinted
    EXPECT_EQ(shade.green(), shade.blue());
}

namespace {

// A checkerboard of two colours only, 7-pixel squares: any other colour on the canvas is not the
// image, and every row of the canvas holds both colours.
const QColor stripeA(200, 60, 40), stripeB(30, 90, 160);

QImage stripes(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(stripeB);
    QPainter p(&image);
    for (int y = 0; y < h; y += 7)
        for (int x = (y / 7) % 2 * 7; x < w; x += 14)
            p.fillRect(x, y, 7, 7, stripeA);
    return image;
}

// Canvas pixels of the window, in view pixels: the part of the view the canvas covers.
QRect canvasInView(const ShotView& view) {
    const Framer& f = Framer::shared();
    const double d = f.dpr.get();
    const Rect c = f.fullCanvasRect();
    const QPointF a = f.imageToView(c.x1, c.y1), b = f.imageToView(c.x1 + c.width, c.y1 + c.height);
    const QRectF r(QPointF(std::min(a.x(), b.x()) / d, view.height() - std::max(a.y(), b.y()) / d),
                   QPointF(std::max(a.x(), b.x()) / d, view.height() - std::min(a.y(), b.y()) / d));
    return r.toAlignedRect().adjusted(2, 2, -2, -2) & QRect(QPoint(0, 0), view.size());
}

} // namespace

TEST(ViewControllerScreen, AtAndAbove100PercentTheWholeCanvasShowsTheImage) {
    Editor e(picture(300, 200, Qt::white, Qt::white));
    // Objects of another colour first, then a fresh capture of the whole screen.
    Settings::shared().setDefaultColor(QStringLiteral("#00AFEE"));
    AppLogic::shared().chooseDrawingTool(QStringLiteral("ObjRectangle"), QStringLiteral("test"));
    e.drag(e.at(20, 20), e.at(200, 150));
    ASSERT_TRUE(AppLogic::shared().loadImage(stripes(1920, 1080), false));
    test::spin(200);
    ASSERT_TRUE(e.controller->contentView()->mapTo(&e.window, QPoint(0, 0)).y() > 0)
        << "the canvas sits below the title bar";
    // 100 % from its key, then the zoom ladder up to 800 %, with the zoom panel open over the
    // canvas.
    e.key(Qt::Key_ParenRight, Qt::ShiftModifier, QStringLiteral(")"));
    e.window.zoomBoxClicked();
    CtrlHelper* zoomPanel = e.controller->ctrlHelperZoom;
    ASSERT_TRUE(test::waitFor([&] { return zoomPanel->state == QLatin1String("visible"); }));
    std::vector<double> seen;
    for (int step = 0; step < 8 && (seen.empty() || seen.back() < 8); ++step) {
        if (step > 0) menuAction(e.window, QStringLiteral("Zoom In"))->trigger();
        const double zoom = Framer::shared().zoom.get();
        seen.push_back(zoom);
        test::spin(150);
        const QRect canvas = canvasInView(*e.view);
        ASSERT_GT(canvas.height(), e.view->height() - 10) << zoom; // the image fills the view
        const QRect panel =
            QRect(e.view->mapFromGlobal(zoomPanel->mapToGlobal(QPoint(0, 0))), zoomPanel->size())
                .adjusted(-12, -12, 12, 12);
        // What the X server shows, and the window painted whole (as for an expose or a grab of
        // the editor), cut to the canvas.
        const QPoint o = e.view->mapTo(&e.window, QPoint(0, 0));
        const QImage painted =
            e.window.grab().toImage().copy(QRect(o, e.view->size())).convertToFormat(QImage::Format_RGB32);
        for (const QImage& shot : {e.grab(), painted}) {
            int foreign = 0, firstRow = -1, plainRows = 0, firstPlain = -1;
            for (int y = canvas.top(); y <= canvas.bottom(); ++y) {
                bool a = false, b = false;
                for (int x = canvas.left(); x <= canvas.right(); ++x) {
                    if (panel.contains(x, y)) continue;
                    const QColor c = shot.pixelColor(x, y);
                    a = a || c == stripeA;
                    b = b || c == stripeB;
                    if (c != stripeA && c != stripeB) {
                        if (firstRow < 0) firstRow = y;
                        ++foreign;
                    }
                }
                if (!(a && b)) {
                    if (firstPlain < 0) firstPlain = y;
                    ++plainRows;
                }
            }
            EXPECT_EQ(foreign, 0) << "zoom " << zoom << ", first at row " << firstRow << " of "
                                  << shot.height();
            EXPECT_EQ(plainRows, 0) << "zoom " << zoom << ", a bar from row " << firstPlain;
        }
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(seen[1], 2);
    EXPECT_EQ(seen.back(), 8);
}

TEST(ViewControllerScreen, ABackdropAspectPresetIsDrawnOverTheWholeCanvas) {
    Editor e(stripes(600, 900));
    AppLogic::shared().switchBackdrop(QStringLiteral("test"));
    test::spin(300);
    BackdropViewController* panel = e.controller->backdropViewController;
    ASSERT_NE(panel, nullptr);
    QAction* twitter = nullptr;
    for (QAction* a : panel->menuAspect->actions())
        if (a->text() == u"Twitter") twitter = a;
    ASSERT_NE(twitter, nullptr);
    twitter->trigger();
    test::spin(300);
    const QImage shot = e.grab();
    const QRect canvas = canvasInView(*e.view);
    ASSERT_GT(canvas.width(), 300);
    QRect side;
    if (panel->view() && panel->view()->isVisible())
        side = QRect(e.view->mapFromGlobal(panel->view()->mapToGlobal(QPoint(0, 0))), panel->view()->size())
                   .adjusted(-20, -20, 20, 20);
    // The backdrop's own grey under its picture must not show anywhere on the canvas.
    const QColor bare(204, 204, 204);
    int bareCount = 0, firstRow = -1;
    for (int y = canvas.top(); y <= canvas.bottom(); ++y)
        for (int x = canvas.left(); x <= canvas.right(); ++x)
            if (!side.contains(x, y) && shot.pixelColor(x, y) == bare) {
                if (firstRow < 0) firstRow = y;
                ++bareCount;
            }
    EXPECT_EQ(bareCount, 0) << "first at row " << firstRow << ", canvas rows " << canvas.top() << ".."
                            << canvas.bottom();
}

// The size panel works on everything the editor would save: the image with the backdrop's
// margins and with a canvas grown for objects beside it. Its result is one undo step.
TEST(ViewControllerScreen, ResizeTakesTheWholeCanvasKeepsItsProportionsAndCanBeUndone) {
    const struct {
        const char* name;
        bool backdrop, overlayBeside;
    } cases[] = {{"backdrop", true, false}, {"object beside the image", false, true}, {"both", true, true}};
    for (const auto& c : cases) {
        Editor e(picture(1280, 720, Qt::white, Qt::darkBlue));
        AppLogic& hub = AppLogic::shared();
        ObjectHandlers& objects = ObjectHandlers::shared();
        if (c.overlayBeside) hub.addImageObject(picture(300, 500, Qt::red, Qt::green));
        if (c.backdrop) {
            e.key(Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
            ASSERT_TRUE(test::waitFor([] { return Backdrop::shared().c.isOn == 1; })) << c.name;
            // OK on the panel.
            QPushButton* ok = nullptr;
            for (QPushButton* b : e.controller->contentView()->findChildren<QPushButton*>())
                if (b->text() == u"OK" && b->isVisible()) ok = b;
            ASSERT_NE(ok, nullptr) << c.name;
            ok->click();
            test::spin(100);
        }
        const Rect canvas = Backdrop::shared().fullCanvasRect();
        const int W = int(canvas.width), H = int(canvas.height);
        ASSERT_TRUE(W > 1280 || H > 720) << c.name;
        const std::size_t objectCount = objects.objects.size();
        const int stepsBefore = int(Undo::shared().states.size());

        e.window.sizeBoxClicked();
        QLineEdit* width = e.controller->contentView()->findChild<QLineEdit*>(QStringLiteral("txtWidth"));
        QLineEdit* height = e.controller->contentView()->findChild<QLineEdit*>(QStringLiteral("txtHeight"));
        QPushButton* resize =
            e.controller->contentView()->findChild<QPushButton*>(QStringLiteral("btnResize"));
        ASSERT_TRUE(width && height && resize);
        EXPECT_EQ(width->text(), QString::number(W)) << c.name;
        EXPECT_EQ(height->text(), QString::number(H)) << c.name;

        // x1 leaves everything as it is.
        e.controller->scSizes->segment(3)->click();
        resize->click();
        test::spin(50);
        EXPECT_EQ(hub.imgSource->size(), QSize(1280, 720)) << c.name;
        EXPECT_EQ(objects.objects.size(), objectCount) << c.name;
        EXPECT_EQ(int(Undo::shared().states.size()), stepsBefore) << c.name;

        // x1/2: the whole canvas at half its size, its proportions kept.
        e.window.sizeBoxClicked();
        e.controller->scSizes->segment(2)->click();
        resize->click();
        test::spin(100);
        const QSize half(int(std::lround(W * 0.5)), int(std::lround(H * 0.5)));
        ASSERT_EQ(hub.imgSource->size(), half) << c.name;
        EXPECT_NEAR(double(half.width()) / half.height(), double(W) / H, 0.005) << c.name;
        EXPECT_TRUE(objects.objects.empty()) << c.name;
        EXPECT_EQ(Backdrop::shared().c.isOn, 0) << c.name;

        // Undo brings back the image, its objects and its backdrop; redo the resize.
        QAction* undo = menuAction(e.window, QStringLiteral("Undo"));
        QAction* redo = menuAction(e.window, QStringLiteral("Redo"));
        ASSERT_TRUE(undo && redo);
        undo->trigger();
        test::spin(100);
        EXPECT_EQ(hub.imgSource->size(), QSize(1280, 720)) << c.name;
        EXPECT_EQ(objects.objects.size(), objectCount) << c.name;
        EXPECT_EQ(Backdrop::shared().c.isOn, c.backdrop ? 1 : 0) << c.name;
        const Rect back = Backdrop::shared().fullCanvasRect();
        EXPECT_EQ(QSize(int(back.width), int(back.height)), QSize(W, H)) << c.name;
        redo->trigger();
        test::spin(100);
        EXPECT_EQ(hub.imgSource->size(), half) << c.name;
        EXPECT_TRUE(objects.objects.empty()) << c.name;
        // The resized image is what the editor shows.
        EXPECT_EQ(QSize(int(Framer::shared().source.width), int(Framer::shared().source.height)), half)
            << c.name;
    }
}

// With the backdrop panel open, a click on an info box first puts that panel away: the box's own
// panel would open in the same corner, under it.
TEST(ViewControllerScreen, AnInfoBoxClickFirstHidesTheBackdropPanel) {
    const struct {
        const char* name;
        QFrame* MainWindowController::*box;
        QPointer<CtrlHelper> ViewController::*panel;
    } cases[] = {
        {"zoom", &MainWindowController::boxZoom, &ViewController::ctrlHelperZoom},
        {"size", &MainWindowController::boxSize, &ViewController::ctrlHelperPixels},
        {"colour", &MainWindowController::boxColor, &ViewController::ctrlHelperColor},
    };
    for (const auto& c : cases) {
        Editor e(picture(900, 500, Qt::white, Qt::darkGreen));
        e.key(Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
        BackdropViewController* backdrop = e.controller->backdropViewController;
        ASSERT_TRUE(backdrop && backdrop->view()) << c.name;
        ASSERT_TRUE(test::waitFor([&] { return backdrop->view()->isVisible(); })) << c.name;
        QFrame* box = e.window.*c.box;
        ASSERT_TRUE(box && box->isVisible()) << c.name;
        const QPointF mid = QRectF(box->rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, mid, box->mapToGlobal(mid), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, mid, box->mapToGlobal(mid), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &press);
        QCoreApplication::sendEvent(box, &release);
        CtrlHelper* helper = e.controller->*c.panel;
        ASSERT_NE(helper, nullptr) << c.name;
        EXPECT_TRUE(test::waitFor([&] { return helper->isVisible() && !backdrop->view()->isVisible(); }))
            << c.name;
        EXPECT_FALSE(ViewController::isPanelShown(backdrop->view())) << c.name;
        // The backdrop itself stays on; only its panel went.
        EXPECT_EQ(Backdrop::shared().c.isOn, 1) << c.name;
    }
}

// An aspect grows the canvas as the margin sliders do, and is fitted into view as they are;
// Remove shows the plain image's size in the title bar at once.
TEST(ViewControllerScreen, AnAspectRefitsTheViewAndRemoveShowsTheImageSizeAtOnce) {
    Editor e(picture(600, 900, Qt::white, Qt::darkGreen));
    e.key(Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
    BackdropViewController* backdrop = e.controller->backdropViewController;
    ASSERT_TRUE(backdrop && backdrop->view());
    ASSERT_TRUE(test::waitFor([&] { return backdrop->view()->isVisible(); }));
    test::spin(100);
    Framer& f = Framer::shared();
    for (const char* preset : {"Twitter", "Pinterest", "YouTube"}) {
        QAction* item = nullptr;
        for (QAction* a : backdrop->menuAspect->actions())
            if (a->text() == QLatin1String(preset)) item = a;
        ASSERT_NE(item, nullptr) << preset;
        item->trigger();
        // The whole canvas is in view beside the panel, centred in what the panel leaves.
        const Rect canvas = Backdrop::shared().fullCanvasRect();
        const Rect room = f.getEffectiveArea();
        const double z = f.zoom.get();
        EXPECT_LE(canvas.width * z, room.width + 1) << preset;
        EXPECT_LE(canvas.height * z, room.height + 1) << preset;
        // Fitted, not merely small: one side fills the room.
        EXPECT_TRUE(canvas.width * z > room.width * 0.9 || canvas.height * z > room.height * 0.9 || z == 1.0)
            << preset << " zoom " << z;
    }
    ASSERT_NE(e.window.labelSize->text(), sizeText(600, 900));
    backdrop->btnReset->click();
    EXPECT_EQ(e.window.labelSize->text(), sizeText(600, 900));
}

namespace {

// Whether every control of the backdrop panel shows without scrolling: its buttons inside the
// panel's visible part, and nothing left to scroll to.
bool backdropPanelShowsAll(BackdropViewController& b) {
    QWidget* panel = b.view();
    if (!panel || !panel->isVisible() || !b.panelScroll) return false;
    const QScrollBar* bar = b.panelScroll->verticalScrollBar();
    if (bar->maximum() > 0) return false;
    for (const QWidget* button : {static_cast<QWidget*>(b.btnOk), static_cast<QWidget*>(b.btnReset)})
        if (!panel->rect().contains(QRect(button->mapTo(panel, QPoint(0, 0)), button->size()))) return false;
    return true;
}

} // namespace

// The backdrop panel is as tall as what its tab holds, whenever the tab changes, and shows all of
// it in an editor of the size it grows the window to.
TEST(ViewControllerScreen, TheBackdropPanelFitsWhatItsTabHolds) {
    const struct {
        const char* name;
        QSize image, window;
        std::vector<int> tabs; // shown in turn, the panel put away with OK in between
    } cases[] = {
        {"a small shot, first K", {900, 400}, {1024, 537}, {0}},
        {"image tab, then gradients", {1200, 700}, {1000, 760}, {2, 1}},
        {"gradients, then image, then solids", {1200, 700}, {1000, 760}, {1, 2, 0}},
    };
    for (const auto& c : cases) {
        Editor e(picture(c.image.width(), c.image.height(), Qt::white, Qt::darkGreen));
        // The size the editor takes for such a shot.
        e.window.resize(c.window);
        test::spin(100);
        BackdropViewController* b = e.controller->backdropViewController;
        ASSERT_TRUE(b && b->view()) << c.name;
        for (const int tab : c.tabs) {
            e.key(Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
            ASSERT_TRUE(test::waitFor([&] { return b->view()->isVisible(); })) << c.name;
            b->tabMode->setCurrentIndex(tab);
            EXPECT_TRUE(test::waitFor([&] { return backdropPanelShowsAll(*b); }, 3000))
                << c.name << ", tab " << tab << ": panel " << b->view()->height() << " tall, scrolls "
                << b->panelScroll->verticalScrollBar()->maximum() << ", editor " << e.window.width() << "x"
                << e.window.height();
            // Not taller than what it holds either.
            QWidget* content = b->panelScroll->widget();
            const auto wanted = [&] { return content->layout()->totalHeightForWidth(b->view()->width()); };
            EXPECT_TRUE(test::waitFor([&] { return b->view()->height() <= wanted() + 2; }, 3000))
                << c.name << ", tab " << tab << ": panel " << b->view()->height() << " for " << wanted();
            b->btnOk->click();
            test::spin(50);
        }
    }
}

// An announcement banner in an editor window of any width covers neither the option bar of the
// selected object nor an info panel: it moves aside or below them, and stays centred at the top
// where there is room.
TEST(ViewControllerScreen, TheAnnouncementBannerKeepsClearOfTheOptionBarAndThePanels) {
    const struct {
        int width;
        bool zoomPanel;
    } cases[] = {{900, false}, {900, true}, {1000, false}, {1100, true}, {1500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.zoomPanel ? " with the zoom panel" : ""));
        Settings::shared().setLocalEventCounter(100);
        const QDate today = QDate::currentDate();
        AppLogic& hub = AppLogic::shared();
        hub.psa = std::make_unique<Announcer>();
        hub.psa->load({{QStringLiteral("psa_code"), QStringLiteral("spring")},
                       {QStringLiteral("psa_firstDate"), today.addDays(-1).toString(Qt::ISODate)},
                       {QStringLiteral("psa_lastDate"), today.addDays(1).toString(Qt::ISODate)},
                       {QStringLiteral("psa_message"), QStringLiteral("Glimra 2 is out, with a new library")},
                       {QStringLiteral("psa_cta"), QStringLiteral("Read more")},
                       {QStringLiteral("psa_link"), QStringLiteral("https://example.com/news")}});
        Editor e(picture(600, 400, Qt::white, Qt::white));
        e.window.resize(c.width, 700);
        hub.showMainWindow();
        ASSERT_TRUE(test::waitFor([&] { return e.window.width() == c.width; }));
        // A rectangle selected: the option bar shows.
        hub.chooseDrawingTool(QStringLiteral("ObjRectangle"), QStringLiteral("test"));
        test::spin(50);
        e.drag(e.at(100, 100), e.at(300, 250));
        test::spin(50);
        ASSERT_TRUE(e.controller->svEditor && e.controller->svEditor->isVisible());
        if (c.zoomPanel) {
            e.window.zoomBoxClicked();
            ASSERT_TRUE(test::waitFor([&] { return e.controller->ctrlHelperZoom->isVisible(); }));
        }
        QWidget* content = e.controller->contentView();
        QWidget* banner = nullptr;
        ASSERT_TRUE(test::waitFor([&] {
            banner = content->findChild<QWidget*>(QStringLiteral("announcerBanner"));
            return banner && banner->isVisible();
        })) << "no banner";
        test::spin(100);
        const QRect shown(banner->mapTo(content, QPoint(0, 0)), banner->size());
        EXPECT_TRUE(content->rect().contains(shown));
        for (CtrlHelper* panel : {e.controller->svEditor.data(), e.controller->ctrlHelperZoom.data()}) {
            if (!panel || !panel->isVisible()) continue;
            const QRect taken(panel->mapTo(content, QPoint(0, 0)), panel->size());
            EXPECT_FALSE(shown.intersects(taken))
                << panel->objectName().toStdString() << " at " << taken.x() << "," << taken.y() << " "
                << taken.width() << "x" << taken.height() << ", the banner at " << shown.x() << ","
                << shown.y() << " " << shown.width() << "x" << shown.height();
        }
        if (c.width >= 1500) {
            EXPECT_EQ(shown.top(), Announcer::topOffset);
            EXPECT_LE(std::abs(shown.center().x() - content->width() / 2), 1);
        }
        hub.psa = std::make_unique<Announcer>();
    }
}
