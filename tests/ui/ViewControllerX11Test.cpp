// The editor window as a user meets it: an image opened into the canvas, then Save and Copy
// from the main menu.
#include "ui/ViewController.h"

#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "canvas/ShotView.h"
#include "core/Settings.h"
#include "output/ImageSaver.h"
#include "platform/Xattr.h"
#include "ui/MainWindowController.h"

#include "support/TestUtil.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

QAction* menuAction(QMainWindow& window, const QString& title) {
    for (QAction* top : window.menuBar()->actions())
        for (QAction* action : top->menu()->actions())
            if (action->text() == title) return action;
    return nullptr;
}

QImage knownPicture() {
    QImage image(320, 200, QImage::Format_ARGB32);
    image.fill(QColor(20, 120, 220));
    QPainter p(&image);
    p.fillRect(0, 0, 160, 100, QColor(240, 200, 10));
    return image;
}

} // namespace

TEST(ViewController, OpenedImageShowsAndSaveAndCopyFromTheMenuWork) {
    MainWindowController window;
    auto* controller = new ViewController(window);
    AppLogic::shared().winMain = &window;
    window.resize(900, 700);

    const QString source = test::sandbox() + QStringLiteral("/picture.png");
    ASSERT_TRUE(knownPicture().save(source));
    ASSERT_TRUE(AppLogic::shared().openImage(source));
    AppLogic::shared().showMainWindow();
    ASSERT_TRUE(test::waitFor([&] { return window.isVisible() && controller->shotView()->width() > 400; }));
    test::spin(100);
    EXPECT_EQ(Framer::shared().crop.width, 320);
    EXPECT_EQ(Framer::shared().crop.height, 200);

    // The canvas shows the picture at one image pixel per pixel, centred, upright.
    const QImage shown = controller->shotView()->grab().toImage();
    const QPoint centre(shown.width() / 2, shown.height() / 2);
    EXPECT_EQ(QColor(shown.pixel(centre + QPoint(40, 40))), QColor(20, 120, 220));
    EXPECT_EQ(QColor(shown.pixel(centre - QPoint(40, 40))), QColor(240, 200, 10));

    // A screenshot opened from a file saves back through Save As; a capture goes to the folder.
    ASSERT_TRUE(AppLogic::shared().loadImage(knownPicture(), false));
    EXPECT_TRUE(AppLogic::shared().openedURL.isEmpty());
    const QString folder = test::sandbox() + QStringLiteral("/shots");
    QDir().mkpath(folder);
    Settings::shared().setDefaultFolderURL(folder);
    QAction* save = menuAction(window, QStringLiteral("Save"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    save->trigger();
    QStringList files;
    ASSERT_TRUE(test::waitFor([&] {
        files = QDir(folder).entryList(QDir::Files);
        return !files.isEmpty();
    }));
    const QString saved = folder + QLatin1Char('/') + files.first();
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("SCR-"))) << files.first().toStdString();
    EXPECT_TRUE(Xattr::get(saved, QString::fromLatin1(ImageSaver::markAttribute)).has_value());
    EXPECT_EQ(QImage(saved).convertToFormat(QImage::Format_ARGB32), knownPicture());

    QAction* copy = menuAction(window, QStringLiteral("Copy Image"));
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    ASSERT_TRUE(test::waitFor([] {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        return mime && mime->hasFormat(QStringLiteral("image/png"));
    }));
    const QImage copied =
        QImage::fromData(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")), "PNG");
    EXPECT_EQ(copied.convertToFormat(QImage::Format_ARGB32), knownPicture());
    AppLogic::shared().winMain = nullptr;
}
