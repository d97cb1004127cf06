// The editor window under a real window manager.
#include "ui/MainWindowController.h"

#include "app/AppLogic.h"
#include "core/Telemetry.h"
#include "ui/ViewController.h"

#include "support/TestUtil.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace glimra;

TEST(MainWindowControllerX11, TheCloseButtonHidesTheEditorAndSaysSo) {
    MainWindowController window;
    auto* content = new ViewController(window);
    (void)content;
    AppLogic::shared().winMain = &window;
    window.onCloseRequest = [] { AppLogic::shared().hideMainWindow(); };
    QImage image(300, 200, QImage::Format_ARGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(AppLogic::shared().loadImage(image, false));
    AppLogic::shared().showMainWindow();
    ASSERT_TRUE(test::waitFor([&] { return window.isVisible() && window.isActiveWindow(); }));
    test::spin(200);
    // The window manager's close (Alt+F4 in its default keys) asks the window to close.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"),
                                                  QString::number(window.winId()), QStringLiteral("alt+F4")});
    ASSERT_TRUE(test::waitFor([&] { return !window.isVisible(); }));
    EXPECT_EQ(test::lastEvent(QStringLiteral("hide")).value(QStringLiteral("method")),
              QStringLiteral("close"));
    // Hidden, not closed: the editor comes back as it was.
    AppLogic::shared().showMainWindow();
    EXPECT_TRUE(test::waitFor([&] { return window.isVisible(); }));
    AppLogic::shared().winMain = nullptr;
}
