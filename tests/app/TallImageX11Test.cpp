// A tall image (1920 x 20000) brought into a running glimra by the roads that read it while the
// user waits: dropped from another program, on the welcome or on a shot, and pasted from the
// clipboard. The window goes on answering while it is read (its File menu opens at a key sent
// just after), and the image then shows.
#include "capture/X11Fixtures.h"

#include "support/EditorProcess.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>

using namespace glimra;
using namespace glimra::test;

namespace {

const QSize tallSize(1920, 20000);
const QColor tallColour(200, 120, 40);
const QColor shotColour(60, 140, 210);
const QString tallNote = QStringLiteral("NOTE: screenshot 1920x20000");

QString writeImage(const QString& name, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = sandbox() + QLatin1Char('/') + name;
    QImageWriter writer(path, "png");
    EXPECT_TRUE(writer.write(image)) << path.toStdString();
    return path;
}

// A file dragged from another program and dropped at `target` (root coordinates); the
// program prints how the drag ended once the drop was answered.
class FileDrag {
public:
    FileDrag(const QString& file, QPoint target) {
        source.start(QStringLiteral(GLIMRA_BINARY_DIR "/tests/glimra-test-drag-source"),
                     {file, "5", "5", "80", "80"});
        EXPECT_TRUE(waitFor([&] { return source.canReadLine(); }, 10000));
        EXPECT_EQ(source.readLine().trimmed(), "ready");
        xdo({"mousemove", "40", "40", "mousedown", "1"});
        for (int i = 1; i <= 8; ++i) {
            const QPoint p = QPoint(40, 40) + (target - QPoint(40, 40)) * i / 8;
            xdo({"mousemove", QString::number(p.x()), QString::number(p.y())});
            spin(60);
        }
        spin(300);
        xdo({"mouseup", "1"});
    }
    ~FileDrag() {
        if (!source.waitForFinished(3000)) source.kill();
    }
    // How the drag ended ("ended 1": taken as a copy), once the drop was answered.
    QByteArray ending() {
        waitFor([&] { return source.canReadLine(); }, 20000);
        return source.readLine().trimmed();
    }

    QProcess source;
};

class TallImage : public ::testing::Test {
protected:
    std::unique_ptr<EditorProcess> app;
    EditorProcess::Window editor;
    QImage shown;

    void start(bool introOff) {
        app = std::make_unique<EditorProcess>(introOff);
        ASSERT_TRUE(app->ready()) << app->glimra->log.toStdString();
    }
    bool settle() {
        const std::optional<EditorProcess::Window> w = app->editor();
        if (!w) return false;
        editor = *w;
        return app->settle(shown);
    }
    // A small shot open in the editor.
    void openShot() {
        app->hand(writeImage(QStringLiteral("shot.png"), {600, 400}, shotColour));
        ASSERT_TRUE(app->sawTimes(QStringLiteral("NOTE: screenshot 600x400"), 1))
            << app->glimra->log.toStdString();
        ASSERT_TRUE(waitFor([&] {
            return settle() && EditorProcess::patchOf(shown, shotColour).width() > 150;
        })) << "the shot is not shown";
    }
    // Sends Alt+F to the editor and waits for its File menu, a new window of the process; true
    // when it opened before `arrived` held: the window answered while the image was being read.
    // The menu is closed again.
    bool menuOpensBefore(const std::function<bool()>& arrived) {
        std::set<quint32> before;
        for (const EditorProcess::Window& w : app->windows())
            before.insert(w.id);
        app->type(QStringLiteral("alt+f"));
        bool opened = false;
        waitFor(
            [&] {
                for (const EditorProcess::Window& w : app->windows())
                    opened = opened || !before.count(w.id);
                return opened;
            },
            20000);
        QCoreApplication::processEvents(); // the log up to now
        const bool first = opened && !arrived();
        xdo({"key", "Escape"});
        return first;
    }
    std::function<bool()> logged(const QString& line) {
        return [this, line] { return app->glimra->log.contains(line); };
    }
    // The largest patch of the tall image's colour in the editor as shown now.
    QRect tallPatch() {
        const QImage now = app->grabEditor();
        return now.isNull() ? QRect() : EditorProcess::patchOf(now, tallColour, 6);
    }
    // The editor shows the tall image: a patch of its colour taller than wide.
    bool showsTall() {
        return waitFor(
            [&] {
                const QRect patch = tallPatch();
                return patch.height() > 100 && patch.height() > 3 * patch.width();
            },
            20000);
    }
};

} // namespace

TEST_F(TallImage, DroppedOnTheWelcomeTheWindowAnswersWhileItIsRead) {
    start(false);
    ASSERT_TRUE(waitFor([&] { return settle(); }, 10000));
    const QString tall = writeImage(QStringLiteral("tall.png"), tallSize, tallColour);
    FileDrag drag(tall, editor.client.center());
    EXPECT_EQ(drag.ending(), "ended 1") << app->glimra->log.toStdString();
    EXPECT_TRUE(menuOpensBefore(logged(tallNote))) << app->glimra->log.toStdString();
    EXPECT_TRUE(app->sawTimes(tallNote, 1, 20000)) << app->glimra->log.toStdString();
    EXPECT_TRUE(showsTall());
    EXPECT_TRUE(app->glimra->running());
}

// Dropped on a shot it becomes an overlay on it, as a small file does.
TEST_F(TallImage, DroppedOnAShotTheWindowAnswersWhileItIsRead) {
    start(true);
    openShot();
    const QRect shot = EditorProcess::patchOf(shown, shotColour);
    const QString tall = writeImage(QStringLiteral("tall.png"), tallSize, tallColour);
    FileDrag drag(tall, editor.client.topLeft() + shot.center());
    EXPECT_EQ(drag.ending(), "ended 1") << app->glimra->log.toStdString();
    const auto overlayShown = [&] {
        const QRect patch = tallPatch();
        return patch.width() > 100 && patch.height() > 100;
    };
    EXPECT_TRUE(menuOpensBefore(overlayShown));
    EXPECT_TRUE(waitFor(overlayShown, 20000));
    // The shot stays: the file was added to it.
    EXPECT_EQ(app->glimra->log.count(QStringLiteral("NOTE: screenshot")), 1)
        << app->glimra->log.toStdString();
    ASSERT_TRUE(settle());
    EXPECT_GT(EditorProcess::patchOf(shown, shotColour).width(), 10);
}

TEST_F(TallImage, PastedFromTheClipboardTheWindowAnswersWhileItIsRead) {
    start(true);
    openShot();
    const QString tall = writeImage(QStringLiteral("tall.png"), tallSize, tallColour);
    // xclip goes on serving the clipboard in the background.
    QProcess owner;
    owner.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-i", tall});
    ASSERT_TRUE(waitFor([&] { return owner.state() == QProcess::NotRunning; }, 5000));
    // Answered once the running copy has the request, ahead of any key sent after.
    app->hand(QStringLiteral("glimra://load/clipboard"));
    EXPECT_TRUE(menuOpensBefore(logged(tallNote))) << app->glimra->log.toStdString();
    EXPECT_TRUE(app->sawTimes(tallNote, 1, 20000)) << app->glimra->log.toStdString();
    EXPECT_TRUE(showsTall());
}

// Dropped on the backdrop's margin round the shot it becomes the backdrop picture.
TEST_F(TallImage, DroppedOnTheBackdropTheWindowAnswersWhileItIsRead) {
    start(true);
    openShot();
    app->type(QStringLiteral("k"));
    // A point of the margin, left of the shot, once the backdrop (a coloured gradient, where the
    // canvas round a plain shot is grey) shows there.
    QPoint margin;
    ASSERT_TRUE(waitFor(
        [&] {
            if (!settle()) return false;
            const QRect shot = EditorProcess::patchOf(shown, shotColour);
            margin = QPoint(shot.left() - 20, shot.center().y());
            if (shot.width() < 100 || margin.x() < 0) return false;
            const QColor c = shown.pixelColor(margin);
            return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 30;
        },
        10000))
        << "K shows no backdrop";
    const QString tall = writeImage(QStringLiteral("tall.png"), tallSize, tallColour);
    FileDrag drag(tall, editor.client.topLeft() + margin);
    EXPECT_EQ(drag.ending(), "ended 1") << app->glimra->log.toStdString();
    const auto backdropShown = [&] {
        const QImage now = app->grabEditor();
        return !now.isNull() && EditorProcess::near(now.pixelColor(margin), tallColour, 25);
    };
    EXPECT_TRUE(menuOpensBefore(backdropShown));
    EXPECT_TRUE(waitFor(backdropShown, 20000)) << app->glimra->log.toStdString();
    // The shot stays.
    EXPECT_EQ(app->glimra->log.count(QStringLiteral("NOTE: screenshot")), 1)
        << app->glimra->log.toStdString();
}

// Asked to quit while a tall image is still being read, the app ends at once and cleanly: the
// read that finishes on the way out touches nothing that is gone.
TEST_F(TallImage, QuittingWhileItIsReadEndsCleanly) {
    start(true);
    openShot();
    const QString tall = writeImage(QStringLiteral("tall.png"), tallSize, tallColour);
    QProcess owner;
    owner.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-i", tall});
    ASSERT_TRUE(waitFor([&] { return owner.state() == QProcess::NotRunning; }, 5000));
    app->hand(QStringLiteral("glimra://load/clipboard"));
    app->glimra->signal(SIGTERM);
    ASSERT_TRUE(app->glimra->finished(15000)) << app->glimra->log.toStdString();
    EXPECT_EQ(app->glimra->process.exitStatus(), QProcess::NormalExit) << app->glimra->log.toStdString();
    EXPECT_EQ(app->glimra->process.exitCode(), 0) << app->glimra->log.toStdString();
}
