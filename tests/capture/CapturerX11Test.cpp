/*
 * Runs Capturer's static functions against a live X display and checks both the returned pixels
 * and the state left behind in Capturer. That state is shared by the whole process, so the fixture
 * sets the tool path and clears the last area and window names before each test. The usual course
 * is to show a window of known colours, wait until the screen has them, queue simulated input
 * where a selection is needed, and then call the capture. Sizes are compared with a 1920 by 1080
 * screen. The wallpaper tests set or remove the root pixmap over an X connection of their own.
 */
#include "capture/Capturer.h"
#include "capture/X11Fixtures.h"
#include "platform/ScreenGrabber.h"
#include "platform/WindowList.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

using namespace glimra;
using namespace glimra::test;

namespace {

// Showing a window only asks for it, so this polls a one-pixel grab at `probe`, in screen
// coordinates, until it has `colour`. A null grab counts as not yet painted. Callers probe the
// bottom-right quadrant. The function has to return void because ASSERT_TRUE does, and a timeout
// ends only this helper, not the calling test.
void showAndWait(QWidget& w, QPoint probe, QColor colour) {
    w.show();
    ScreenGrabber g;
    ASSERT_TRUE(waitFor([&] {
        const QImage px = g.grab(QRect(probe, QSize(1, 1)));
        return !px.isNull() && QColor(px.pixel(0, 0)) == colour;
    }));
}

class CapturerX11 : public ::testing::Test {
protected:
    void SetUp() override {
        Capturer::toolPath = QStringLiteral(GLIMRA_BINARY_DIR "/src/glimra-screencapture");
        Capturer::lastArea.reset();
        Capturer::windowOwner.clear();
        Capturer::windowTitle.clear();
        // Keeps the titles alone, in order, so tests can compare the exact list and notice a
        // repeated message too.
        Capturer::notifyHook = [this](const QString& title, const QString&) { notices.append(title); };
    }
    // The hook holds `this`, so it must be gone before the fixture is destroyed.
    void TearDown() override { Capturer::notifyHook = nullptr; }

    // The frontmost managed window's frame once it is `w`.
    QRect frameOf(QWidget& w) {
        WindowList list;
        const quint32 id = quint32(w.winId());
        // The list starts with the frontmost window, so being first means being on top. EXPECT is
        // used because ASSERT cannot leave a function that returns a value.
        EXPECT_TRUE(waitFor([&] {
            auto all = list.windows();
            return !all.isEmpty() && all.first().number == id;
        }));
        const auto info = list.window(id);
        // An empty rectangle stands for a window that is no longer listed or has no known bounds.
        return info && info->bounds ? *info->bounds : QRect();
    }

    QStringList notices;
};

// A root pixmap of one colour, published the way desktop setters do; kept while `c` lives.
void publishRootPixmap(xcb_connection_t* c, QColor colour) {
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, s->root_depth, pixmap, s->root, s->width_in_pixels, s->height_in_pixels);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    // rgb() sets the top byte to 0xff, which is no part of the pixel value: QColor(12, 140, 90)
    // becomes 0x0c8c5a.
    const uint32_t value = colour.rgb() & 0xffffff;
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &value);
    const xcb_rectangle_t all{0, 0, s->width_in_pixels, s->height_in_pixels};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
    const char* name = "_XROOTPMAP_ID";
    // The 0 lets the server create the atom if it does not exist yet, and 13 is the length of the
    // name, which xcb does not work out itself.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, name), nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, s->root, atom->atom, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    free(atom);
    // Asking for the focus is only a round trip: its reply arrives after the server has handled
    // everything sent before it, so the pixmap is painted and published when this returns.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void removeRootPixmap(xcb_connection_t* c) {
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_XROOTPMAP_ID"), nullptr);
    xcb_delete_property(c, s->root, atom->atom);
    free(atom);
    // The same round trip, so the property is gone before another connection looks for it.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

TEST_F(CapturerX11, FullscreenMatchesTheKnownPicture) {
    PictureWindow picture(QRect(100, 100, 600, 400), false);
    showAndWait(picture, {699, 499}, quadrantColour(3));
    const QImage img = Capturer::fullscreen();
    ASSERT_EQ(img.size(), QSize(1920, 1080));
    // The window's middle lines are x = 100 + 300 = 400 and y = 100 + 200 = 300. The points sit in
    // two corners and directly beside those lines, so a picture shifted by one pixel would show
    // up.
    for (QPoint p :
         {QPoint(100, 100), QPoint(399, 299), QPoint(400, 100), QPoint(100, 300), QPoint(699, 499)})
        EXPECT_EQ(QColor(img.pixel(p)), picture.colourAt(p - QPoint(100, 100))) << p.x() << "," << p.y();
    EXPECT_EQ(Capturer::captureScreen, QGuiApplication::primaryScreen());
    EXPECT_TRUE(Capturer::hasScreenRecordingPermission());
}

TEST_F(CapturerX11, FullscreenWithPointerShowsThePointerWhereItIs) {
    PictureWindow picture(QRect(100, 100, 600, 400), false);
    showAndWait(picture, {699, 499}, quadrantColour(3));
    const QPoint at(250, 200);
    QCursor::setPos(at);
    ScreenGrabber g;
    // The move reaches the server asynchronously, so wait until it reports the pointer there
    // before taking any picture.
    ASSERT_TRUE(waitFor([&] {
        auto c = g.cursor();
        return c && c->position == at;
    }));
    const auto cursor = g.cursor();
    const QImage with = Capturer::fullscreen14(true);
    const QImage without = Capturer::fullscreen14(false);
    ASSERT_EQ(with.size(), QSize(1920, 1080));
    int matching = 0, opaque = 0;
    for (int y = 0; y < cursor->image.height(); ++y)
        for (int x = 0; x < cursor->image.width(); ++x) {
            // Partly transparent cursor pixels are blended with the picture below, so only fully
            // opaque ones can be compared exactly.
            if (qAlpha(cursor->image.pixel(x, y)) != 255) continue;
            ++opaque;
            // The hotspot lies on the pointer position, so the image begins that far up and left:
            // a hotspot of (4, 4) would put its corner at (246, 196).
            const QPoint p = at - cursor->hotspot + QPoint(x, y);
            if ((with.pixel(p) | 0xff000000u) == cursor->image.pixel(x, y)) ++matching;
        }
    // Without this, a cursor with no opaque pixel would pass the next check as 0 == 0.
    EXPECT_GT(opaque, 0);
    EXPECT_EQ(matching, opaque);
    EXPECT_NE(with.copy(QRect(at - cursor->hotspot, cursor->image.size())),
              without.copy(QRect(at - cursor->hotspot, cursor->image.size())));
    // A point well away from the pointer must not depend on the cursor option.
    EXPECT_EQ(with.pixel(600, 450), without.pixel(600, 450));
}

TEST_F(CapturerX11, InteractiveAreaIsParsedIntoTheCaptureState) {
    PictureWindow picture(QRect(300, 200, 400, 300), false);
    showAndWait(picture, {699, 499}, quadrantColour(3));
    QImage img;
    {
        // The input has to be set up first, because interactive() returns only when the selection
        // is over.
        UserActions user([] { drag({320, 220}, {520, 370}); });
        img = Capturer::interactive(WindowBackgroundMode::wallpaper, false, false, false);
    }
    ASSERT_EQ(img.size(), QSize(200, 150));
    EXPECT_EQ(QColor(img.pixel(0, 0)), quadrantColour(0));
    // This is screen pixel (519, 369), past the picture's middle at (500, 350), while the area's
    // first pixel (320, 220) lies before it.
    EXPECT_EQ(QColor(img.pixel(199, 149)), quadrantColour(3));
    EXPECT_EQ(Capturer::lastArea, QRectF(320, 220, 200, 150));
    EXPECT_FALSE(Capturer::edgeTransparent); // an area is opaque to its edges
    EXPECT_EQ(Capturer::captureScreen, QGuiApplication::primaryScreen());
    // The capture file goes away shortly after.
    const QDir dir(*Capturer::tempDirectory());
    EXPECT_TRUE(waitFor([&] { return dir.entryList({"SCR-*.png"}, QDir::Files).isEmpty(); }, 3000));
}

TEST_F(CapturerX11, EscapeGivesNothingAndKeepsTheArea) {
    // A recognisable value, so that a cancelled selection that cleared or replaced it would be
    // seen.
    Capturer::lastArea = QRectF(1, 2, 30, 40);
    QImage img;
    {
        UserActions user([] { xdo({"key", "Escape"}); });
        img = Capturer::interactive(WindowBackgroundMode::transparent, false, false, false);
    }
    EXPECT_TRUE(img.isNull());
    EXPECT_EQ(Capturer::lastArea, QRectF(1, 2, 30, 40));
    EXPECT_TRUE(notices.isEmpty());
    // Checked at once, without waiting: after a cancel no capture file may be left when the call
    // returns.
    EXPECT_TRUE(QDir(*Capturer::tempDirectory()).entryList({"SCR-*"}, QDir::Files).isEmpty());
}

TEST_F(CapturerX11, ClickedWindowRecordsOwnerAndTitle) {
    PictureWindow w(QRect(500, 300, 360, 260), true, QStringLiteral("Glimra pick me"));
    showAndWait(w, w.geometry().center() + QPoint(10, 10), quadrantColour(3));
    const QRect frame = frameOf(w);
    const QString owner = WindowList().window(quint32(w.winId()))->ownerName;
    // SetUp cleared windowOwner, so an empty expected name would match even if nothing had been
    // recorded.
    ASSERT_FALSE(owner.isEmpty());
    QImage img;
    {
        UserActions user([&] { click(frame.center()); });
        img = Capturer::interactive(WindowBackgroundMode::transparent, true, false, false);
    }
    EXPECT_EQ(img.size(), frame.size());
    EXPECT_EQ(Capturer::windowTitle, QStringLiteral("Glimra pick me"));
    EXPECT_EQ(Capturer::windowOwner, owner);
    // The area is the whole frame with its decorations, not just the client part.
    EXPECT_EQ(Capturer::lastArea, QRectF(frame));
}

TEST_F(CapturerX11, RepeatAreaRunsWithTheTruncatedRectangle) {
    PictureWindow picture(QRect(300, 200, 400, 300), false);
    showAndWait(picture, {699, 499}, quadrantColour(3));
    // The fractions tell truncating from rounding: 300.7 must give 300 and not 301, and a width of
    // 100.9 must give 100 and not 101. No user input is set up, as a repeat asks for no selection.
    Capturer::lastArea = QRectF(300.7, 200.2, 100.9, 80.0);
    const QImage img = Capturer::interactive(WindowBackgroundMode::trimmed, false, true, false);
    ASSERT_EQ(img.size(), QSize(100, 80));
    EXPECT_EQ(QColor(img.pixel(0, 0)), quadrantColour(0));
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(CapturerX11, RepeatWithoutAreaTellsTheUserAndSelects) {
    QImage img;
    {
        // After the notice the call falls back to a normal selection, which needs Escape to end.
        UserActions user([] { xdo({"key", "Escape"}); });
        img = Capturer::interactive(WindowBackgroundMode::transparent, false, true, false);
    }
    EXPECT_TRUE(img.isNull());
    EXPECT_EQ(notices, QStringList{QStringLiteral("No area to repeat")});
}

TEST_F(CapturerX11, MissingToolIsReported) {
    // The next SetUp puts the real path back.
    Capturer::toolPath = sandbox() + QStringLiteral("/no-such-tool");
    EXPECT_TRUE(Capturer::interactive(WindowBackgroundMode::transparent, false, false, false).isNull());
    EXPECT_EQ(notices, QStringList{QStringLiteral("Area capture failed")});
}

TEST_F(CapturerX11, FrontmostWindowCaptureWithBackgrounds) {
    PictureWindow w(QRect(400, 250, 300, 200), true, QStringLiteral("Glimra front window"));
    showAndWait(w, w.geometry().center() + QPoint(10, 10), quadrantColour(3));
    const QRect frame = frameOf(w);
    const QImage img = Capturer::window(WindowBackgroundMode::solid);
    ASSERT_EQ(img.size(), frame.size());
    // Turns a point of the client area into one of the shot, which starts at the frame's corner.
    // With a frame at (396, 226) and a client area at (400, 250) it would be (4, 24) + (5, 5) =
    // (9, 29).
    const QPoint inside = w.geometry().topLeft() - frame.topLeft() + QPoint(5, 5);
    EXPECT_EQ(QColor(img.pixel(inside)), quadrantColour(0));
    EXPECT_FALSE(Capturer::edgeTransparent); // no compositor: frames are opaque
    EXPECT_EQ(Capturer::windowTitle, QStringLiteral("Glimra front window"));
    EXPECT_FALSE(Capturer::windowOwner.isEmpty());

    // Emptied so that the title below can only come from recordFrontmostWindow().
    Capturer::windowTitle.clear();
    Capturer::recordFrontmostWindow();
    EXPECT_EQ(Capturer::windowTitle, QStringLiteral("Glimra front window"));
}

TEST_F(CapturerX11, WallpaperFromTheRootPixmapFillsTransparentMargins) {
    // The pixmap belongs to this connection, which therefore stays open until the last check that
    // needs the wallpaper.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const QColor wallpaperColour(12, 140, 90);
    publishRootPixmap(c, wallpaperColour);
    const QImage wallpaper = Capturer::getWallpaper(0);
    ASSERT_EQ(wallpaper.size(), QSize(1920, 1080));
    EXPECT_EQ(QColor(wallpaper.pixel(960, 540)), wallpaperColour);

    // A window with a shadow margin of 20 above and 60 below.
    QImage window(300, 200, QImage::Format_ARGB32_Premultiplied);
    window.fill(Qt::transparent);
    // Paints rows 21 to 138. Moved down by half the difference of the margins, (61 - 21) / 2 = 20,
    // they start at row 41 and leave 41 rows free on both sides.
    QPainter(&window).fillRect(QRect(30, 21, 240, 200 - 21 - 61), QColor(200, 30, 40));
    const QImage out = Capturer::applyBackground(window, WindowBackgroundMode::wallpaper);
    EXPECT_TRUE(Capturer::edgeTransparent);
    ASSERT_EQ(out.size(), window.size());
    EXPECT_EQ(QColor(out.pixel(5, 5)), wallpaperColour);
    EXPECT_EQ(QColor(out.pixel(150, 21 + 20)), QColor(200, 30, 40)); // moved 20 down
    EXPECT_EQ(QColor(out.pixel(150, 21 + 19)), wallpaperColour);
    EXPECT_EQ(qAlpha(out.pixel(0, 199)), 255);

    // The property would outlive the connection and name a pixmap that was freed with it, so it
    // goes first.
    removeRootPixmap(c);
    xcb_disconnect(c);
    // Without any desktop picture the window comes back as it was.
    EXPECT_EQ(Capturer::addWallpaper(window), window);
}

TEST_F(CapturerX11, SecondRequestDuringASelectionIsRefused) {
    // The image flag starts as true, so the test cannot pass on a nested call that never ran.
    bool nestedRan = false, nestedGotImage = true;
    // Nothing handles events until the outer interactive() call waits for its selection, so the
    // timer fires inside that call.
    QTimer::singleShot(0, [&] {
        nestedRan = true;
        nestedGotImage =
            !Capturer::interactive(WindowBackgroundMode::transparent, false, false, false).isNull();
    });
    QImage img;
    {
        UserActions user([] { drag({100, 100}, {300, 200}); });
        img = Capturer::interactive(WindowBackgroundMode::transparent, false, false, false);
    }
    EXPECT_TRUE(nestedRan);
    EXPECT_FALSE(nestedGotImage);
    EXPECT_EQ(img.size(), QSize(200, 100));
}

TEST_F(CapturerX11, WallpaperFromTheConfiguredPictureFile) {
    const QString picture = sandbox() + QStringLiteral("/tmp/wall.png");
    QImage wall(400, 300, QImage::Format_RGB32);
    wall.fill(QColor(90, 20, 160));
    ASSERT_TRUE(wall.save(picture));
    QFile feh(QDir::homePath() + QStringLiteral("/.fehbg"));
    ASSERT_TRUE(feh.open(QIODevice::WriteOnly));
    feh.write("#!/bin/sh\nfeh --no-fehbg --bg-fill '" + picture.toUtf8() + "'\n");
    feh.close();
    // The window manager may publish a root pixmap of its own, which would come first.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    removeRootPixmap(c);
    xcb_disconnect(c);
    const QImage got = Capturer::getWallpaper(0);
    // Width needs a factor of 1920 / 400 = 4.8 and height only 3.6. Covering takes the larger,
    // which makes 1920 by 1440, more rows than the screen has. The single colour keeps the check
    // independent of which rows are cut.
    ASSERT_EQ(got.size(), QSize(1920, 1080)); // scaled to cover the screen
    EXPECT_EQ(QColor(got.pixel(960, 540)), QColor(90, 20, 160));
}
