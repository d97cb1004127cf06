/*
 * Checks screen and window capture against a running X server with a 1920 by 1080 screen. Most
 * tests put up a window of known colours, poll with one-pixel grabs until the screen shows it, and
 * only then compare whole grabs, since a window appears some time after show() returns. The
 * covered-window tests lay a black window over the one to grab and look for the colours
 * underneath. Failed grabs are expected to come back as null images.
 */
#include "capture/X11Fixtures.h"
#include "platform/ScreenGrabber.h"
#include "platform/WindowList.h"

#include <QCursor>
#include <QProcess>

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <csignal>

using namespace glimra;
using namespace glimra::test;

namespace {

// Meant for polling: a failed grab counts as not shown yet, so the caller simply tries again.
bool showsAt(ScreenGrabber& g, QPoint p, QColor c) {
    const QImage px = g.grab(QRect(p, QSize(1, 1)));
    return !px.isNull() && QColor(px.pixel(0, 0)) == c;
}

} // namespace

TEST(ScreenGrabber, BothGrabPathsGiveTheKnownPicture) {
    ScreenGrabber grabber;
    ASSERT_TRUE(grabber.connected());
    EXPECT_EQ(grabber.rootRect(), QRect(0, 0, 1920, 1080));
    PictureWindow picture(QRect(200, 150, 400, 300), false);
    picture.show();
    // The last pixel of the window: 200 + 400 - 1 = 599 and 150 + 300 - 1 = 449. Comparing before
    // it has its colour could catch a window that is not yet drawn.
    ASSERT_TRUE(waitFor([&] { return showsAt(grabber, {599, 449}, quadrantColour(3)); }));

    const QImage shm = grabber.grab(grabber.rootRect(), ScreenGrabber::Method::Shm);
    const QImage plain = grabber.grab(grabber.rootRect(), ScreenGrabber::Method::GetImage);
    ASSERT_EQ(shm.size(), QSize(1920, 1080));
    ASSERT_EQ(plain.size(), QSize(1920, 1080));
    // If both grabs had gone the plain way, the comparison below would only compare that path with
    // itself.
    EXPECT_TRUE(grabber.hasShm());
    const QRect area(200, 150, 400, 300);
    EXPECT_EQ(shm.copy(area), plain.copy(area));
    // These points lie at the window's corners and on both sides of its middle. The middle column
    // is 200 + 400 / 2 = 400, so x = 399 and x = 400 must show different halves, and a picture
    // shifted by one pixel fails.
    for (QPoint p :
         {QPoint(200, 150), QPoint(399, 299), QPoint(400, 150), QPoint(200, 300), QPoint(599, 449)})
        EXPECT_EQ(QColor(shm.pixel(p)), picture.colourAt(p - area.topLeft())) << p.x() << "," << p.y();
    // This pixel is outside the picture window: the whole grab must be opaque, whatever the server
    // puts in the unused byte of a pixel.
    EXPECT_EQ(qAlpha(shm.pixel(0, 0)), 255);

    // The second argument turns shared memory off for the whole object, so a grab without a named
    // method must give the same pixels the plain way.
    ScreenGrabber noShm(QString(), false);
    EXPECT_FALSE(noShm.hasShm());
    EXPECT_EQ(noShm.grab(area), shm.copy(area));

    // A part of the rectangle off the screen is cut away.
    const QImage corner = grabber.grab(QRect(1900, 1070, 50, 50));
    // 1920 - 1900 leaves 20 columns and 1080 - 1070 leaves 10 rows. The image shrinks to them and
    // is not padded to 50 by 50.
    EXPECT_EQ(corner.size(), QSize(20, 10));
}

TEST(ScreenGrabber, PointerIsDrawnWhereItIs) {
    ScreenGrabber grabber;
    PictureWindow picture(QRect(200, 150, 400, 300), false);
    picture.show();
    ASSERT_TRUE(waitFor([&] { return showsAt(grabber, {599, 449}, quadrantColour(3)); }));
    const QPoint at(300, 230);
    QCursor::setPos(at);
    // Waits until the grabber itself reports the new place. A cursor read too early would carry
    // the old position, and every pixel compared below would be off.
    ASSERT_TRUE(waitFor([&] {
        auto c = grabber.cursor();
        return c && c->position == at;
    }));
    const auto cursor = grabber.cursor();
    ASSERT_FALSE(cursor->image.isNull());

    const QRect area(200, 150, 400, 300);
    const QImage plain = grabber.grab(area);
    const QImage with = grabber.grabWithCursor(area);
    // The position is that of the hotspot, so the image starts that much further up and left. With
    // a hotspot of (4, 4) the origin inside the grab is 300 - 4 - 200 = 96 and 230 - 4 - 150 = 76.
    const QPoint origin = at - cursor->hotspot - area.topLeft();
    int opaque = 0, differing = 0;
    for (int y = 0; y < cursor->image.height(); ++y)
        for (int x = 0; x < cursor->image.width(); ++x) {
            const QRgb c = cursor->image.pixel(x, y);
            // Only fully opaque pixels replace what is below them. Half transparent ones are mixed
            // with the background and cannot be compared directly.
            if (qAlpha(c) != 255) continue;
            const QPoint p = origin + QPoint(x, y);
            // A pointer image may reach past the grabbed area, and QImage::pixel() must not be
            // asked for a point outside the image.
            if (!with.rect().contains(p)) continue;
            ++opaque;
            EXPECT_EQ(with.pixel(p) | 0xff000000u, c) << x << "," << y;
            if (with.pixel(p) != plain.pixel(p)) ++differing;
        }
    // The first count shows that the loop compared something at all, the second that the pointer
    // is missing from the plain grab and was really added by the other.
    EXPECT_GT(opaque, 0);
    EXPECT_GT(differing, 0);
    // Away from the pointer nothing changed.
    EXPECT_EQ(with.pixel(390, 290), plain.pixel(390, 290));
}

TEST(ScreenGrabber, FailuresAreValues) {
    // A display that cannot be reached still leaves an object whose methods can be called. The
    // failure shows in connected(), in null images and in lastError().
    ScreenGrabber nowhere(QStringLiteral(":4242"));
    EXPECT_FALSE(nowhere.connected());
    EXPECT_TRUE(nowhere.grab(QRect(0, 0, 10, 10)).isNull());
    EXPECT_FALSE(nowhere.lastError().isEmpty());
    EXPECT_TRUE(nowhere.grabWindow(1, QRect(0, 0, 10, 10)).isNull());

    ScreenGrabber grabber;
    // A rectangle wholly off the screen has nothing left after cutting, and one of no size has
    // nothing to begin with. Both give a null image, unlike the partly visible corner above.
    EXPECT_TRUE(grabber.grab(QRect(5000, 5000, 10, 10)).isNull());
    EXPECT_TRUE(grabber.grab(QRect(10, 10, 0, 0)).isNull());
    // A window id that names nothing.
    EXPECT_TRUE(grabber.grabWindow(0x7ffffff, QRect(0, 0, 10, 10)).isNull());
}

// A window lying on top does not show in the capture: without a compositor the window is
// made to paint itself off screen for the grab (here a window of this very process, which
// must paint while the grab waits), with one its pixels come from the compositor's copy.
TEST(ScreenGrabber, WindowIsGrabbedWithoutWhatCoversIt) {
    PictureWindow below(QRect(400, 300, 400, 300), true, QStringLiteral("Glimra covered window"));
    below.show();
    WindowList list;
    const quint32 id = quint32(below.winId());
    // The list must know the window first, because its bounds are read from there below without
    // another check.
    ASSERT_TRUE(waitFor([&] { return list.window(id).has_value(); }));
    // Bypassing the window manager keeps the cover at exactly the given place, without a frame and
    // without being moved.
    QWidget cover(nullptr, Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    cover.setGeometry(below.geometry().center().x(), below.geometry().center().y(), 300, 300);
    cover.setStyleSheet(QStringLiteral("background: black"));
    cover.setAutoFillBackground(true);
    cover.show();

    ScreenGrabber grabber;
    // center() rounds down: for a 400 by 300 window at (400, 300) it is (599, 449), which gives
    // (619, 469), 20 pixels inside both the cover and the last quadrant.
    const QPoint covered = below.geometry().center() + QPoint(20, 20); // quadrant 3, under the cover
    ASSERT_TRUE(waitFor([&] { return showsAt(grabber, covered, QColor(Qt::black)); }));
    {
        // The image starts at the corner of these bounds, which need not be the corner of the
        // window's own contents. Points are therefore taken from geometry() and made relative to
        // the frame.
        const QRect frame = *list.window(id)->bounds;
        const QImage img = grabber.grabWindow(id, frame);
        ASSERT_EQ(img.size(), frame.size());
        EXPECT_EQ(QColor(img.pixel(covered - frame.topLeft())), quadrantColour(3));
        EXPECT_EQ(QColor(img.pixel(below.geometry().topLeft() - frame.topLeft() + QPoint(3, 3))),
                  quadrantColour(0));
        // The screen looks as before once the grab is done.
        EXPECT_TRUE(waitFor([&] { return showsAt(grabber, covered, QColor(Qt::black)); }));
    }

    QProcess compositor;
    compositor.start(QStringLiteral("xcompmgr"), {});
    ASSERT_TRUE(compositor.waitForStarted());
    const QRect frame = *list.window(id)->bounds;
    QImage img;
    // waitForStarted() only tells that the process runs, not that it has taken over the windows
    // yet, so the grab is repeated until the covered point has its colour.
    EXPECT_TRUE(waitFor([&] {
        img = grabber.grabWindow(id, frame);
        return !img.isNull() && QColor(img.pixel(covered - frame.topLeft())) == quadrantColour(3);
    }));
    EXPECT_EQ(img.size(), frame.size());
    EXPECT_EQ(QColor(img.pixel(below.geometry().topLeft() - frame.topLeft() + QPoint(3, 3))),
              quadrantColour(0));
    // Ended and waited for, so that the tests after this one run without a compositor again.
    compositor.terminate();
    compositor.waitForFinished();
}

// Another program's window with a background of its own, which the server paints before the
// program draws: covered, it is grabbed as it looked uncovered. Stopped, so that it cannot
// repaint, it still gives a picture after a bounded wait: what the screen shows of it, and its
// background or the cover where it is covered.
TEST(ScreenGrabber, AnotherProgramsWindowIsGrabbedAsItLooksAndAStoppedOneAsTheScreenShowsIt) {
    QProcess program;
    program.start(QStringLiteral("xmessage"),
                  {"-geometry", "320x200+600+400", "-name", "glimrahung", "Glimra hung window"});
    ASSERT_TRUE(program.waitForStarted());
    WindowList list;
    std::optional<WindowInfo> window;
    ASSERT_TRUE(waitFor(
        [&] {
            // Windows without bounds are passed over, since the bounds are dereferenced right
            // after the wait.
            for (const WindowInfo& w : list.windows())
                if (w.ownerName == QLatin1String("Xmessage") && w.bounds) window = w;
            return window.has_value();
        },
        10000));
    const QRect frame = *window->bounds;
    ScreenGrabber grabber;
    // Eight pixels inside the far corner, well away from the cover, which goes over the opposite
    // corner.
    const QPoint free = frame.bottomRight() - QPoint(8, 8);
    QImage before;
    // The first grab that succeeds may show the window half drawn, so the picture to compare with
    // is taken again after the pause.
    ASSERT_TRUE(waitFor([&] {
        before = grabber.grab(frame);
        return !before.isNull();
    }));
    test::spin(300); // its first paint is done
    before = grabber.grab(frame);

    QWidget cover(nullptr, Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    // Starting 20 pixels outside, the cover hides the left 100 columns and the top 70 rows of the
    // window: (30, 30) is under it, the free point is not.
    cover.setGeometry(frame.x() - 20, frame.y() - 20, 120, 90);
    cover.setStyleSheet(QStringLiteral("background: black"));
    cover.setAutoFillBackground(true);
    cover.show();
    ASSERT_TRUE(
        waitFor([&] { return showsAt(grabber, frame.topLeft() + QPoint(30, 30), QColor(Qt::black)); }));

    const QImage live = grabber.grabWindow(window->number, frame);
    EXPECT_EQ(live, before);

    ::kill(pid_t(program.processId()), SIGSTOP);
    // A stopped process cannot answer a request to repaint, so this call has to give up waiting by
    // itself. The process is let go before the first ASSERT, which would otherwise leave the test
    // with it still stopped.
    const QImage img = grabber.grabWindow(window->number, frame);
    ::kill(pid_t(program.processId()), SIGCONT);
    ASSERT_EQ(img.size(), frame.size());
    EXPECT_EQ(QColor(img.pixel(free - frame.topLeft())), QColor(before.pixel(free - frame.topLeft())));
    const QColor hidden(img.pixel(30, 30));
    EXPECT_TRUE(hidden == QColor(Qt::black) || hidden == QColor(before.pixel(30, 30)));
    program.kill();
    program.waitForFinished();
}

TEST(ScreenGrabber, ImagesMadeAheadNeverShareAnEarlierGrab) {
    ScreenGrabber grabber;
    ASSERT_TRUE(grabber.connected());
    grabber.prepare();
    const QRect area(300, 200, 400, 300);
    auto firstWindow = std::make_unique<PictureWindow>(area, false);
    firstWindow->show();
    ASSERT_TRUE(waitFor([&] { return showsAt(grabber, {699, 499}, quadrantColour(3)); }));
    // The shots are kept until the end: two images alive at the same time can have the same
    // address only if they share their pixels.
    std::vector<QImage> shots;
    for (int i = 0; i < 3; ++i) {
        shots.push_back(grabber.grab(grabber.rootRect()));
        test::spin(50); // the reserve image is refilled meanwhile
    }
    // Taking the window away changes the screen, so a later grab written into the memory of an
    // earlier one would wipe the colour that the shots must still show.
    firstWindow.reset();
    ASSERT_TRUE(waitFor([&] { return !showsAt(grabber, {699, 499}, quadrantColour(3)); }));
    const QImage after = grabber.grab(grabber.rootRect());
    ASSERT_EQ(after.size(), QSize(1920, 1080));
    EXPECT_NE(QColor(after.pixel(699, 499)), quadrantColour(3));
    for (const QImage& shot : shots) {
        ASSERT_EQ(shot.size(), QSize(1920, 1080));
        EXPECT_EQ(QColor(shot.pixel(699, 499)), quadrantColour(3));
        EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 255);
        // constBits() gives the address without detaching. bits() could copy shared pixels first
        // and so hide the sharing.
        EXPECT_NE(shot.constBits(), after.constBits());
    }
    EXPECT_NE(shots[0].constBits(), shots[1].constBits());
}
