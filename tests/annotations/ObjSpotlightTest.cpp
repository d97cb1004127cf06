/*
 * Exercises a spotlight annotation, which dims the canvas outside its shape by means of a curtain
 * layer shared by the whole canvas. Constructing one reads the remembered shape and opacity from
 * the user defaults and sets the curtain from them. Digit keys and double clicks write those
 * defaults back, while restore() touches neither them nor the curtain. The tests therefore watch
 * three places: the object, the curtain's fill colour and the defaults store. The rendered test
 * ends by checking that removing the last spotlight clears the dimming.
 */
#include "annotations/ObjSpotlight.h"
#include "annotations/CanvasFixture.h"

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

namespace {
KeyEvt keyOf(int code, KeyModifiers m = {}, const QString& chars = {}) {
    return KeyEvt{code, m, chars};
}
// These strings must match the keys the class uses, since the tests read and write the store
// directly.
const QString shapeKey = QStringLiteral("Glimra.ObjSpotlight: shape");
const QString transparencyKey = QStringLiteral("Glimra.ObjSpotlight: transparency");
} // namespace

TEST(ObjSpotlight, ClassDefaults) {
    Canvas c;
    // An unknown shape falls back to "rect". Text that is not a number falls back to 0.214, and so
    // does "inf", which parses as a number but is not finite.
    const struct {
        std::optional<QString> shape, transparency;
        QString expectShape;
        double alpha;
    } cases[] = {
        {std::nullopt, std::nullopt, QStringLiteral("rect"), 0.214},
        {QStringLiteral("oval"), QStringLiteral("0.5"), QStringLiteral("oval"), 0.5},
        {QStringLiteral("star"), QStringLiteral("dark"), QStringLiteral("rect"), 0.214},
        {std::nullopt, QStringLiteral("inf"), QStringLiteral("rect"), 0.214},
    };
    for (const auto& k : cases) {
        auto& ud = UserDefaults::standard();
        // The store outlives the loop body, so values left by the previous case would otherwise
        // reach the cases that expect nothing to be set.
        ud.remove(shapeKey);
        ud.remove(transparencyKey);
        if (k.shape) ud.setString(shapeKey, *k.shape);
        if (k.transparency) ud.setString(transparencyKey, *k.transparency);
        ObjSpotlight o(&c.oh, nullptr, nullptr);
        EXPECT_EQ(o.shape, k.expectShape);
        EXPECT_TRUE(o.wantsSpotlight);
        // Width index 0 means no outline at all, which lets a spotlight have size 0.
        EXPECT_EQ(o.widths[0], 0);
        // Colour channels are stored with limited precision, so the alpha is compared with a
        // tolerance.
        EXPECT_NEAR(c.oh.lcurtain->fillColor().alphaF(), k.alpha, 1e-3);
    }
}

TEST(ObjSpotlight, SizeZeroShowsAnOutlineOnlyWhenHovered) {
    Canvas c(2);
    ObjSpotlight o(&c.oh, nullptr, nullptr);
    o.size = 0;
    o.rect = Rect(0, 0, 100, 100);
    o.state = QStringLiteral("unselected");
    o.draw();
    EXPECT_EQ(o.shapeLayer()->lineWidth(), 0);
    o.state = QStringLiteral("highlighted");
    o.draw();
    // Hovering gives an outline of 4 device pixels even though the size is 0, because otherwise
    // nothing would mark the shape as hovered.
    EXPECT_EQ(o.shapeLayer()->lineWidth(), 4);
    EXPECT_EQ(o.shapeLayer()->strokeColor(), QColor::fromRgbF(0, 0.495f, 0.85f, 1));
}

TEST(ObjSpotlight, KeysKeepTheFillOffAndDigitsSetTheCurtain) {
    Canvas c;
    ObjSpotlight o(&c.oh, nullptr, nullptr);
    // Puts both flags in the state a spotlight must not have; the next key press, whatever the
    // key, has to put them right.
    o.showBorder = false;
    o.showBackground = true;
    o.keyDown(keyOf(0)); // a key that does nothing else
    EXPECT_TRUE(o.showBorder);
    EXPECT_FALSE(o.showBackground);
    // For a spotlight the digit sets the curtain and not a fill, and it is not read as tenths: 7
    // gives 0.5. The value is also stored as text for later spotlights.
    o.keyDown(keyOf(26, {}, QStringLiteral("7")));
    EXPECT_NEAR(c.oh.lcurtain->fillColor().alphaF(), 0.5, 1e-3);
    EXPECT_EQ(UserDefaults::standard().string(transparencyKey), QStringLiteral("0.5"));
    EXPECT_FALSE(o.showBackground);
    // Unlike on a rectangle, 0 does not mean opaque here. After it and the Command-digit, both the
    // curtain and the stored value are still 0.5.
    o.keyDown(keyOf(29, {}, QStringLiteral("0")));
    o.keyDown(keyOf(20, KeyModifier::Command, QStringLiteral("3")));
    EXPECT_NEAR(c.oh.lcurtain->fillColor().alphaF(), 0.5, 1e-3);
    EXPECT_EQ(UserDefaults::standard().string(transparencyKey), QStringLiteral("0.5"));
}

TEST(ObjSpotlight, DoubleClickSwitchesTheShapeAndRemembersIt) {
    Canvas c;
    ObjSpotlight o(&c.oh, nullptr, nullptr);
    ASSERT_EQ(o.shape, "rect");
    o.dblClick({}, {}, 0);
    EXPECT_EQ(o.shape, "oval");
    EXPECT_EQ(UserDefaults::standard().string(shapeKey), QStringLiteral("oval"));
    o.dblClick({}, {}, 0);
    EXPECT_EQ(o.shape, "rect");
    EXPECT_EQ(UserDefaults::standard().string(shapeKey), QStringLiteral("rect"));
    // The comparison is case-sensitive: "Rect" does not count as "rect", so the shape turns into
    // the oval.
    o.setProperty(QStringLiteral("shape"), QStringLiteral("Rect"));
    EXPECT_EQ(*o.getProperty(QStringLiteral("shape")), "oval");
}

TEST(ObjSpotlight, RealDoubleClickOnTheCanvasSwitchesTheShape) {
    Canvas c;
    c.oh.createOnClick = QStringLiteral("ObjSpotlight");
    c.dragFromTo(100, 100, 200, 200);
    c.oh.createOnClick.clear();
    ASSERT_EQ(c.oh.objects.size(), 1u);
    auto* o = dynamic_cast<ObjSpotlight*>(c.oh.objects.back().get());
    ASSERT_NE(o, nullptr);
    EditorLayers::shared().flushPendingRedraw();
    // On the outline's top edge, clear of the handles.
    c.press(130, 200);
    // Qt reports a double click as press, release, double click, release, and the calls here
    // follow that order.
    c.release(130, 200);
    c.send(QEvent::MouseButtonDblClick, 130, 200, Qt::LeftButton);
    c.release(130, 200);
    EXPECT_EQ(o->shape, "oval");
    // The clicks land on the outline, where a drag would move the shape, so the unchanged rect
    // shows that they were not taken as a move.
    EXPECT_EQ(o->rect, Rect(100, 100, 100, 100));
}

TEST(ObjSpotlight, RestoreLeavesTheCurtainAndDefaultsAlone) {
    Canvas c;
    ObjSpotlight o(&c.oh, nullptr, nullptr);
    o.rect = Rect(5, 6, 70, 80);
    o.shape = QStringLiteral("oval");
    const QString text = o.dump();
    c.oh.lcurtain->setFillColor(QColor::fromRgbF(0, 0, 0, 0.3f));
    ObjSpotlight back(&c.oh, nullptr, nullptr);
    // Has to be set again, because constructing the second spotlight has just reset the shared
    // curtain from the defaults.
    c.oh.lcurtain->setFillColor(QColor::fromRgbF(0, 0, 0, 0.3f));
    ASSERT_TRUE(back.restore(text));
    EXPECT_EQ(back.dump(), text);
    EXPECT_EQ(back.shape, "oval");
    // The restored oval must not become the remembered shape, so the store still has no entry.
    EXPECT_FALSE(UserDefaults::standard().string(shapeKey));
    EXPECT_NEAR(c.oh.lcurtain->fillColor().alphaF(), 0.3, 1e-3);
}

TEST(ObjSpotlight, CurtainDimsTheCanvasOutsideTheSpotlight) {
    Canvas c;
    c.oh.createOnClick = QStringLiteral("ObjSpotlight");
    c.dragFromTo(100, 100, 200, 200);
    c.oh.createOnClick.clear();
    ASSERT_EQ(c.oh.objects.size(), 1u);
    c.oh.deactivate();
    // Forces a redraw of the curtain before the grab; the same is done again after the removal
    // below.
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
    const QImage shot = c.view.grab().toImage();
    // Image (x, y) is widget (x, 300 - y) at zoom 1.
    const QColor outside = shot.pixelColor(QPoint(50, 300 - 50));
    const QColor inside = shot.pixelColor(QPoint(150, 300 - 150));
    EXPECT_EQ(inside, QColor(Qt::white));
    // White under black at 0.214: about 255 * 0.786.
    EXPECT_NEAR(outside.red(), 200, 3);
    // Equal channels show that the curtain darkens evenly, without a tint.
    EXPECT_EQ(outside.red(), outside.blue());

    // Removing the last spotlight lifts the curtain.
    c.oh.removeAll();
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
    EXPECT_EQ(c.view.grab().toImage().pixelColor(QPoint(50, 300 - 50)), QColor(Qt::white));
}
