#include "capture/X11Fixtures.h"
#include "platform/WindowList.h"

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

TEST(WindowList, ManagedWindowIsListedWithItsNameOwnerAndFrame) {
    WindowList list;
    ASSERT_TRUE(list.connected());
    const QString title = QStringLiteral("Glimra list probe ü");
    PictureWindow w(QRect(300, 200, 320, 240), true, title);
    w.show();
    w.activateWindow();
    const quint32 id = quint32(w.winId());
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
    WindowList nowhere(QStringLiteral(":4242"));
    EXPECT_FALSE(nowhere.connected());
    EXPECT_TRUE(nowhere.windows().isEmpty());
    EXPECT_EQ(nowhere.activeWindow(), 0u);
}
