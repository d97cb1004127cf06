// What the backdrop paints: pixels of saved images and of the canvas, the painters' layer
// settings, the shadow stack, the canvas colour and picture backdrops.
#include "BackdropFixture.h"

#include "backdrop/BgHelper.h"
#include "capture/Capturer.h"
#include "core/ColorFormats.h"
#include "platform/DispatchQueue.h"
#include "platform/layers/LayerRenderer.h"

#include <QDir>
#include <QFile>
#include <QPainter>

using namespace glimra;
using namespace glimra::test;

namespace {

// Thresholds instead of an exact colour: a flat backdrop is a ten-step ramp that gets darker from
// its first colour unless that is white, so pixels away from the start may be a deeper red than
// the one configured.
bool reddish(QRgb p) {
    return qRed(p) > 200 && qGreen(p) < 40 && qBlue(p) < 40;
}

// A desktop picture the wallpaper lookup finds without an X server: the feh setting file.
struct DesktopPicture {
    // Set before the constructor body runs and used again by the destructor, so the file that is
    // written and the file that is removed share one path.
    QString file = QDir::homePath() + QStringLiteral("/.fehbg");
    explicit DesktopPicture(const QColor& colour) {
        const QString picture = sandbox() + QStringLiteral("/tmp/desktop.png");
        solid(320, 200, colour).save(picture);
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        // The path sits between single quotes because the line is a shell command. QFile closes
        // when the constructor ends, so the script is complete on disk before a lookup can read
        // it.
        f.write("#!/bin/sh\nfeh --no-fehbg --bg-fill '" + picture.toUtf8() + "'\n");
    }
    // Without the removal, later tests would still find a configured desktop picture.
    ~DesktopPicture() { QFile::remove(file); }
};

} // namespace

// The 200x100 image with 50 of padding makes a 300x200 canvas, so the image covers columns 50 to
// 249 and rows 50 to 149. The sample points below follow from that: (150, 5) and (5, 100) lie in
// the padding, (150, 100) in the image.
TEST(BackdropRender, SavedImageCarriesPaddingColourAndCorners) {
    Editor e(solid(200, 100, QColor(0, 0, 255)));
    ASSERT_TRUE(e.loaded);
    Backdrop::Config c = plainConfig();
    e.turnOn(c);
    auto img = e.compile();
    ASSERT_TRUE(img);
    ASSERT_EQ(img->size(), QSize(300, 200));
    EXPECT_TRUE(reddish(img->pixel(150, 5))) << QColor(img->pixel(150, 5)).name().toStdString();
    EXPECT_TRUE(reddish(img->pixel(5, 100)));
    EXPECT_EQ(img->pixel(150, 100), qRgb(0, 0, 255));
    // The very first image pixel. With square corners it must be pure image colour, with no
    // backdrop mixed in.
    EXPECT_EQ(img->pixel(50, 50), qRgb(0, 0, 255)); // square image corner
    EXPECT_EQ(qAlpha(img->pixel(0, 0)), 255);

    // Rounded: transparent outer corners, the image's own corner cut to the backdrop.
    c.innerRadius = 10;
    c.outerRadius = 20;
    // turnOn() on a backdrop that is already on just refits it and ignores the stored
    // configuration, so the new radii would be lost without switching off first.
    e.b.reset();
    e.turnOn(c);
    img = e.compile();
    ASSERT_TRUE(img);
    // The arc of radius 20 is centred on (20, 20). Pixel (0, 0) is about 28 away from that centre,
    // outside the rounded shape, while (150, 0) on the straight top edge stays opaque.
    EXPECT_EQ(qAlpha(img->pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(img->pixel(299, 199)), 0);
    EXPECT_EQ(qAlpha(img->pixel(150, 0)), 255);
    EXPECT_TRUE(reddish(img->pixel(50, 50))) << QColor(img->pixel(50, 50)).name().toStdString();
    // The inner arc of radius 10 is centred on (60, 60). The middle of pixel (52, 52) is 7.5 away
    // on both axes, about 10.6 in all, so it is just outside the image and shows the backdrop.
    EXPECT_TRUE(reddish(img->pixel(52, 52)));
    EXPECT_EQ(img->pixel(60, 60), qRgb(0, 0, 255));
    EXPECT_EQ(img->pixel(150, 50), qRgb(0, 0, 255)); // the straight edge stays

    // The editor shows the same canvas: left of the image lies the backdrop, not the checkerboard.
    const Framer& f = Framer::shared();
    const QImage view = LayerRenderer::renderToImage(
        *EditorLayers::shared().root, QSize(int(f.area.width), int(f.area.height)), f.dpr.get());
    const QPointF left = f.imageToView(-20, 50);
    // Image and view coordinates grow upward but QImage rows run downward, hence the subtraction
    // from the area's height. Column -20 lies inside the 50 of padding.
    EXPECT_TRUE(reddish(view.pixel(int(left.x()), int(f.area.height - left.y()))));
}

// Padding is configured in points and multiplied by the capture's pixel ratio. At 2.0 the image is
// 400x200 pixels, the canvas 600x400, and the left padding ends at pixel 100.
TEST(BackdropRender, PaddingIsInPointsOfTheCapture) {
    for (double dpr : {1.0, 2.0}) {
        Editor e(solid(int(200 * dpr), int(100 * dpr), QColor(0, 0, 255)), dpr);
        e.turnOn(plainConfig());
        const auto img = e.compile();
        ASSERT_TRUE(img);
        EXPECT_EQ(img->size(), QSize(int((200 + 100) * dpr), int((100 + 100) * dpr))) << dpr;
        // One point on either side of the left image edge: at ratio 2, pixel 98 is still backdrop
        // and pixel 102 is image. Padding left unscaled would end at pixel 50 and fail here.
        EXPECT_TRUE(reddish(img->pixel(int(49 * dpr), int(60 * dpr)))) << dpr;
        EXPECT_EQ(img->pixel(int(51 * dpr), int(60 * dpr)), qRgb(0, 0, 255)) << dpr;
        // On screen the canvas lines up with the image at this ratio too.
        const Framer& f = Framer::shared();
        const QImage view = LayerRenderer::renderToImage(
            *EditorLayers::shared().root, QSize(int(f.area.width), int(f.area.height)), f.dpr.get());
        // Takes a point in image pixels, maps it through the framer and turns the y axis over, so
        // the expectations below can be written relative to the image.
        auto shown = [&](double ix, double iy) {
            const QPointF p = f.imageToView(ix, iy);
            return view.pixel(int(p.x()), int(f.area.height - p.y()));
        };
        // Ten points left of the image, well within its 50 points of padding. The next sample is
        // ten points above the 100-point height, where a wrong vertical offset would show.
        EXPECT_TRUE(reddish(shown(-10 * dpr, 50 * dpr))) << dpr;
        EXPECT_TRUE(reddish(shown(100 * dpr, 110 * dpr))) << dpr; // above the image
        EXPECT_EQ(shown(10 * dpr, 50 * dpr), qRgb(0, 0, 255)) << dpr;
    }
}

TEST(BackdropRender, WallpaperModeBecomesAnImageBackdrop) {
    // Declared before the editor, so the picture is in place when setup() goes looking for it and
    // is removed after the editor is gone.
    DesktopPicture desktop(QColor(30, 140, 60));
    Editor e(solid(200, 100, Qt::white));
    e.turnOn(plainConfig());
    // Written straight into the live configuration so that setup() itself meets this mode. It
    // reports the mode as unexpected, but still loads the desktop picture and carries on as an
    // image backdrop.
    e.b.c.mode = QStringLiteral("wallpaper");
    e.b.setup(false);
    EXPECT_TRUE(
        oopsed(QStringLiteral("setup(light:)"), QStringLiteral("MODE SHOULD NEVER BE WALLPAPER NOW!")));
    EXPECT_EQ(e.b.c.mode, QStringLiteral("image"));
    EXPECT_EQ(e.b.currentBgMode, QStringLiteral("image"));
    EXPECT_FALSE(e.b.picture().isNull());
    // A second full render of the unchanged image backdrop keeps its picture.
    const QImage shown = e.b.picture();
    e.b.setup(false);
    // cacheKey() identifies the pixel data, not its look. A picture that had been loaded again
    // would have equal pixels but a different key, so this proves that no reload took place.
    EXPECT_EQ(e.b.picture().cacheKey(), shown.cacheKey());
}

// The same shot is exported without and with a shadow, and the brightness lost at two points is
// compared. An image whose border is partly transparent must get no shadow at all.
TEST(BackdropRender, ShadowDarkensBelowTheImageOnlyOverAnOpaqueBorder) {
    const struct {
        bool opaqueBorder;
        bool shadowExpected;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& k : cases) {
        QImage shot(200, 100, QImage::Format_ARGB32);
        shot.fill(QColor(0, 0, 255));
        if (!k.opaqueBorder) {
            QPainter p(&shot);
            // Source mode replaces pixels, alpha included. With the default mode, painting a
            // transparent colour would leave the blue rows as they were and the border would stay
            // opaque.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(0, 0, 200, 2, Qt::transparent);
            p.fillRect(0, 98, 200, 2, Qt::transparent);
        }
        Editor e(shot);
        // White gives a ramp of equal colours, so a difference between the two exports comes from
        // the shadow and not from the backdrop.
        Backdrop::Config c = plainConfig(QStringLiteral("FFFFFF"));
        e.turnOn(c);
        const auto plain = e.compile();
        e.b.c.shadowIntensity = 1;
        e.b.setup(false);
        const auto shaded = e.compile();
        ASSERT_TRUE(plain && shaded);
        // Rows 165 and 35 are both about 15 pixels away from the image, which covers rows 50 to
        // 149. With equal distances, a larger loss below shows that the shadow is shifted
        // downward.
        const int below = sum(plain->pixel(150, 165)) - sum(shaded->pixel(150, 165));
        const int above = sum(plain->pixel(150, 35)) - sum(shaded->pixel(150, 35));
        if (k.shadowExpected) {
            EXPECT_GT(below, 40);
            EXPECT_GT(below, above + 20);
        } else {
            EXPECT_EQ(below, 0);
        }
    }
}

TEST(BackdropRender, GradientRunsFromStartToEnd) {
    Editor e(solid(200, 100, Qt::white));
    Backdrop::Config c = plainConfig();
    c.mode = QStringLiteral("gradient");
    c.gradType = QStringLiteral("linear");
    c.colors = QStringLiteral("FF0000,0000FF");
    // No stops with two colours means that they sit at 0 and 1.
    c.stops = QString();
    // Gradient points have y growing upward, so y = 1 is the top of the canvas and red has to
    // appear there.
    c.gradStart = QStringLiteral("0.5,1");
    c.gradEnd = QStringLiteral("0.5,0");
    e.turnOn(c);
    EXPECT_EQ(e.b.lgradient->type(), GradientType::Axial);
    EXPECT_EQ(e.b.lgradient->locations(), (std::vector<double>{0, 1}));
    const auto img = e.compile();
    ASSERT_TRUE(img);
    // One row in from the edges of a 200-row canvas. Row 1 is under one per cent along the
    // gradient, a mix of about 2 in 255, which leaves the limits of 240 and 15 some room.
    const QRgb top = img->pixel(150, 1), bottom = img->pixel(150, 198);
    EXPECT_GT(qRed(top), 240);
    EXPECT_LT(qBlue(top), 15);
    EXPECT_GT(qBlue(bottom), 240);
    EXPECT_LT(qRed(bottom), 15);

    // Radial by name only; short points take their defaults; stops are completed.
    c.gradType = QStringLiteral("radial");
    // A point needs both coordinates. "0.5" has no y, so the whole point falls back to (0, 1), and
    // the 0.5 is not kept. The missing end point becomes (1, 0).
    c.gradStart = QStringLiteral("0.5");
    c.gradEnd = QString();
    // Two stops for four colours: 0 and 1 are added at the ends, giving one location for each
    // colour.
    c.stops = QStringLiteral("0.3,0.6");
    c.colors = QStringLiteral("FF0000,00FF00,0000FF,FFFFFF");
    e.b.c = c;
    e.b.c.isOn = 1;
    e.b.setup(false);
    EXPECT_EQ(e.b.lgradient->type(), GradientType::Radial);
    EXPECT_EQ(e.b.lgradient->startPoint(), QPointF(0, 1));
    EXPECT_EQ(e.b.lgradient->endPoint(), QPointF(1, 0));
    EXPECT_EQ(e.b.lgradient->locations(), (std::vector<double>{0, 0.3, 0.6, 1}));
}

TEST(BackdropRender, FlatRampsDeepenExceptWhite) {
    Editor e(solid(200, 100, Qt::white));
    const struct {
        const char* colour;
        bool allEqual;
        bool grey;
    } cases[] = {{"FFFFFF", true, true}, {"808080", false, true}, {"3366CC", false, false}};
    for (const auto& k : cases) {
        Backdrop::Config c = plainConfig(QLatin1String(k.colour));
        // The configuration is put in place directly, with no stored settings and no turnOn(),
        // because setup(false) renders whatever the record holds.
        e.b.c = c;
        e.b.c.isOn = 1;
        e.b.setup(false);
        const auto& ramp = e.b.lgradient->colors();
        ASSERT_EQ(ramp.size(), 10u);
        EXPECT_EQ(ramp.front().name(), QColor(QLatin1Char('#') + QLatin1String(k.colour)).name()) << k.colour;
        EXPECT_EQ(ramp.back() == ramp.front(), k.allEqual) << k.colour;
        if (!k.allEqual) {
            EXPECT_LT(ramp.back().valueF(), ramp.front().valueF()) << k.colour;
        }
        if (k.grey) {
            // A grey has no hue, so saturation added while the ramp deepens would tint it. Its
            // last step must still be a grey.
            EXPECT_EQ(ramp.back().hsvSaturationF(), 0) << k.colour;
        }
    }
}

TEST(BackdropRender, ColourListsAndShadowColour) {
    // Five pieces become four colours: spaces and a leading # are accepted, the unreadable "zz"
    // turns black and keeps its place, and the empty piece is dropped.
    const std::vector<QColor> list = Backdrop::colorList(QStringLiteral("091022, #0D2162,zz,,ffffff"));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], QColor(0x09, 0x10, 0x22));
    EXPECT_EQ(list[1], QColor(0x0D, 0x21, 0x62));
    EXPECT_EQ(list[2], QColor(0, 0, 0));
    EXPECT_EQ(list[3], QColor(255, 255, 255));
    // Stops are read more strictly than colours. The space in front of "0.3" makes that piece
    // unreadable, so it counts as 0.
    EXPECT_EQ(Backdrop::stopList(QStringLiteral("0.15, 0.3")), (std::vector<double>{0.15, 0}));

    Editor e(solid(200, 100, Qt::white));
    // A lone comma yields no colours, and the render falls back to a dark grey so that the ramp
    // still has something to start from.
    Backdrop::Config c = plainConfig(QStringLiteral(","));
    e.turnOn(c);
    EXPECT_EQ(e.b.lgradient->colors().front().name(), QStringLiteral("#202020"));
    // White everywhere: a black darkest colour, the lightest shadow.
    c.colors = QStringLiteral("FFFFFF,FFFFFF");
    c.stops = QString();
    e.b.c = c;
    e.b.c.isOn = 1;
    e.b.setup(false);
    EXPECT_EQ(e.b.darkestColor, QColor(0, 0, 0));
    EXPECT_EQ(e.b.lshadows.front()->shadowColor(), QColor(0, 0, 0));
    // A fifth of the 0.36 that the black backdrop gets below: the lighter the backdrop, the weaker
    // its shadow.
    EXPECT_NEAR(e.b.shadowTargetOpacity, 0.072, 1e-3);
    c.colors = QStringLiteral("000000");
    e.b.c = c;
    e.b.setup(false);
    EXPECT_NEAR(e.b.shadowTargetOpacity, 0.36, 1e-6);
    // A tinted backdrop casts a shadow of its own hue.
    const QColor tint = Backdrop::shadowColorFor(QColor(40, 80, 160));
    EXPECT_NEAR(tint.hsvHueF(), QColor(40, 80, 160).hsvHueF(), 0.01);
    // The shadow keeps a quarter of the brightness: 160 / 255 is about 0.63, so the expected value
    // is about 0.16.
    EXPECT_NEAR(tint.valueF(), 160 / 255.0 * 0.25, 0.01);
}

TEST(BackdropRender, MeshRendersAndALightPassKeepsIt) {
    Editor e(solid(200, 100, Qt::white));
    // The same green twice: whatever the seed mixes, the mesh comes out plain green and the pixel
    // checks do not depend on chance.
    Backdrop::Config c = plainConfig(QStringLiteral("00FF00,00FF00"));
    c.mode = QStringLiteral("mesh");
    c.stops = QString(); // two colours, no stops: 0 and 1
    c.seed = 321;
    e.turnOn(c);
    EXPECT_TRUE(e.b.lgradient->isHidden());
    ASSERT_EQ(e.b.picture().size(), QSize(68, 68));
    const QImage mesh = e.b.picture();
    e.b.c.seed = 322;
    // A light pass must not redraw the mesh even though the seed has changed. The full pass
    // further down is the one that builds it anew.
    e.b.setup(true);
    EXPECT_EQ(e.b.picture(), mesh);
    const auto img = e.compile(); // blurs the mesh for the file
    ASSERT_TRUE(img);

    EXPECT_EQ(e.b.picture(), mesh) << "the canvas keeps the sharp mesh";
    // All three points lie in the padding, two of them close to opposite corners, where a blur
    // that drew in transparent pixels from outside would spoil the green.
    for (QPoint p : {QPoint(3, 3), QPoint(296, 196), QPoint(150, 190)}) {
        const QRgb px = img->pixel(p);
        EXPECT_GT(qGreen(px), 230) << p.x();
        EXPECT_LT(qRed(px), 20) << p.x();
    }
    e.b.setup(false);
    EXPECT_EQ(e.b.picture().size(), QSize(68, 68));
    c.meshType = QStringLiteral("grad");
    c.colors = QStringLiteral("091022,0D2162,144CA0,2B91E2,56C3FF,9AEBFF");
    c.stops = QStringLiteral("0.15,0.3,0.6,0.8");
    e.b.c = c;
    e.b.c.isOn = 1;
    e.b.setup(false);
    // The local record still holds seed 321, as 322 was set just in the live one. Equal seed,
    // colours and stops must give the same picture pixel by pixel.
    EXPECT_EQ(e.b.picture(), *BgHelper::meshByGradientShift(80, Backdrop::colorList(c.colors),
                                                            Backdrop::stopList(c.stops), 321));
}

TEST(BackdropRender, ShadowStackFollowsIntensityDepthAndCanvasSize) {
    Editor e(solid(400, 300, QColor(0, 0, 255)));
    Backdrop::Config c = plainConfig();
    c.padding = 40;
    c.shadowIntensity = 1;
    e.turnOn(c);
    Backdrop& b = e.b;
    // Hidden layers remain in the stack, so its size says nothing about how many shadows are
    // drawn.
    auto visible = [&] {
        int n = 0;
        for (const auto& l : b.lshadows)
            n += !l->isHidden();
        return n;
    };
    ASSERT_EQ(visible(), 5);
    for (const auto& l : b.lshadows)
        EXPECT_EQ(l->bounds().width(), 400 - 2);                         // no inset at full intensity
    EXPECT_NEAR(b.lshadows.back()->shadowOffset().y(), -1.4 * 32, 1e-9); // depth 0.8 x 40
    b.c.shadowIntensity = 0.5;
    b.layoutLayers();
    EXPECT_LT(b.lshadows.back()->bounds().width(), 398);
    b.c.shadowIntensity = 0;
    b.layoutLayers();
    EXPECT_EQ(visible(), 0);

    b.c.shadowIntensity = 1;
    b.c.padding = 240;
    b.layoutLayers();
    // Four fifths of 240 would be 192, but the depth stops at 80, giving an offset of -112.
    // Negative y is downward.
    EXPECT_NEAR(b.lshadows.back()->shadowOffset().y(), -1.4 * 80, 1e-9);

    // Large canvases: one shadow from 10 megapixels, none above 20.
    Framer& f = Framer::shared();
    // The framer is shared, so its source rectangle is put back after the large sizes have been
    // tried. They are set directly to avoid allocating such images.
    const Rect saved = f.source;
    // 12 megapixels, or about 15.6 with the padding of 240 on each side: between the two limits
    // either way.
    f.source = Rect(0, 0, 4000, 3000);
    b.layoutLayers();
    EXPECT_EQ(visible(), 1);
    f.source = Rect(0, 0, 5000, 5000);
    b.layoutLayers();
    EXPECT_EQ(visible(), 0);
    f.source = saved;

    // A one-pixel-high image: the shadow boxes shrink to nothing, never below it.
    Editor thin(solid(400, 1, QColor(0, 0, 255)));
    // The local record still has a padding of 40, since the changes above went to the other
    // editor's live record. Height 1 less the usual 2 would be -1, and it is held at 0.
    thin.turnOn(c);
    for (const auto& l : thin.b.lshadows)
        EXPECT_EQ(l->bounds().height(), 0);
    EXPECT_NEAR(thin.b.lshadows.back()->shadowOffset().y(), -1.4 * 2, 1e-9); // depth 2 x height

    // Off, or without padding, ratio and width, the backdrop layer is hidden.
    c.padding = 0;
    thin.b.reset();
    thin.turnOn(c);
    // The backdrop is on here but has nothing to show. After the reset below it is hidden because
    // it is off.
    EXPECT_TRUE(thin.b.lbackdrop->isHidden());
    thin.b.reset();
    thin.b.layoutLayers();
    EXPECT_TRUE(thin.b.lbackdrop->isHidden());
}

TEST(BackdropCanvasColor, MostOfTheBorderWins) {
    // Draws a one-pixel outline. drawRect() with such a pen covers one more column and row than
    // its size, so 59x39 reaches the last pixels of a 60x40 image.
    auto frame = [](QColor inside, QColor border) {
        QImage img = solid(60, 40, inside);
        QPainter p(&img);
        p.setPen(border);
        p.drawRect(0, 0, 59, 39);
        return img;
    };
    QImage mostlyWhite = solid(100, 50, Qt::white);
    QPainter(&mostlyWhite).fillRect(0, 0, 40, 50, QColor(253, 253, 253));
    // This format stores colour apart from alpha, so green survives at alpha 0. A premultiplied
    // format would turn it into black. Row 29 is the last of 30, which makes the opaque pixel the
    // bottom left corner.
    QImage seeThrough(40, 30, QImage::Format_ARGB32);
    seeThrough.fill(QColor(0, 255, 0, 0));
    seeThrough.setPixelColor(0, 29, QColor(200, 10, 10)); // the tested corner is opaque
    const struct {
        const char* name;
        QImage image;
        QColor expected;
    } cases[] = {
        {"thin black frame", frame(Qt::white, Qt::black), QColor(0, 0, 0)},
        {"near-white joins white", mostlyWhite, QColor(255, 255, 255)},
        {"transparent border counts by colour", seeThrough, QColor(0, 255, 0)},
        {"one pixel", solid(1, 1, QColor(9, 99, 199)), QColor(9, 99, 199)},
    };
    for (const auto& c : cases) {
        Editor e(c.image);
        EXPECT_EQ(e.b.bestCanvasColor(), c.expected) << c.name;
    }
    // A transparent corner: clear, and the answer is kept for this crop.
    QImage clear(40, 30, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    Editor e(clear);
    EXPECT_EQ(e.b.bestCanvasColor().alpha(), 0);
    EXPECT_EQ(e.b.cachedCanvasColor.alpha(), 0);
    EXPECT_FALSE(e.b.cachedCrop.isEmpty());
    // A crop beyond the pixel copy reads nothing outside it.
    Framer::shared().crop = Rect(30, 20, 50, 50);
    // The crop now reaches to 80x70 on a 40x30 image, so most of its border has no pixels behind
    // it. It also differs from the remembered crop, so the earlier answer does not apply.
    EXPECT_EQ(e.b.bestCanvasColor().alpha(), 0);
}

TEST(BackdropCanvasColor, FillsTheGrownCanvasOfASavedImage) {
    QImage shot = solid(200, 100, QColor(240, 240, 240));
    Editor e(shot);
    ObjectHandlers::shared().addObject(QStringLiteral("ObjRectangle"), Rect(150, 20, 100, 30)); // 50 beyond
    e.b.updateCanvasPaddings();
    // The object ends at 250, 50 beyond the 200-pixel image, and a margin of 20 is added. The
    // other three sides get the margin alone, hence 90 more in width and 40 more in height.
    ASSERT_EQ(e.b.padCR, 70);
    const auto img = e.compile();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), QSize(200 + 90, 100 + 40));
    EXPECT_EQ(img->pixel(285, 5), qRgb(240, 240, 240)); // beyond the image: its border colour
}

TEST(BackdropImage, PictureFileBecomesTheBackdrop) {
    const QString path = sandbox() + QStringLiteral("/tmp/backdrop.png");
    ASSERT_TRUE(solid(400, 300, QColor(255, 255, 0)).save(path));
    Editor e(solid(200, 100, Qt::white));
    Backdrop::Config c = plainConfig();
    c.mode = QStringLiteral("image");
    c.filepath = path;
    // Counted before turning on, because the load finishes later and adds its own undo state.
    const int snapshots = int(Undo::shared().states.size());
    e.turnOn(c);
    ASSERT_TRUE(waitFor(
        [&] { return !e.b.picture().isNull() && e.b.c.colors == QStringLiteral("#FFFF00,#FFFF00"); }));
    EXPECT_EQ(e.b.c.mode, QStringLiteral("image"));
    EXPECT_EQ(e.b.c.stops, QString());
    EXPECT_EQ(e.b.c.noise, 0.03);
    EXPECT_TRUE(e.b.lgradient->isHidden());
    EXPECT_GT(int(Undo::shared().states.size()), snapshots);
    const auto img = e.compile();
    ASSERT_TRUE(img);
    const QRgb corner = img->pixel(3, 3);
    EXPECT_GT(qRed(corner), 230);
    EXPECT_GT(qGreen(corner), 230);
    EXPECT_LT(qBlue(corner), 40);
    // A pure white picture casts a black shadow.
    ASSERT_TRUE(solid(50, 50, Qt::white).save(path));
    e.b.currentBgMode.clear();
    e.b.loadFile(path);
    // Waits for the colours and not for a picture, since the yellow one is still there until the
    // white file has been loaded.
    ASSERT_TRUE(waitFor([&] { return e.b.c.colors == QStringLiteral("#FFFFFF,#FFFFFF"); }));
    EXPECT_EQ(e.b.lshadows.front()->shadowColor(), QColor(0, 0, 0));
}

TEST(BackdropImage, BlurredCopyIsSmallAndTrimmed) {
    // The sizes fit a copy whose short side is 120, with 40 taken off both axes: 4000x1000 becomes
    // 480x120 and then 440x80.
    const struct {
        int w, h;
        QSize expected;
    } cases[] = {{4000, 1000, QSize(440, 80)}, {1000, 4000, QSize(80, 440)}};
    for (const auto& k : cases) {
        const QString path = sandbox() + QStringLiteral("/tmp/wide.png");
        ASSERT_TRUE(solid(k.w, k.h, QColor(20, 160, 90)).save(path));
        Editor e(solid(200, 100, Qt::white));
        Backdrop::Config c = plainConfig();
        c.mode = QStringLiteral("image");
        c.filepath = path;
        c.blur = 5;
        e.turnOn(c);
        // Loaded and blurred in the background: slow on a busy machine.
        ASSERT_TRUE(waitFor([&] { return e.b.picture().size() == k.expected; }, 20000)) << k.w;
        // Blurring one flat colour must give that colour back. The allowance of 2 covers rounding
        // in the scaling and blurring.
        EXPECT_NEAR(QColor(e.b.picture().pixel(k.expected.width() / 2, k.expected.height() / 2)).green(), 160,
                    2);
    }
}

TEST(BackdropImage, OnlyTheNewestBlurLands) {
    Editor e(solid(200, 100, Qt::white));
    Backdrop::Config c = plainConfig();
    c.blur = 5;
    e.turnOn(c);
    // The first picture is big and slow to blur; the second, asked for later, is quick.
    e.b.backdropImage = solid(6000, 3000, QColor(200, 30, 30));
    e.b.setupImage();
    e.b.backdropImage = solid(300, 150, QColor(20, 160, 90));
    // Both requests are made without returning to the event loop, so the second is already in when
    // the first result could arrive.
    e.b.setupImage();
    ASSERT_TRUE(waitFor(
        [&] { return !e.b.picture().isNull() && QColor(e.b.picture().pixel(5, 5)).green() > 100; }, 20000));
    // Long enough for the slow one to finish too: it must not replace the newer picture.
    DispatchQueue::global().waitIdle();
    // Idle workers are not enough: a result handed to the main thread is applied when its event
    // loop runs, so the loop gets some time before the final check.
    spin(100);
    EXPECT_NEAR(QColor(e.b.picture().pixel(5, 5)).green(), 160, 2);
}

TEST(BackdropImage, MissingFileFallsBackToTheDesktopPicture) {
    DesktopPicture desktop(QColor(90, 20, 160));
    Editor e(solid(200, 100, Qt::white));
    e.turnOn(plainConfig());
    const int snapshots = int(Undo::shared().states.size());
    e.b.loadFile(sandbox() + QStringLiteral("/tmp/no-such-file.png"));
    ASSERT_TRUE(waitFor([&] {
        return oopsed(QStringLiteral("loadFile(path:)"), QStringLiteral("Failed to open image file"));
    }));
    // Under X the root window's picture comes first, else the configured file.
    const QString average = hexString(BgHelper::averageColor(Capturer::getWallpaper(0)));
    EXPECT_EQ(e.b.c.mode, QStringLiteral("image"));
    // The average colour of the picture is stored twice, so that code expecting a list with a
    // start and an end colour still finds both.
    EXPECT_EQ(e.b.c.colors, average + QLatin1Char(',') + average);
    EXPECT_EQ(int(Undo::shared().states.size()), snapshots + 1);
    EXPECT_FALSE(e.b.picture().isNull());

    // The desktop picture asked for by name: shown at once, stored, one checkpoint.
    e.b.c.mode = QStringLiteral("flat");
    e.b.setup(false);
    // Records the switch to flat as a state of its own. Otherwise the count below could include
    // that change and not just the one made by loadFile().
    Undo::shared().saveState(QString());
    const int before = int(Undo::shared().states.size());
    e.b.loadFile(QStringLiteral("wallpaper"));
    // No waiting here, unlike for a file path: the desktop picture is taken within the call
    // itself.
    EXPECT_EQ(e.b.c.mode, QStringLiteral("image"));
    EXPECT_EQ(e.b.c.stops, QString());
    EXPECT_EQ(int(Undo::shared().states.size()), before + 1);
    EXPECT_TRUE(Settings::shared()
                    .getString(QStringLiteral("bdrConfig"), QString())
                    .contains(QStringLiteral("\"mode\":\"image\"")));
}
