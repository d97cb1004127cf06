// Dragging the screenshot out of the editor with the real X server's drag and drop: the
// pointer is driven by xdotool, the drop lands in a window of another process.
#include "ui/FileDraggOut.h"

#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "canvas/ShotView.h"
#include "core/Telemetry.h"
#include "output/Exporter.h"
#include "ui/CtrlDragOut.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include "support/TestUtil.h"

#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Drags the editor's picture out with real pointer movement on an X server and checks what the
// receiving window gets. A test builds an Editor, loads this blue 320x200 picture with its yellow
// top-left quarter, then lets dragWithPointer run xdotool as a child process while waitFor keeps
// the event loop going. The outcome is read from the drop target's output, the dropped file and
// the telemetry log. The remaining tests call the drag's entry point or send mouse events
// directly, for the cases in which no drag may start.
QImage picture() {
    QImage image(320, 200, QImage::Format_ARGB32);
    image.fill(QColor(20, 120, 220));
    QPainter p(&image);
    p.fillRect(0, 0, 160, 100, QColor(240, 200, 10));
    return image;
}

// The shared AppLogic points at a window that lives inside this object, so the destructor must
// clear the pointer before the window goes. The window spans x 40 to 940, clear of the drop area
// that begins at x 1100.
struct Editor {
    MainWindowController window;
    ViewController* content;
    Editor() {
        content = new ViewController(window);
        AppLogic::shared().winMain = &window;
        window.setGeometry(40, 60, 900, 600);
        window.show();
    }
    ~Editor() {
        ObjectHandlers::shared().removeAll();
        AppLogic::shared().winMain = nullptr;
    }
};

// Presses on `from`, drags in steps to `to` and releases there, without blocking this
// process's event loop (the drag runs inside it).
void dragWithPointer(QProcess& xdotool, QPoint from, QPoint to) {
    // All the steps form one xdotool command line, so the pauses between them happen in the child
    // process and not in this one.
    QStringList args{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                     QStringLiteral("sleep"),     QStringLiteral("0.3"),     QStringLiteral("mousedown"),
                     QStringLiteral("1")};
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing makes the last step land exactly on `to`. From (100, 80) to
        // (1300, 450), step 6 of 12 adds (600, 185) and gives (700, 265).
        const QPoint p = from + (to - from) * i / steps;
        args << QStringLiteral("sleep") << QStringLiteral("0.08") << QStringLiteral("mousemove")
             << QString::number(p.x()) << QString::number(p.y());
    }
    // The small extra move gives the window under the pointer one more motion event, and the
    // pauses leave it time to answer before the button is released.
    args << QStringLiteral("sleep") << QStringLiteral("0.4") << QStringLiteral("mousemove")
         << QString::number(to.x() + 3) << QString::number(to.y() + 3) << QStringLiteral("sleep")
         << QStringLiteral("0.4") << QStringLiteral("mouseup") << QStringLiteral("1");
    // start() returns without waiting for the script, so the caller must keep the QProcess alive
    // until the drag is over: its destructor kills a running process.
    xdotool.start(QStringLiteral("xdotool"), args);
}

QPoint centreOf(QWidget* w) {
    return w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2));
}

} // namespace

TEST(FileDraggOut, TheHandleDropsTheCompiledImageAsAFileInAnotherApplication) {
    Editor e;
    ASSERT_TRUE(AppLogic::shared().loadImage(picture(), false));
    e.window.setGeometry(40, 60, 900, 600);
    ASSERT_TRUE(test::waitFor([&] { return e.window.isVisible() && e.window.btnDragOut->isVisible(); }));
    test::spin(300);

    // The receiver is a separate program, so the data has to travel through the X server and not
    // within this process.
    QProcess target;
    target.start(
        QStringLiteral(GLIMRA_BINARY_DIR "/tests/glimra-test-drop-target"),
        {QStringLiteral("1100"), QStringLiteral("300"), QStringLiteral("400"), QStringLiteral("300")});
    QString out;
    // Each read empties the process's buffer, so the text is gathered in `out`, which the later
    // checks search as a whole. The drag must not begin before the target has reported that it is
    // ready.
    ASSERT_TRUE(test::waitFor([&] {
        out += QString::fromLocal8Bit(target.readAllStandardOutput());
        return out.contains(QLatin1String("ready"));
    }));

    QProcess xdotool;
    // (1300, 450) is the middle of a 400x300 area placed at (1100, 300).
    dragWithPointer(xdotool, centreOf(e.window.btnDragOut), QPoint(1300, 450));
    ASSERT_TRUE(test::waitFor(
        [&] {
            out += QString::fromLocal8Bit(target.readAllStandardOutput());
            return out.contains(QLatin1String("done"));
        },
        15000))
        << out.toStdString();
    xdotool.waitForFinished(3000);
    target.waitForFinished(3000);

    const QRegularExpressionMatch url = QRegularExpression(QStringLiteral("url (.+)")).match(out);
    ASSERT_TRUE(url.hasMatch()) << out.toStdString();
    const QString file = url.captured(1).trimmed();
    // A file of the temporary folder, named by the default template.
    EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(Exporter::tempFolderPath()).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^SCR-20\\d{6}-[a-z]{4}\\.png$"))
                    .match(QFileInfo(file).fileName())
                    .hasMatch())
        << file.toStdString();
    const QImage dropped(file);
    ASSERT_EQ(dropped.size(), QSize(320, 200));
    // (10, 10) lies in the yellow quarter and (300, 190) in the blue rest. PNG is lossless, so the
    // colours must match exactly.
    EXPECT_EQ(dropped.pixelColor(10, 10), QColor(240, 200, 10));
    EXPECT_EQ(dropped.pixelColor(300, 190), QColor(20, 120, 220));
    // The picture itself travels too, for targets that take images.
    EXPECT_TRUE(out.contains(QLatin1String("image 320x200"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("action 1"))) << "a copy";

    const QVariantMap event = test::lastEvent(QStringLiteral("dragout"));
    EXPECT_EQ(event.value(QStringLiteral("method")), QStringLiteral("toolbar"));
    EXPECT_EQ(event.value(QStringLiteral("width")).toInt(), 320);
    EXPECT_FALSE(event.value(QStringLiteral("timer")).toString().isEmpty());
    // The editor stepped aside for the drop target.
    EXPECT_FALSE(e.window.isVisible());
}

TEST(FileDraggOut, TheProgramsOwnWindowsRefuseTheDrop) {
    Editor e;
    ASSERT_TRUE(AppLogic::shared().loadImage(picture(), false));
    // Another window of this program that takes dropped images.
    ShotView own;
    int taken = 0;
    own.droppedImageAt = [&](const QString&, double, double) {
        ++taken;
        return true;
    };
    // The same place as the drop target of the previous test, so the same pointer path ends over a
    // window of this process.
    own.setGeometry(1100, 300, 400, 300);
    own.show();
    ASSERT_TRUE(test::waitFor([&] { return e.window.isVisible() && own.isVisible(); }));
    test::spin(300);
    QProcess xdotool;
    dragWithPointer(xdotool, centreOf(e.window.btnDragOut), QPoint(1300, 450));
    ASSERT_TRUE(test::waitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 15000));
    // Leaves time for a late drop to be delivered before the count is read.
    test::spin(500);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(FileDraggOut::sourceOperationMask(true), Qt::DropActions(Qt::IgnoreAction));
}

TEST(FileDraggOut, WithoutAnImageNothingStarts) {
    Editor e;
    AppLogic& hub = AppLogic::shared();
    // The shared hub can still hold a picture from an earlier test, so both images are dropped
    // explicitly.
    hub.imgSource.reset();
    hub.imgPrecompiled.reset();
    test::spin(100);
    // The event log is shared too, so only entries added after this point are searched for a drag.
    const qsizetype drags = Telemetry::shared().events().size();
    EXPECT_FALSE(FileDraggOut::initiate(e.window.btnDragOut).has_value());
    const QVariantMap oops = test::lastEvent(QStringLiteral("oops"));
    EXPECT_EQ(oops.value(QStringLiteral("message")), QStringLiteral("No image to save"));
    EXPECT_EQ(oops.value(QStringLiteral("function")), QStringLiteral("initiate(view:event:)"));
    EXPECT_TRUE(e.window.isVisible());
    for (qsizetype i = drags; i < Telemetry::shared().events().size(); ++i)
        EXPECT_NE(Telemetry::shared().events()[i].toMap().value(QStringLiteral("type")),
                  QStringLiteral("dragout"));
}

TEST(FileDraggOut, APressAndReleaseOnTheHandleIsAClickNotADrag) {
    Editor e;
    ASSERT_TRUE(AppLogic::shared().loadImage(picture(), false));
    CtrlDragOut* handle = e.window.btnDragOut;
    const qsizetype before = Telemetry::shared().events().size();
    // Both events have the same position and no move comes between them, so there is no distance
    // that could turn the press into a drag.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent m(type, QPointF(5, 5), handle->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &m);
    }
    EXPECT_EQ(test::lastEvent(QStringLiteral("draggerClick")).value(QStringLiteral("method")),
              QStringLiteral("toolbar"));
    for (qsizetype i = before; i < Telemetry::shared().events().size(); ++i)
        EXPECT_NE(Telemetry::shared().events()[i].toMap().value(QStringLiteral("type")),
                  QStringLiteral("dragout"));
    EXPECT_TRUE(e.window.isVisible());
}
