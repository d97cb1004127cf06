// Save and copy of a real screenshot of the X screen, read back from the file and by another
// process from the clipboard.
#include "output/OutputRoad.h"
#include "output/TestHub.h"

#include "core/Settings.h"
#include "platform/Xattr.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// The window covers 100 to 399 across and 100 to 299 down on the screen. The cut starts at (50,
// 50), so in the returned picture it begins at (50, 50), and the pixel (100, 100) tested later
// lies inside it.
QImage grabScreen() {
    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(100, 100, 300, 200);
    window.setStyleSheet(QStringLiteral("background: rgb(10, 200, 90);"));
    window.show();
    test::waitFor([&] { return window.isVisible(); });
    // isVisible turns true before the window's pixels are necessarily on the screen, so the grab
    // waits a little longer.
    test::spin(300);
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    return shot.copy(50, 50, 500, 400);
}

QByteArray xclipPng() {
    QProcess p;
    p.start(QStringLiteral("xclip"),
            {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
             QStringLiteral("image/png"), QStringLiteral("-o")});
    // This process owns the clipboard and has to answer xclip's request from its event loop. A
    // blocking wait for the process would leave xclip without data.
    test::waitFor([&] { return p.state() == QProcess::NotRunning; }, 10000);
    return p.readAllStandardOutput();
}

} // namespace

TEST(OutputRoadX11, SaveAndCopyARealScreenshot) {
    test::TestHub hub;
    hub.screenshot = grabScreen();
    ASSERT_EQ(hub.screenshot.pixel(100, 100), qRgb(10, 200, 90)); // the window is in the picture
    QImage expected = hub.screenshot;
    expected.convertTo(QImage::Format_RGB32);
    // The same square the hub paints. The temporary painter ends with the statement, and painting
    // detaches expected, so hub.screenshot stays without the annotation.
    QPainter(&expected).fillRect(20, 20, 10, 10, QColor(255, 0, 0));

    OutputRoad road(hub);
    std::optional<ImageSaver::Result> saved;
    road.saveFinished = [&](const ImageSaver::Result& r) { saved = r; };
    const QString folder = test::sandbox() + QStringLiteral("/Screenshots");
    QDir().mkpath(folder);
    Settings::shared().setDefaultFolderURL(folder);
    road.saveImage(false, false);
    ASSERT_TRUE(test::waitFor([&] { return saved.has_value(); }, 10000));
    ASSERT_TRUE(saved->path);
    // PNG is lossless, so the pictures must match pixel for pixel once they share a format.
    EXPECT_EQ(QImage(*saved->path).convertToFormat(QImage::Format_RGB32), expected);
    EXPECT_EQ(Xattr::get(*saved->path, QString::fromLatin1(ImageSaver::markAttribute)),
              ImageSaver::screenCaptureMark());

    std::optional<bool> copied;
    road.copyFinished = [&](bool ok) { copied = ok; };
    road.copyImage(false, true);
    ASSERT_TRUE(test::waitFor([&] { return copied.has_value(); }));
    ASSERT_TRUE(*copied);
    QImage back;
    ASSERT_TRUE(back.loadFromData(xclipPng(), "PNG"));
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), expected);
}
