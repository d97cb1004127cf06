/*
 * Runs WindowList against the live X server and its window manager, with PictureWindow widgets as
 * the windows to find. Mapping, activation, restacking and closing take effect some time after
 * they are asked for, so the tests poll with waitFor before they compare. Windows are recognised
 * by their X window id, and the cases cover an entry's properties, its removal and the order of
 * the list.
 */
#include "capture/X11Fixtures.h"
#include "platform/WindowList.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace glimra;
using namespace glimra::test;

TEST(WindowList, ManagedWindowIsListedWithItsNameOwnerAndFrame) {
    WindowList list;
    ASSERT_TRUE(list.connected());
    // The ü makes the name check cover text outside ASCII.
    const QString title = QStringLiteral("Glimra list probe ü");
    PictureWindow w(QRect(300, 200, 320, 240), true, title);
    w.show();
    w.activateWindow();
    const quint32 id = quint32(w.winId());
    // Waits for the frame as well as the first place in the list. The bounds are optional, so they
    // are tested before use, and they may be larger than the widget because they include the
    // frame.
    ASSERT_TRUE(waitFor([&] {
        const auto all = list.windows();
        return !all.isEmpty() && all.first().number == id && all.first().bounds &&
               all.first().bounds->contains(w.geometry());
    }));
    const WindowInfo info = list.windows().first();
    EXPECT_EQ(info.name, title);
    EXPECT_FALSE(info.ownerName.isEmpty());
    EXPECT_EQ(info.layer, 0);
    EXPECT_TRUE(info.onScreen);
    EXPECT_EQ(info.alpha, 1.0);
    EXPECT_FALSE(info.desktop);
    // Polled on its own, since being in front does not mean the window is active yet.
    EXPECT_TRUE(waitFor([&] { return list.activeWindow() == id; }));
    const auto at = list.windowAt(w.geometry().center());
    ASSERT_TRUE(at);
    EXPECT_EQ(at->number, id);
    EXPECT_EQ(list.window(id)->name, title);
}

TEST(WindowList, ClosedWindowDisappears) {
    WindowList list;
    auto w = std::make_unique<PictureWindow>(QRect(100, 100, 200, 200), true,
                                             QStringLiteral("Glimra short-lived"));
    w->show();
    const quint32 id = quint32(w->winId());
    ASSERT_TRUE(waitFor([&] { return list.window(id).has_value(); }));
    w.reset();
    EXPECT_TRUE(waitFor([&] { return !list.window(id).has_value(); }));
    // A display that cannot be reached must still give a usable object, which answers with an
    // empty list and 0.
    WindowList nowhere(QStringLiteral(":4242"));
    EXPECT_FALSE(nowhere.connected());
    EXPECT_TRUE(nowhere.windows().isEmpty());
    EXPECT_EQ(nowhere.activeWindow(), 0u);
}

// Raised in turn by clicks, as a person raises them: the list's order is the screen's, whatever
// order the window manager keeps its own list in.
TEST(WindowList, WindowsComeFrontToBackAsTheyWereRaised) {
    WindowList list;
    std::vector<std::unique_ptr<PictureWindow>> windows;
    for (int i = 0; i < 3; ++i) {
        windows.push_back(std::make_unique<PictureWindow>(QRect(200 + 150 * i, 150 + 100 * i, 400, 300), true,
                                                          QStringLiteral("Glimra stacked %1").arg(i)));
        windows.back()->show();
        const quint32 id = quint32(windows.back()->winId());
        // Each window is listed before the next is made, which gives the starting order 2, 1, 0.
        ASSERT_TRUE(waitFor([&] { return list.window(id).has_value(); }));
    }
    spin(300);
    // The order of the three, front first, as the list gives it.
    auto listed = [&] {
        // Windows that are not among the three are passed over, so others on the screen do not
        // matter.
        std::vector<int> order;
        for (const WindowInfo& w : list.windows())
            for (int i = 0; i < 3; ++i)
                if (w.number == quint32(windows[size_t(i)]->winId())) order.push_back(i);
        return order;
    };
    std::vector<int> expected = {2, 1, 0};
    // From 2, 1, 0 the clicks give 0, 2, 1, then 1, 0, 2, then 0, 1, 2 and last 2, 0, 1.
    for (int raised : {0, 1, 0, 2}) {
        // A point of that window no other one covers.
        const QPoint own[] = {{20, 20}, {350, 30}, {380, 280}};
        // At the requested positions these are (220,170), (700,280) and (880,630). The second, for
        // instance, lies right of window 0, which ends at x 599, and above window 2, which starts
        // at y 350.
        const QPoint at = windows[size_t(raised)]->mapToGlobal(own[raised]);
        click(at);
        std::erase(expected, raised);
        expected.insert(expected.begin(), raised);
        EXPECT_TRUE(waitFor([&] { return listed() == expected; }, 5000))
            << "raised " << raised << ", listed " << ::testing::PrintToString(listed());
    }
}
