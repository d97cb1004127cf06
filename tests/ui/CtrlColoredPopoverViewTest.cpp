// The coloured popover view: the dark ground it lays under the whole window it is shown in.
#include "ui/CtrlColoredPopoverView.h"

#include "ui/PopoverBackgroundView.h"

#include "support/TestUtil.h"

#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// A popover window: a margin of frame around its content view, which paints a light body.
struct Popover {
    QWidget frame;
    CtrlColoredPopoverView* view;
    explicit Popover(int margin = 6) {
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(margin, margin, margin, margin);
        view = new CtrlColoredPopoverView(&frame);
        QPalette light = view->palette();
        light.setColor(QPalette::Window, QColor(250, 250, 250));
        view->setPalette(light);
        view->setAutoFillBackground(true);
        layout->addWidget(view);
        frame.resize(200, 120);
    }
};

int grounds(const QWidget& frame) {
    return int(frame.findChildren<PopoverBackgroundView*>(Qt::FindDirectChildrenOnly).size());
}

} // namespace

TEST(CtrlColoredPopoverView, ShownInAWindowItLaysTheDarkGroundUnderItsWholeFrame) {
    Popover p;
    EXPECT_EQ(p.view->backgroundView, nullptr) << "nothing before it is in a window on screen";
    p.frame.show();
    ASSERT_TRUE(test::waitFor([&] { return p.frame.isVisible(); }));
    ASSERT_NE(p.view->backgroundView, nullptr);
    EXPECT_EQ(p.view->backgroundView->parentWidget(), &p.frame);
    // Below everything else of the window, so the content paints over it.
    EXPECT_EQ(p.frame.children().first(), p.view->backgroundView.data());
    EXPECT_EQ(p.view->backgroundView->geometry(), p.frame.rect());

    // The frame around the content is the dark colour, opaque; the content keeps its own body.
    const QColor dark = QColor::fromRgbF(0.16f, 0.16f, 0.17f);
    const QImage shown = p.frame.grab().toImage();
    for (const QPoint at : {QPoint(1, 1), QPoint(100, 2), QPoint(2, 60), QPoint(197, 117)})
        EXPECT_EQ(shown.pixelColor(at).name(), dark.name()) << at.x() << "," << at.y();
    EXPECT_EQ(shown.pixelColor(100, 60), QColor(250, 250, 250));

    // It follows the window's size.
    p.frame.resize(320, 260);
    ASSERT_TRUE(test::waitFor([&] { return p.view->backgroundView->geometry() == p.frame.rect(); }));
    EXPECT_EQ(p.frame.grab().toImage().pixelColor(317, 257).name(), dark.name());
}

TEST(CtrlColoredPopoverView, AnotherArrivalAddsNoSecondGround) {
    Popover p;
    p.frame.show();
    ASSERT_TRUE(test::waitFor([&] { return p.frame.isVisible(); }));
    p.frame.hide();
    p.frame.show();
    p.view->hide();
    p.view->show();
    EXPECT_EQ(grounds(p.frame), 1);

    // Moved into another window it keeps the ground it has: one per view.
    QWidget other;
    other.resize(150, 100);
    p.view->setParent(&other);
    p.view->show();
    other.show();
    ASSERT_TRUE(test::waitFor([&] { return other.isVisible(); }));
    EXPECT_EQ(grounds(other), 0);
    EXPECT_EQ(grounds(p.frame), 1);
    p.view->setParent(nullptr);
    delete p.view;
}

TEST(CtrlColoredPopoverView, AViewThatIsItsOwnWindowHasNoFrameToColour) {
    CtrlColoredPopoverView alone;
    alone.resize(100, 80);
    alone.show();
    ASSERT_TRUE(test::waitFor([&] { return alone.isVisible(); }));
    EXPECT_EQ(alone.backgroundView, nullptr);
    EXPECT_TRUE(alone.findChildren<PopoverBackgroundView*>().isEmpty());
}
