// The editor window under a real window manager.
#include "ui/MainWindowController.h"

#include "app/AppLogic.h"
#include "core/Telemetry.h"
#include "platform/CompositorWatch.h"
#include "ui/ViewController.h"

#include "support/Clipping.h"
#include "support/TestUtil.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QWindow>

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

// Before there is an image the size box has only its caption, and shows it in its middle; with an
// image the size sits above it. With and without a compositor.
TEST(MainWindowControllerX11, TheSizeBoxCentresItsCaptionWhileEmpty) {
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "compositor" : "no compositor");
        QProcess compositor;
        if (composited) {
            compositor.start(QStringLiteral("xcompmgr"), {});
            ASSERT_TRUE(compositor.waitForStarted());
            ASSERT_TRUE(test::waitFor([&] { return CompositorWatch::shared().active(); }, 5000));
        }
        {
            MainWindowController window;
            new ViewController(window);
            AppLogic::shared().winMain = &window;
            window.resize(1000, 700);
            window.show();
            ASSERT_TRUE(
                test::waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
            test::spin(300);
            QFrame* box = window.boxSize;
            ASSERT_TRUE(box && box->isVisible());
            // Inside the frame's edge, so only the texts count as ink.
            QRect area(box->mapToGlobal(QPoint(0, 0)), box->size());
            auto bands = test::inkBands(area.adjusted(3, 2, -3, -2), 120);
            ASSERT_EQ(bands.size(), 1) << "the caption alone";
            const int middle = (bands[0].first + bands[0].second) / 2;
            EXPECT_NEAR(middle, area.center().y(), 3)
                << "caption rows " << bands[0].first << "-" << bands[0].second << " in " << area.top() << "-"
                << area.bottom();

            QImage image(300, 200, QImage::Format_ARGB32);
            image.fill(Qt::white);
            ASSERT_TRUE(AppLogic::shared().loadImage(image, false));
            ASSERT_TRUE(test::waitFor([&] { return !window.labelSize->text().isEmpty(); }));
            test::spin(300);
            area = QRect(box->mapToGlobal(QPoint(0, 0)), box->size()); // the editor has laid out anew
            bands = test::inkBands(area.adjusted(3, 2, -3, -2), 120);
            ASSERT_EQ(bands.size(), 2) << "the size and its caption; rows " << bands[0].first << "-"
                                       << bands.last().second << " in " << area.top() << "-" << area.bottom();
            EXPECT_LT(bands[0].second, bands[1].first);
            AppLogic::shared().winMain = nullptr;
        }
        if (composited) {
            compositor.terminate();
            compositor.waitForFinished();
            EXPECT_TRUE(test::waitFor([&] { return !CompositorWatch::shared().active(); }, 5000));
        }
    }
}
