#include "ui/Animator.h"

#include "support/TestUtil.h"

#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::spin;
using glimra::test::waitFor;

namespace {

// A clock the test moves by hand; the animator's throttle reads it.
struct Clock {
    double now = 1000;
    Clock() {
        Animator::lastShowTime = 0;
        Animator::clock = [this] { return now; };
    }
    ~Clock() {
        Animator::clock = [] { return 0.0; };
    }
};

struct Views {
    QWidget window;
    QWidget* a;
    QWidget* b;
    Views() : a(new QWidget(&window)), b(new QWidget(&window)) {
        window.resize(200, 100);
        window.show();
        a->hide();
        b->hide();
    }
};

} // namespace

TEST(Animator, AHiddenViewFadesInAndCloseShowsAreNotAnimated) {
    Clock clock;
    Views v;
    Animator::animatedShow(v.a, false, 0);
    EXPECT_FALSE(v.a->isHidden());
    EXPECT_EQ(Animator::state(v.a), QStringLiteral("showing"));
    EXPECT_EQ(Animator::opacity(v.a), 0.0); // the fade starts from nothing
    EXPECT_TRUE(waitFor([&] { return Animator::opacity(v.a) == 1.0; }, 2000));

    // Another view 0.5 s later: the throttle is shared, so it appears without a fade.
    clock.now += 0.5;
    Animator::animatedShow(v.b, false, 0);
    EXPECT_FALSE(v.b->isHidden());
    spin(20);
    EXPECT_EQ(Animator::opacity(v.b), 1.0);

    // Showing a view that is visible and not hiding only makes it opaque.
    Animator::setOpacity(v.b, 0.3);
    Animator::animatedShow(v.b, false, 0);
    EXPECT_EQ(Animator::opacity(v.b), 1.0);
}

TEST(Animator, AHideWinsOverAPendingDelayedShow) {
    Clock clock;
    Views v;
    Animator::animatedShow(v.a, false, 0.1);
    EXPECT_TRUE(v.a->isHidden());
    Animator::animatedHide(v.a, 0);
    spin(300);
    EXPECT_TRUE(v.a->isHidden());
    EXPECT_EQ(Animator::state(v.a), QStringLiteral("hiding"));

    // A plain delayed show yields to a hide asked for after it.
    Animator::showAfter(v.b, 0.1);
    Animator::hideNow(v.b);
    spin(300);
    EXPECT_TRUE(v.b->isHidden());
    Animator::showAfter(v.b, 0.05);
    EXPECT_TRUE(waitFor([&] { return !v.b->isHidden(); }, 2000));
    EXPECT_EQ(Animator::state(v.b), QStringLiteral("shown"));
}

TEST(Animator, AShowTakesOverARunningHideAndAFinishedHideIsOpaque) {
    Clock clock;
    Views v;
    Animator::markShown(v.a);
    Animator::animatedHide(v.a, 0);
    EXPECT_EQ(Animator::state(v.a), QStringLiteral("hiding"));
    clock.now += 5;
    Animator::animatedShow(v.a, false, 0);
    spin(300);
    EXPECT_FALSE(v.a->isHidden());
    EXPECT_EQ(Animator::state(v.a), QStringLiteral("showing"));
    EXPECT_EQ(Animator::opacity(v.a), 1.0);

    Animator::animatedHide(v.a, 0);
    ASSERT_TRUE(waitFor([&] { return v.a->isHidden(); }, 2000));
    spin(100); // no fade frame may land after the hide
    EXPECT_EQ(Animator::state(v.a), QStringLiteral("hidden"));
    EXPECT_EQ(Animator::opacity(v.a), 1.0);
    // Hiding a hidden view only records the request.
    Animator::animatedHide(v.a, 0);
    EXPECT_EQ(Animator::state(v.a), QStringLiteral("hiding"));
    EXPECT_TRUE(v.a->isHidden());
}
