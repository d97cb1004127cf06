/*
 * Exercises layers through two views of one state: the model values, which setters change at once,
 * and the presented values, which are computed for whatever time the caller passes in. Time comes
 * from a clock that the tests set by hand, so animation results are exact and nothing sleeps.
 * Transactions decide whether a setter also starts a glide and how long it runs, while explicit
 * animations are added under a name and leave the model untouched. The remaining tests cover
 * rejected non-finite values, the layer tree and its geometry.
 */
#include "platform/layers/Layer.h"
#include "platform/layers/LayerAnimation.h"
#include "platform/layers/ShapeLayer.h"

#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace glimra;

namespace {

// The layer clock is the test's to move.
struct FakeClock {
    // Counted in the same unit as the animation durations: adding 0.5 is half of a duration of
    // 1.0.
    double now = 100;
    FakeClock() {
        // The lambda holds this object's address, so the clock must stay where it was built for as
        // long as it is installed.
        Transaction::setClock([this] { return now; });
    }
    // The clock is shared by all transactions. Clearing it here keeps a later test from calling
    // into a destroyed object.
    ~FakeClock() { Transaction::setClock(nullptr); }
};

} // namespace

TEST(Layer, ChangesAreImmediateUnlessATransactionAnimates) {
    FakeClock clock;
    auto l = Layer::make();
    l->setOpacity(0.2);
    EXPECT_DOUBLE_EQ(l->presentedOpacity(clock.now), 0.2) << "outside a transaction nothing animates";
    {
        TransactionScope tx(1.0, true); // duration, but actions disabled
        l->setOpacity(0.4);
    }
    EXPECT_DOUBLE_EQ(l->presentedOpacity(clock.now), 0.4);
    {
        TransactionScope tx(1.0, false);
        // Linear progress lets the expected values below be worked out by hand.
        Transaction::setTimingFunction(TimingFunction::Linear);
        l->setOpacity(1.0);
    }
    EXPECT_DOUBLE_EQ(l->opacity(), 1.0) << "the model changes at once";
    // At the start time the glide still shows the old value. Half way it shows 0.4 + 0.5 * (1.0 -
    // 0.4) = 0.7.
    EXPECT_DOUBLE_EQ(l->presentedOpacity(clock.now), 0.4);
    clock.now += 0.5;
    EXPECT_NEAR(l->presentedOpacity(clock.now), 0.7, 1e-9);
    EXPECT_TRUE(l->isAnimating(clock.now));
    // 1.1 have now passed of a duration of 1.0, so the glide is over and the model value shows.
    clock.now += 0.6;
    EXPECT_DOUBLE_EQ(l->presentedOpacity(clock.now), 1.0);
    EXPECT_FALSE(l->isAnimating(clock.now));
}

TEST(Layer, ImplicitGlideStartsFromWhatIsOnScreen) {
    FakeClock clock;
    auto l = Layer::make();
    l->setPosition(QPointF(0, 0));
    Transaction::begin();
    Transaction::setAnimationDuration(1.0);
    Transaction::setTimingFunction(TimingFunction::Linear);
    l->setPosition(QPointF(100, 0));
    clock.now += 0.5; // half way: 50
    // The model already says 100, but the screen shows 50. The new glide has to run from 50 to 0,
    // or the layer would jump; after another half it stands at 25.
    l->setPosition(QPointF(0, 0));
    Transaction::commit();
    EXPECT_NEAR(l->presentedPosition(clock.now).x(), 50, 1e-9);
    clock.now += 0.5;
    EXPECT_NEAR(l->presentedPosition(clock.now).x(), 25, 1e-9);
}

// An inner transaction starts with the outer one's settings, and what it changes is dropped at its
// own commit. Each begin needs its commit, since the stack is shared and the depth must return to
// 0.
TEST(Layer, NestedTransactionsInheritAndRestore) {
    Transaction::begin();
    Transaction::setAnimationDuration(0.15);
    Transaction::setDisableActions(false);
    Transaction::begin();
    EXPECT_DOUBLE_EQ(Transaction::animationDuration(), 0.15);
    Transaction::setDisableActions(true);
    EXPECT_TRUE(Transaction::disableActions());
    Transaction::commit();
    EXPECT_FALSE(Transaction::disableActions());
    Transaction::commit();
    EXPECT_EQ(Transaction::depth(), 0);
    // With no transaction open, actions are disabled, which is why a bare setter takes effect
    // without a glide.
    EXPECT_TRUE(Transaction::disableActions());
}

TEST(Layer, ExplicitAnimationsOfPathTransformAndOpacity) {
    FakeClock clock;
    auto s = ShapeLayer::make();
    QPainterPath small, big;
    small.addRect(0, 0, 10, 10);
    big.addRect(0, 0, 30, 30);
    s->setPath(small);

    LayerAnimation grow;
    grow.key = AnimKey::Path;
    grow.from = small;
    grow.to = big;
    grow.duration = 2;
    s->addAnimation(grow, QStringLiteral("grow"));
    clock.now += 1;
    // Half of the 2 units have passed, so the width is half way from 10 to 30.
    EXPECT_NEAR(s->presentedPath(clock.now).boundingRect().width(), 20, 1e-9);
    EXPECT_EQ(s->path(), small) << "an explicit animation leaves the model alone";

    LayerAnimation turn;
    turn.key = AnimKey::Transform;
    turn.from = QTransform();
    turn.to = QTransform::fromScale(3, 3);
    turn.duration = 1;
    // The way back takes as long as the way out, so the whole run lasts 2. At 0.5 and at 1.5 the
    // scale is the same, 1 + 0.5 * (3 - 1) = 2.
    turn.autoreverses = true;
    s->addAnimation(turn, QStringLiteral("turn"));
    clock.now += 0.5;
    EXPECT_NEAR(s->presentedTransform(clock.now).m11(), 2, 1e-9);
    clock.now += 1.0; // half way back
    EXPECT_NEAR(s->presentedTransform(clock.now).m11(), 2, 1e-9);

    LayerAnimation fade;
    fade.key = AnimKey::Opacity;
    fade.from = 1.0;
    fade.to = 0.0;
    fade.duration = 1;
    s->addAnimation(fade, QStringLiteral("fade"));
    clock.now += 0.25;
    // No timing function was set, and a quarter of the time gives a quarter of the change: 1 -
    // 0.25 = 0.75.
    EXPECT_NEAR(s->presentedOpacity(clock.now), 0.75, 1e-9);
    // Removed before its end, the fade no longer counts, and the untouched model opacity of 1
    // shows again.
    s->removeAnimation(QStringLiteral("fade"));
    EXPECT_DOUBLE_EQ(s->presentedOpacity(clock.now), 1.0);
    clock.now += 10;
    EXPECT_FALSE(s->isAnimating(clock.now));
    // A finished animation does not hold its end value: the path returns to the small model path,
    // not the big one.
    EXPECT_EQ(s->presentedPath(clock.now), small);
}

TEST(Layer, NonFiniteValuesAreRefused) {
    int refused = 0;
    // The handler is shared by all layers and captures a local by reference, so it has to be reset
    // before this test returns.
    Layer::onInvalidValue() = [&](const QString&) { ++refused; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto l = ShapeLayer::make();
    l->setFrame(QRectF(1, 2, 3, 4));
    l->setFrame(QRectF(nan, 0, 10, 10));
    l->setPosition(QPointF(inf, 0));
    l->setOpacity(nan);
    l->setTransform(QTransform::fromScale(inf, 1));
    l->setCornerRadius(nan);
    QPainterPath bad;
    bad.moveTo(0, 0);
    bad.lineTo(1, 1);
    bad.setElementPositionAt(1, nan, 1); // Qt's own builders refuse NaN, this does not
    l->setPath(bad);
    l->setLineDashPattern({2, inf});
    // One report for each of the seven bad calls; the valid first frame adds none, and the bad
    // frame counts once although it covers both position and size.
    EXPECT_EQ(refused, 7);
    // The frame depends on the position too, so this also shows that the infinite position was
    // dropped.
    EXPECT_EQ(l->frame(), QRectF(1, 2, 3, 4));
    EXPECT_DOUBLE_EQ(l->opacity(), 1.0);
    EXPECT_TRUE(l->transform().isIdentity());
    EXPECT_TRUE(l->path().isEmpty());
    EXPECT_TRUE(l->lineDashPattern().empty());
    Layer::onInvalidValue() = nullptr;
}

TEST(Layer, TreeOwnershipAndChangeNotice) {
    auto root = Layer::make();
    int notices = 0;
    root->onNeedsDisplay = [&] { ++notices; };
    auto child = Layer::make();
    auto grandchild = Layer::make();
    child->addSublayer(grandchild);
    root->addSublayer(child);
    // Read only after the tree is built, so that notices from adding layers are not mistaken for
    // the one from the colour change.
    const int afterAdd = notices;
    const quint64 before = root->treeVersion();
    grandchild->setBackgroundColor(Qt::red);
    EXPECT_GT(notices, afterAdd) << "a change deep down reaches the root";
    EXPECT_NE(root->treeVersion(), before);

    auto other = Layer::make();
    other->addSublayer(child); // moving a layer takes it out of its old superlayer
    EXPECT_TRUE(root->sublayers().empty());
    EXPECT_EQ(child->superlayer(), other.get());
    // At this point child sits below other, so adding other to child would close a loop.
    child->addSublayer(other); // a cycle is refused
    EXPECT_EQ(other->superlayer(), nullptr);
    child->removeFromSuperlayer();
    EXPECT_EQ(child->superlayer(), nullptr);
    // Only the link to the superlayer is cut; the removed layer keeps its own subtree.
    EXPECT_EQ(grandchild->superlayer(), child.get());
}

TEST(Layer, FrameFollowsAnchorPoint) {
    auto l = Layer::make();
    l->setFrame(QRectF(10, 20, 40, 60));
    // The default anchor is the middle, so the position is (10 + 40 / 2, 20 + 60 / 2).
    EXPECT_EQ(l->position(), QPointF(30, 50));
    EXPECT_EQ(l->bounds(), QRectF(0, 0, 40, 60));
    l->setAnchorPoint(QPointF(0, 0));
    // Moving the anchor keeps position and bounds, so it is the frame that shifts: its corner now
    // lies on the position.
    EXPECT_EQ(l->frame(), QRectF(30, 50, 40, 60));
}

TEST(Layer, ConvertsPointsBetweenLayers) {
    auto root = Layer::make();
    root->setAnchorPoint(QPointF(0, 0));
    root->setFrame(QRectF(0, 0, 800, 600));
    auto canvas = Layer::make();
    canvas->setAnchorPoint(QPointF(0, 0));
    // Qt applies the left factor first: (10, 10) is scaled to (20, 20), then moved to (120, 70).
    canvas->setTransform(QTransform::fromScale(2, 2) * QTransform::fromTranslate(100, 50));
    root->addSublayer(canvas);
    auto object = Layer::make();
    object->setFrame(QRectF(10, 10, 20, 20));
    canvas->addSublayer(object);
    // The object's corner (0, 0) is canvas (10, 10), which the canvas maps to (120, 70).
    EXPECT_EQ(object->convertPoint(QPointF(0, 0), root.get()), QPointF(120, 70));
    EXPECT_EQ(root->convertPoint(QPointF(120, 70), object.get()), QPointF(0, 0));
    // With a null target the result is in the coordinates at the top of the tree. The root lies at
    // the origin, so the corner matches the one above, and the size doubles.
    EXPECT_EQ(object->convertRect(QRectF(0, 0, 20, 20), nullptr), QRectF(120, 70, 40, 40));
}
