// The configuration record, the canvas geometry, the keys and the commands.
#include "BackdropFixture.h"

#include "annotations/ObjectHandlers.h"
#include "canvas/CropTool.h"
#include "canvas/ShotView.h"
#include "core/KeyEvt.h"
#include "core/Notifier.h"

#include <QLabel>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>

using namespace glimra;
using namespace glimra::test;

namespace {

// Reads the keys from the raw text because a parsed QJsonObject sorts them itself and would hide a
// wrong order. A quoted word counts as a key when a colon follows directly, so string values are
// passed over.
QStringList keysInOrder(const QString& json) {
    QStringList keys;
    static const QRegularExpression key(QStringLiteral("\"([A-Za-z]+)\":"));
    for (auto it = key.globalMatch(json); it.hasNext();)
        keys << it.next().captured(1);
    return keys;
}

// Text that is not a JSON object gives an empty map, so a later value() returns an invalid variant
// and the comparison fails instead of crashing.
QVariantMap parsed(const QString& json) {
    return QJsonDocument::fromJson(json.toUtf8()).object().toVariantMap();
}

} // namespace

TEST(BackdropConfig, EncodesAllKeysSortedAndMeshTypeOnlyWhenPresent) {
    Backdrop::Config c;
    c.seed = 4242;
    const QString json = encode(c);
    EXPECT_EQ(keysInOrder(json), (QStringList{"blur",      "colors",   "filepath",        "gradEnd",
                                              "gradStart", "gradType", "innerRadius",     "inset",
                                              "isOn",      "meshType", "minWidth",        "mode",
                                              "name",      "noise",    "outerRadius",     "padding",
                                              "ratio",     "seed",     "shadowIntensity", "stops"}));
    EXPECT_TRUE(json.contains(QStringLiteral("\"seed\":4242")));
    EXPECT_TRUE(json.contains(QStringLiteral("\"isOn\":0")));
    // Encoding must be repeatable, because stored and live configurations are compared as text
    // elsewhere in these tests.
    EXPECT_EQ(encode(c), json);
    // An absent mesh type leaves its key out altogether; it is not written as null or as an empty
    // string.
    c.meshType.reset();
    EXPECT_FALSE(encode(c).contains(QStringLiteral("meshType")));
}

TEST(BackdropConfig, ApplyTakesOnlyValuesOfTheFieldsType) {
    Editor e(solid(100, 80, Qt::white));
    Backdrop& b = e.b;
    // Switched on first, since applying a configuration while off also resets the ratio, least
    // width and inset.
    b.c.isOn = 1;
    const double padding = b.c.padding;
    const qint64 seed = b.c.seed;
    // Four values of the wrong type: text for a real, a fraction for an integer, a number for text
    // and a boolean for an integer. Each is passed over and its field keeps the old value, without
    // rejecting the rest of the dictionary.
    b.applyConfig({{"padding", QStringLiteral("68")}, {"seed", 12.5}, {"name", 7}, {"isOn", true}});
    EXPECT_EQ(b.c.padding, padding);
    EXPECT_EQ(b.c.seed, seed);
    EXPECT_EQ(b.c.name, QStringLiteral("default"));
    EXPECT_EQ(b.c.isOn, 1);
    EXPECT_FALSE(b.c.meshType); // missing: absent

    // Parsed JSON: whole numbers count for the integer fields, any number for the reals.
    b.applyConfigText(
        QStringLiteral(R"({"seed": 12, "padding": 20, "noise": 0.5, "meshType": "grad", "ratio": 1.5})"));
    EXPECT_EQ(b.c.seed, 12);
    EXPECT_EQ(b.c.padding, 20);
    EXPECT_EQ(b.c.noise, 0.5);
    EXPECT_EQ(b.c.meshType, QStringLiteral("grad"));
    EXPECT_EQ(b.c.ratio, 1.5); // it was on: kept

    // While off, the room and the shape reset whatever the dictionary says.
    b.c.isOn = 0;
    b.applyConfig({{"ratio", 1.5}, {"minWidth", 1200.0}, {"inset", 10.0}});
    // These three go back to their neutral values: no ratio, no least width, and -1 for an inset
    // that follows the objects instead of being fixed.
    EXPECT_EQ(b.c.ratio, 0);
    EXPECT_EQ(b.c.minWidth, 0);
    EXPECT_EQ(b.c.inset, -1);

    // Text that is no JSON object: nothing changes but meshType and the reset.
    b.c.meshType = QStringLiteral("mesh");
    b.applyConfigText(QStringLiteral("[1, 2]"));
    // The text gives no fields to apply, yet the mesh type is cleared as it is for a dictionary
    // without that key. The padding from the earlier call is left alone.
    EXPECT_FALSE(b.c.meshType);
    EXPECT_EQ(b.c.padding, 20);
}

TEST(BackdropConfig, ComparableFormDropsImageColoursOnly) {
    Editor e(solid(100, 80, Qt::white));
    Backdrop& b = e.b;
    b.c.mode = QStringLiteral("mesh");
    EXPECT_EQ(b.configJSON(true), b.configJSON(false));
    b.c.mode = QStringLiteral("image");
    // In image mode the colours are worked out from the picture, so two otherwise equal
    // configurations may differ there without a change by the user.
    b.c.colors = QStringLiteral("#102030,#102030");
    QVariantMap full = parsed(b.configJSON(false)), comparable = parsed(b.configJSON(true));
    // The key stays in the comparable form with an empty value. It is then taken out of both maps
    // to show that nothing else differs.
    EXPECT_EQ(comparable.value("colors"), QString());
    full.remove("colors");
    comparable.remove("colors");
    EXPECT_EQ(full, comparable);
}

TEST(BackdropConfig, SaveStoresEvenWhileOffAndTurnOnRestoresIt) {
    Editor e(solid(100, 80, Qt::white));
    Backdrop& b = e.b;
    b.c.padding = 33;
    b.c.isOn = 0;
    // The warning goes to standard output, so it is captured around this one call. The
    // configuration is stored in spite of it.
    testing::internal::CaptureStdout();
    b.saveConfig();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WTF? Backdrop is off, yet saveConfig"),
              std::string::npos);
    EXPECT_EQ(Settings::shared().getString(QStringLiteral("bdrConfig"), QString()), encode(b.c));

    // Switched off by a new image and on again: it starts where the last one ended.
    Backdrop::Config stored = plainConfig(QStringLiteral("00FF00"));
    // Values unlike those in the live record, so finding them after turnOn() proves that they came
    // from the settings.
    stored.padding = 44;
    stored.seed = 777;
    e.turnOn(stored);
    EXPECT_EQ(b.c.isOn, 1);
    EXPECT_EQ(b.c.padding, 44);
    EXPECT_EQ(b.c.seed, 777);
    b.reset();
    EXPECT_EQ(b.c.isOn, 0);
    // reset() switches off the live record but does not store it. Storing it here would overwrite
    // the configuration that the next turnOn() starts from.
    EXPECT_EQ(parsed(Settings::shared().getString(QStringLiteral("bdrConfig"), QString())).value("isOn"), 1);
}

TEST(BackdropConfig, UndoPutsTheConfigurationBack) {
    Editor e(solid(200, 100, Qt::white));
    Backdrop& b = e.b;
    e.turnOn(plainConfig());
    const int snapshots = int(Undo::shared().states.size());
    b.c.padding = 120;
    b.setup(false);
    // Changing the record and rendering adds no undo state; this call does. The count therefore
    // rises by exactly one.
    Undo::shared().saveState(QString());
    ASSERT_EQ(int(Undo::shared().states.size()), snapshots + 1);
    // Padding counts on both sides: 200 + 2 x 120 = 440, and after the undo 200 + 2 x 50 = 300.
    // Checking the canvas as well as the field shows that undo lays it out again.
    EXPECT_EQ(b.fullCanvasRect().width, 200 + 240);
    Undo::shared().undo();
    EXPECT_EQ(b.c.padding, 50);
    EXPECT_EQ(b.fullCanvasRect().width, 200 + 100);
    Undo::shared().redo();
    EXPECT_EQ(b.c.padding, 120);

    // Back to before the backdrop: no frame is left around the image, on screen or in the file.
    Undo::shared().undo();
    Undo::shared().undo();
    // The redo had moved forward to 120, so the first undo returns to 50 and the second to the
    // state from before the backdrop was on.
    ASSERT_EQ(Undo::shared().position, 0);
    EXPECT_EQ(b.c.isOn, 0);
    EXPECT_TRUE(b.lbackdrop->isHidden());
    EXPECT_EQ(Framer::shared().fullCanvasRect().width, 200);
    const auto img = e.compile();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), QSize(200, 100));
}

TEST(BackdropGeometry, CanvasGrowsAroundObjectsThatStickOut) {
    // Objects are given in image pixels, with y growing upward. At 2x the margin is 20 points or
    // 40 pixels, so 50 pixels beyond the right edge gives 90 there and 40 on the other sides. In
    // the far cases the room stops at 1920 sideways and 1280 up or down, measured at 1x.
    const struct {
        double dpr;
        Rect object; // image pixels
        double inset;
        double t, b, l, r; // expected padCT, padCB, padCL, padCR
    } cases[] = {
        {1, Rect(10, 10, 50, 40), -1, 0, 0, 0, 0},            // inside: no room
        {2, Rect(700, 100, 150, 50), -1, 40, 40, 40, 90},     // 50 px beyond the right edge at 2x
        {1, Rect(-5000, 10, 5100, 20), -1, 20, 20, 1920, 20}, // far left: the limit
        {1, Rect(10, 100, 20, 5000), -1, 1280, 20, 20, 20},   // far above
        {1, Rect(10, 10, 50, 40), 8, 8, 8, 8, 8},             // a fixed inset: room on every side
    };
    for (const auto& c : cases) {
        Editor e(solid(int(400 * c.dpr), int(300 * c.dpr), Qt::white), c.dpr);
        ObjectHandlers::shared().addObject(QStringLiteral("ObjRectangle"), c.object);
        // With -1 the room follows the objects and is 0 when they all fit. A value of 0 or more
        // asks for that much room even so.
        e.b.c.inset = c.inset;
        e.b.updateCanvasPaddings();
        EXPECT_EQ(e.b.padCT, c.t) << c.object.x1;
        EXPECT_EQ(e.b.padCB, c.b) << c.object.x1;
        EXPECT_EQ(e.b.padCL, c.l) << c.object.x1;
        EXPECT_EQ(e.b.padCR, c.r) << c.object.x1;
        const Rect x = e.b.expandedImageRect();
        // The image keeps its origin at 0, so room on the left makes the rectangle start at a
        // negative x and does not move the objects.
        EXPECT_EQ(x.x1, -c.l);
        EXPECT_EQ(x.width, 400 * c.dpr + c.l + c.r);
        EXPECT_EQ(e.b.canvasPixelCount(), qint64((400 * c.dpr + c.l + c.r) * (300 * c.dpr + c.t + c.b)));
    }
}

TEST(BackdropGeometry, PaddingsFollowTheRatioAndTheLeastWidth) {
    Editor e(solid(800, 600, Qt::white), 2);
    Backdrop& b = e.b;
    // setPaddings() takes image pixels: 136 stays 136 although the ratio is 2. The default that it
    // fills in below is in points, so 20 becomes 40.
    b.setPaddings(0, 136);
    EXPECT_EQ(b.padBT, 136);
    EXPECT_EQ(b.padBL, 136);
    b.setPaddings(1.777777778, 0); // no padding with a ratio: 20 points first
    EXPECT_EQ(b.padBT, 40);
    EXPECT_EQ(b.padBB, 40);
    const Rect canvas = b.fullCanvasRect();
    // The canvas has whole pixels, so its width can miss the exact ratio by up to one pixel, which
    // is 1 / height in the quotient.
    EXPECT_NEAR(canvas.width / canvas.height, 1.777777778, 1.0 / canvas.height);
    // Top and bottom padding make the canvas 680 high, which calls for a width of about 1209. The
    // extra beyond the 800-pixel image is shared by the left and right sides, about 204 each.
    EXPECT_GT(b.padBL, 40);

    Editor narrow(solid(300, 300, Qt::white), 1);
    narrow.b.c.minWidth = 1200;
    narrow.b.setPaddings(0.666666667, 20);
    // Ratio and padding alone would give a canvas a few hundred pixels wide. The least width
    // pushes it to 1200 or more, and the height has to follow to about 1800 to keep the ratio.
    EXPECT_GE(narrow.b.fullCanvasRect().width, 1200);
    EXPECT_NEAR(narrow.b.fullCanvasRect().width / narrow.b.fullCanvasRect().height, 0.666666667,
                1.0 / narrow.b.fullCanvasRect().height);
}

TEST(BackdropGeometry, CornerRadii) {
    Editor e(solid(400, 300, Qt::white), 2);
    Backdrop& b = e.b;
    b.c.outerRadius = 500; // far beyond half the canvas
    b.setPaddings(0, 20);
    const Rect canvas = b.fullCanvasRect();
    // The canvas is 440x340, so the 1000 pixels asked for are cut to 170, the largest radius that
    // two corners on the short side can share.
    EXPECT_EQ(b.outerRadiusPx(), std::min(canvas.width, canvas.height) / 2);
    b.c.outerRadius = 30; // 60 px, more than the 20 px padding
    b.c.innerRadius = 10;
    // The inner radius asked for is 20 pixels, but an outer arc of 60 with a padding of 20 leaves
    // 40, which keeps the two arcs concentric and the gap between them even.
    EXPECT_DOUBLE_EQ(b.innerRadiusPx(), 40); // raised to outer minus padding
    b.c.innerRadius = 30;
    // Now 60 pixels are asked for, as much as the outer radius. The upper limit takes padding to
    // the power 0.9, about 14.8, off the outer radius and leaves roughly 45.2.
    EXPECT_DOUBLE_EQ(b.innerRadiusPx(), 60 - std::pow(20.0, 0.9));
    b.c.innerRadius = 10;
    b.c.outerRadius = 8; // 16 px, within the padding: at most half of it
    EXPECT_DOUBLE_EQ(b.innerRadiusPx(), 8);
    b.c.outerRadius = 0;
    // With square outer corners there is nothing to match, so the configured 10 points apply in
    // full, as 20 pixels.
    EXPECT_DOUBLE_EQ(b.innerRadiusPx(), 20);
    b.padBL = 0; // one side without padding: the image corners are the canvas corners
    b.c.outerRadius = 12;
    EXPECT_DOUBLE_EQ(b.innerRadiusPx(), b.outerRadiusPx());
}

TEST(BackdropGeometry, FifteenMegapixelsAtMost) {
    {
        Editor e(solid(4000, 3750, Qt::white));
        // Events pile up over the run, so the tests compare counts before and after instead of
        // expecting a fixed number.
        const int before = countEvents(QStringLiteral("backdrop:on"));
        e.turnOn(plainConfig());
        // Exactly 15 million pixels is still accepted. The limit looks at the canvas before the
        // padding is added; with 50 on each side this one comes to about 15.8 million.
        EXPECT_EQ(e.b.c.isOn, 1);
        EXPECT_EQ(countEvents(QStringLiteral("backdrop:on")), before + 1);
        EXPECT_EQ(lastEvent(QStringLiteral("backdrop:on")).value(QStringLiteral("canvasmp")).toDouble(),
                  15.0);
    }
    Editor e(solid(4000, 3763, Qt::white));
    const int before = countEvents(QStringLiteral("backdrop:on"));
    e.turnOn(plainConfig());
    // 4000x3763 is about 15.05 million. The refusal leaves the backdrop off, sends no event and
    // tells the user why.
    EXPECT_EQ(e.b.c.isOn, 0);
    EXPECT_EQ(countEvents(QStringLiteral("backdrop:on")), before);
    EXPECT_EQ(noticeTitle(), QStringLiteral("The image is too large"));
}

TEST(BackdropGeometry, TurningOnTwiceOnlyRefits) {
    Editor e(solid(300, 200, Qt::white));
    e.turnOn(plainConfig());
    const int events = countEvents(QStringLiteral("backdrop:on"));
    Backdrop::Config other = plainConfig();
    other.padding = 99;
    // A different padding waits in the settings. A second turnOn() that read them would take over
    // 99 and throw away what the user has changed since.
    Settings::shared().setBdrConfig(encode(other));
    bool shown = false;
    e.b.hub.showPanel = [&] { shown = true; };
    e.b.turnOn(QStringLiteral("again"));
    // The callback refers to a local variable, so it is removed before that goes out of scope.
    e.b.hub.showPanel = nullptr;
    EXPECT_TRUE(shown);
    EXPECT_EQ(e.b.c.padding, 50);
    EXPECT_EQ(countEvents(QStringLiteral("backdrop:on")), events);
}

TEST(BackdropGeometry, TelemetryFields) {
    Editor e(solid(300, 200, Qt::white));
    // While off, the configuration stays out of the telemetry and just the inset figure is
    // reported.
    EXPECT_EQ(e.b.telemetryParams().keys(), QStringList{QStringLiteral("insetmax")});
    Backdrop::Config c = plainConfig();
    c.padding = 67.6;
    c.shadowIntensity = 0.456;
    e.turnOn(c);
    const QVariantMap p = e.b.telemetryParams();
    EXPECT_EQ(p.value("backdrop"), QStringLiteral("default"));
    EXPECT_EQ(p.value("mode"), QStringLiteral("flat"));
    // Reported values are rounded: the padding to a whole number, 67.6 to 68, and the shadow to
    // two places, 0.456 to 0.46.
    EXPECT_EQ(p.value("padding").toLongLong(), 68);
    EXPECT_EQ(p.value("shadow").toDouble(), 0.46);
    EXPECT_EQ(p.value("insetmax").toDouble(), 0);
}

TEST(BackdropKeys, BracketsStepTheShadowWithinItsRange) {
    Editor e(solid(300, 200, Qt::white));
    Backdrop& b = e.b;
    // Passes the key code straight to the handler without a widget or a real event, so the steps
    // are tested apart from how keys reach the canvas.
    const auto press = [&](int code) { b.handleBackdropHotkey(code, {}, QString()); };
    // Off: nothing changes and no snapshot is taken.
    b.c.shadowIntensity = 0.5;
    const int snapshots = int(Undo::shared().states.size());
    press(30);
    EXPECT_EQ(b.c.shadowIntensity, 0.5);
    EXPECT_EQ(int(Undo::shared().states.size()), snapshots);

    e.turnOn(plainConfig());
    // Code 30 adds 0.1 and code 33 takes 0.1 away. Starting at 0.95 or 0.05 makes a full step
    // overshoot, so the result has to be held at 1 or 0.
    const struct {
        double from;
        int key;
        double to;
    } cases[] = {{0.95, 30, 1.0}, {1.0, 30, 1.0}, {0.05, 33, 0.0}, {0.0, 33, 0.0}, {0.5, 33, 0.4}};
    for (const auto& c : cases) {
        b.c.shadowIntensity = c.from;
        press(c.key);
        EXPECT_NEAR(b.c.shadowIntensity, c.to, 1e-12) << c.from << " " << c.key;
        // A key press also stores the configuration. The comparison is exact, so the number must
        // come back from the JSON text unchanged.
        EXPECT_EQ(parsed(Settings::shared().getString(QStringLiteral("bdrConfig"), QString()))
                      .value("shadowIntensity")
                      .toDouble(),
                  b.c.shadowIntensity);
    }
    EXPECT_EQ(lastEvent(QStringLiteral("backdrop:shadow")).value(QStringLiteral("method")),
              QStringLiteral("hotkey:") + keyName(KeyEvt{33, {}, {}}));

    // The quote key draws a new seed.
    const qint64 seed = b.c.seed;
    // A press that drew nothing would leave the old seed in place, so a different value is enough;
    // the new one is random and cannot be named.
    b.handleBackdropHotkey(39, {}, QStringLiteral("'"));
    EXPECT_NE(b.c.seed, seed);
}

TEST(BackdropCommands, AspectTexts) {
    Editor e(solid(300, 200, Qt::white));
    e.turnOn(plainConfig());
    // A known name sets both the ratio and a least width, and wins over a ratio in the same text,
    // as in "facebook 1:1". Sides that are no numbers give 1, while a zero divisor, a shape as
    // tall as 1:5 or an unknown word gives no ratio.
    const struct {
        const char* text;
        double ratio, minWidth;
    } cases[] = {
        {"4:3", 4.0 / 3.0, 0},
        {"3:0", 0, 0},
        {"a:b", 1, 0},
        {"youtube", 1.777777778, 1280},
        {"Twitter", 1.777777778, 1200},
        {"facebook 1:1", 1.904761905, 1200},
        {"Pinterest", 0.666666667, 1000},
        {"LinkedIn", 1.913875598, 1200},
        {"16:9", 16.0 / 9.0, 0},
        {"1:5", 0, 0},
        {"0", 0, 0},
        {"square", 0, 0},
    };
    for (const auto& c : cases) {
        // The calls build on each other. The zero width expected for "16:9" directly after a name
        // with 1200 shows that the old least width is cleared.
        e.b.setAspect(QLatin1String(c.text));
        EXPECT_EQ(e.b.c.ratio, c.ratio) << c.text;
        EXPECT_EQ(e.b.c.minWidth, c.minWidth) << c.text;
    }
    EXPECT_EQ(lastEvent(QStringLiteral("backdrop:aspect")).value(QStringLiteral("value")),
              QStringLiteral("square"));
    // The last text in the table left the ratio at 0, so one is set again before the canvas is
    // measured.
    e.b.setAspect(QStringLiteral("16:9"));
    const Rect canvas = e.b.fullCanvasRect();
    EXPECT_NEAR(canvas.width / canvas.height, 16.0 / 9.0, 1.0 / canvas.height);
}

TEST(BackdropCommands, ReverseFlipsColoursAndStops) {
    Editor e(solid(300, 200, Qt::white));
    Backdrop& b = e.b;
    b.reverse();
    EXPECT_EQ(b.c.colors, QStringLiteral("9AEBFF,56C3FF,2B91E2,144CA0,0D2162,091022"));
    // Each stop becomes 1 minus itself and the order is turned round: 0.15 goes last as 0.85. The
    // long first number is 1 - 0.8 in floating point, written out so that it reads back exactly.
    EXPECT_EQ(b.c.stops, QStringLiteral("0.19999999999999996,0.4,0.7,0.85"));
    EXPECT_EQ(b.c.isOn, 1); // the render switches it on
    b.c.stops = QStringLiteral("0.00,0.27,0.48,0.80,1.00");
    b.reverse();
    // Whole results keep one decimal, so 1.00 turns into 0.0 and 0.00 into 1.0, and the list still
    // runs upward.
    EXPECT_EQ(b.c.stops, QStringLiteral("0.0,0.19999999999999996,0.52,0.73,1.0"));
    // The space in front of "0.5" makes it unreadable, just like "x". Both count as 0, and 1 - 0
    // gives 1.0 twice.
    b.c.stops = QStringLiteral("x, 0.5");
    b.reverse();
    EXPECT_EQ(b.c.stops, QStringLiteral("1.0,1.0")); // neither is a number
}

TEST(BackdropCommands, RandomizeOnlyWhileOn) {
    Editor e(solid(300, 200, Qt::white));
    const qint64 seed = e.b.c.seed;
    const int events = countEvents(QStringLiteral("backdrop:randomize"));
    e.b.randomize(QStringLiteral("test"));
    EXPECT_EQ(e.b.c.seed, seed);
    EXPECT_EQ(countEvents(QStringLiteral("backdrop:randomize")), events);
    // An unchanged configuration is already a mesh, the mode whose picture depends on the seed.
    Backdrop::Config mesh;
    mesh.seed = 5;
    e.turnOn(mesh);
    const QImage before = e.b.picture();
    e.b.randomize(QStringLiteral("button"));
    EXPECT_NE(e.b.c.seed, 5);
    // A new seed must also reach the screen, which shows that randomize() renders and does not
    // merely store the number.
    EXPECT_NE(e.b.picture(), before); // a new mesh
    EXPECT_EQ(lastEvent(QStringLiteral("backdrop:randomize")).value(QStringLiteral("method")),
              QStringLiteral("button"));
}

TEST(BackdropCommands, BlurMeshLayerWorksAtAScaleOfTheCanvas) {
    // The sides correspond to the width divided by 4, 1 and 8: 2500 / 4 = 625, 900 / 1 and 3200 /
    // 8 = 400. Larger canvases are thus blurred in a smaller, square picture.
    const struct { int w, h, side; } cases[] = {{2500, 1800, 625}, {900, 600, 900}, {3200, 500, 400}};
    for (const auto& c : cases) {
        Editor e(solid(c.w - 100, c.h - 100, Qt::white));
        Backdrop::Config mesh;
        mesh.padding = 50;
        e.turnOn(mesh);
        ASSERT_EQ(e.b.fullCanvasRect().width, c.w);
        e.b.lbackdrop->setTransform(QTransform());
        e.b.blurMeshLayer();
        // Called on its own, the blur replaces the layer's picture, so the new size can be read
        // from it. compile() has to put the sharp picture back itself.
        EXPECT_EQ(e.b.picture().size(), QSize(c.side, c.side)) << c.w;
        e.b.layoutLayers();
    }
}

// The mesh is softened for each export from the sharp picture, which the canvas keeps: a
// second compile starts from the same picture as the first.
TEST(BackdropCommands, AnExportLeavesTheMeshPictureAsItWas) {
    // One size that is blurred at a quarter of the width and one at full width, so both ways
    // through the blur are exported.
    const struct { int w, h; } cases[] = {{2500, 1800}, {900, 600}};
    for (const auto& c : cases) {
        Editor e(solid(c.w - 100, c.h - 100, Qt::white));
        Backdrop::Config mesh;
        mesh.padding = 50;
        e.turnOn(mesh);
        const QImage sharp = e.b.picture();
        ASSERT_FALSE(sharp.isNull());
        const std::optional<QImage> first = e.compile();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(e.b.picture(), sharp) << c.w;
        for (int i = 0; i < 3; ++i) {
            const std::optional<QImage> again = e.compile();
            ASSERT_TRUE(again.has_value());
            // Every repeat is compared with the first export and not with the one before it, so
            // blur that builds up a little each time cannot slip through.
            EXPECT_TRUE(*again == *first) << c.w << ", export " << i + 2;
        }
    }
}

TEST(BackdropCommands, AutocropFramesTheContent) {
    QImage img = solid(400, 300, Qt::white);
    // The painter is a temporary and ends with this statement, so the image is finished before the
    // editor takes it.
    QPainter(&img).fillRect(QRect(100, 80, 120, 60), QColor(30, 30, 30));
    Editor e(img);
    CropTool::shared().hub.pixelCopy = [] {
        AppLogic& a = AppLogic::shared();
        // The source image is shared with other threads, so it is copied under its lock, and the
        // crop tool then works on the copy.
        std::scoped_lock lock(a.lockImageData);
        return std::optional<PixelCopy>(PixelCopy::fromImage(*a.imgSource, 1));
    };
    e.b.autocrop();
    CropTool::shared().hub.pixelCopy = nullptr;
    const Rect& crop = Framer::shared().crop;
    // The content is 120x60 and one pixel on each side is left around it, hence 122x62. The
    // tolerance allows for edges found slightly further in or out.
    EXPECT_NEAR(crop.width, 122, 2);
    EXPECT_NEAR(crop.height, 62, 2);
    // Autocrop also fixes an inset of 32, so the tight crop gets space around it on every side.
    EXPECT_EQ(e.b.c.inset, 32);
    for (double p : {e.b.padCT, e.b.padCB, e.b.padCL, e.b.padCR})
        EXPECT_GE(p, 32);
    // The crop tool measures the selection's contrast on a worker: let it finish with the image.
    spin(300);
}

namespace {

void pressKey(QWidget* view, int qtKey, const QString& text) {
    QKeyEvent down(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
    // sendEvent() delivers at once and does not take ownership, which is why events on the stack
    // are fine and the caller can check the result right away. The release follows so that the
    // view does not take the key as still held.
    QCoreApplication::sendEvent(view, &down);
    QKeyEvent up(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
    QCoreApplication::sendEvent(view, &up);
}

} // namespace

TEST(BackdropKeys, CanvasKeysSwitchOnShadeAndReseed) {
    Editor e(solid(300, 200, QColor(0, 0, 255)));
    QWidget* view = e.controller->shotView();
    // Stored without switching on: the key press has to do that and pick up this configuration
    // itself.
    Settings::shared().setBdrConfig(encode(plainConfig()));
    pressKey(view, Qt::Key_K, QStringLiteral("k"));
    ASSERT_EQ(e.b.c.isOn, 1);
    // Compares the seven characters of the prefix and leaves out the key's name, which follows it.
    EXPECT_EQ(lastEvent(QStringLiteral("backdrop:on")).value(QStringLiteral("method")).toString().left(7),
              QStringLiteral("hotkey:"));
    EXPECT_EQ(e.b.fullCanvasRect().width, 400);
    pressKey(view, Qt::Key_BracketRight, QStringLiteral("]"));
    // The plain configuration starts without a shadow, so one press brings it from 0 to a single
    // step.
    EXPECT_NEAR(e.b.c.shadowIntensity, 0.1, 1e-12);
    const qint64 seed = e.b.c.seed;
    pressKey(view, Qt::Key_Apostrophe, QStringLiteral("'"));
    EXPECT_NE(e.b.c.seed, seed);
}

TEST(BackdropKeys, WindowWithItsOwnBackgroundIsRefused) {
    Editor e(solid(300, 200, QColor(0, 0, 255)));
    // Marks the capture as a window that already shows a background of its own. The K key must
    // then be turned down with a notice and a denied event, and the backdrop must stay off.
    AppLogic::shared().metadata.insert(QStringLiteral("backdropApplied"), QStringLiteral("true"));
    pressKey(e.controller->shotView(), Qt::Key_K, QStringLiteral("k"));
    // The metadata belongs to the shared application object, so the mark is taken away before the
    // checks and cannot affect later tests.
    AppLogic::shared().metadata.remove(QStringLiteral("backdropApplied"));
    EXPECT_EQ(e.b.c.isOn, 0);
    EXPECT_EQ(noticeTitle(), QStringLiteral("Window already has backdrop"));
    EXPECT_EQ(lastEvent(QStringLiteral("backdrop:denied")).value(QStringLiteral("error")),
              QStringLiteral("Window with embedded background"));
}
