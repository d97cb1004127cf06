// The tray icon on the window manager's tray, and its minimal menu.
#include "app/StatusMenu.h"
#include "core/Telemetry.h"
#include "platform/Autostart.h"

#include "support/TestUtil.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::waitFor;

namespace {

QAction* item(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

} // namespace

TEST(StatusMenu, TrayIconWithAMenuThatQuits) {
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 3000));
    StatusMenu& status = StatusMenu::shared();
    status.buildStatusMenu();
    ASSERT_TRUE(status.statusBarIcon);
    EXPECT_TRUE(status.statusBarIcon->isVisible());
    EXPECT_EQ(status.statusBarIcon->contextMenu(), status.menu.get());
    EXPECT_TRUE(waitFor([&] { return status.statusBarIcon->geometry().width() > 0; }, 3000));

    // Launch at startup writes and removes the autostart entry.
    ASSERT_TRUE(status.itemAutostart);
    EXPECT_FALSE(status.itemAutostart->isChecked());
    status.itemAutostart->trigger();
    EXPECT_TRUE(Autostart::isEnabled());
    EXPECT_TRUE(status.itemAutostart->isChecked());
    status.itemAutostart->trigger();
    EXPECT_FALSE(Autostart::isEnabled());

    QAction* quit = item(status.menu.get(), QStringLiteral("Quit"));
    ASSERT_NE(quit, nullptr);
    bool quitting = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitting = true; });
    QTimer::singleShot(50, quit, &QAction::trigger);
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(quitting);
}
