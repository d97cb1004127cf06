// A window captured while another window lies over its corner, through the running app under
// the window manager alone (no compositor keeps a copy of each window): the shot must hold the
// window's own pixels, not what covers it on screen.
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "platform/ScreenGrabber.h"
#include "platform/UserDefaults.h"
#include "platform/WindowList.h"

#include "support/GlimraProcess.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace glimra;
using namespace glimra::test;

namespace {

const QColor kCover(255, 0, 255);

// A plain window of one colour that should never show in the shot.
class CoverWindow : public QWidget {
public:
    CoverWindow(const QRect& geometry, bool managed)
        : QWidget(nullptr, managed ? Qt::Window | Qt::WindowStaysOnTopHint
                                   : Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                                         Qt::WindowStaysOnTopHint) {
        setWindowTitle(QStringLiteral("Glimra test cover"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(geometry);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kCover); }
};

bool screenShows(QPoint at, QColor colour) {
    ScreenGrabber g;
    const QImage px = g.grab(QRect(at, QSize(1, 1)));
    return !px.isNull() && QColor(px.pixel(0, 0)) == colour;
}

// The one picture the app saved into `folder`, once it reads whole.
QImage savedShot(const QString& folder) {
    QImage shot;
    waitFor(
        [&] {
            const QStringList files = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
            if (files.size() != 1) return false;
            shot = QImage(folder + QLatin1Char('/') + files.first());
            return !shot.isNull();
        },
        10000);
    return shot.convertToFormat(QImage::Format_RGB32);
}

void handOver(const QString& url) {
    GlimraProcess second({url});
    ASSERT_TRUE(second.started);
    ASSERT_TRUE(waitFor([&] { return second.process.state() == QProcess::NotRunning; }, 5000));
}

struct Road {
    const char* name;
    const char* url; // a link handed to the app, else the area hotkey
    bool clicks;     // the user picks the window with a click
    bool space;      // after switching the area selection to window picking
};

struct Scene {
    const char* name;
    enum { none, unmanaged, keptAbove } cover; // over the target's top-left corner
    QPoint at;                                 // where the target is placed
};

void PrintTo(const Road& r, std::ostream* os) {
    *os << r.name;
}
void PrintTo(const Scene& s, std::ostream* os) {
    *os << s.name;
}

} // namespace

class WindowCaptureX11 : public ::testing::TestWithParam<std::tuple<Road, Scene>> {};

TEST_P(WindowCaptureX11, TheShotHoldsOnlyTheWindowsOwnPixels) {
    const auto [road, scene] = GetParam();
    // A folder of this case's own, so that no earlier shot can pass for this one.
    const QString folder = sandbox() + QStringLiteral("/Shots-") + QString::fromLatin1(road.name) +
                           QString::fromLatin1(scene.name);
    ASSERT_TRUE(QDir().mkpath(folder));
    Settings::shared().setDefaultFolderURL(folder);
    // What the hotkey's capture does then: save, no editor.
    Settings::shared().setAfterGrabSave(true);
    Settings::shared().setAfterGrabShow(false);
    Settings::shared().setAreaCaptureMode(QStringLiteral("editor"));
    // Set up before: the app starts in the tray alone, with no window of its own over the target.
    Settings::shared().setEverVisitedHotkeys(true);
    Settings::shared().setShowIntro(0);
    UserDefaults::standard().synchronize();
    GlimraProcess glimra;
    ASSERT_TRUE(glimra.started);
    ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra.log.toStdString();

    PictureWindow target(QRect(scene.at, QSize(420, 300)), true, QStringLiteral("Glimra covered window"));
    target.show();
    const quint32 id = quint32(target.winId());
    const QPoint pick(150, 220); // on screen and uncovered in every scene
    WindowList list;
    QRect frame;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto all = list.windows();
            if (all.isEmpty() || all.first().number != id || !all.first().bounds) return false;
            frame = *all.first().bounds;
            return screenShows(target.mapToGlobal(QPoint(10, 10)), quadrantColour(0)) &&
                   screenShows(target.mapToGlobal(pick), quadrantColour(2));
        },
        10000));
    if (scene.cover == Scene::none) {
        // A new window is placed on the screen; moved afterwards, it may reach past the edge.
        xdo({"windowmove", QString::number(id), QString::number(scene.at.x()),
             QString::number(scene.at.y())});
        ASSERT_TRUE(waitFor(
            [&] {
                const auto w = list.window(id);
                if (w && w->bounds) frame = *w->bounds;
                return frame.right() > ScreenGrabber().rootRect().right() &&
                       target.mapToGlobal(QPoint(0, 0)).x() > 1000 &&
                       screenShows(target.mapToGlobal(pick), quadrantColour(2));
            },
            10000))
            << "the window manager kept it on screen";
    }
    const QPoint client = target.mapToGlobal(QPoint(0, 0)) - frame.topLeft();

    // Over the frame's top-left corner: part of the title bar and of the picture.
    CoverWindow over(QRect(frame.topLeft() - QPoint(40, 40), QSize(200, 160)),
                     scene.cover == Scene::keptAbove);
    if (scene.cover != Scene::none) {
        over.show();
        ASSERT_TRUE(waitFor([&] { return screenShows(frame.topLeft() + QPoint(30, 30), kCover); }, 10000));
    }
    // The cover leaves the target the frontmost ordinary window.
    const QPoint inside = target.mapToGlobal(pick);
    ASSERT_TRUE(waitFor([&] { return list.windowAt(inside) && list.windowAt(inside)->number == id; }));

    std::unique_ptr<UserActions> user;
    if (road.clicks)
        user = std::make_unique<UserActions>([&, space = road.space] {
            if (space) xdo({"key", "space"});
            click(target.mapToGlobal(pick));
        });
    if (road.url)
        handOver(QString::fromLatin1(road.url));
    else
        xdo({"key", "shift+ctrl+2"});
    const QImage shot = savedShot(folder);
    user.reset();
    ASSERT_FALSE(shot.isNull()) << glimra.log.toStdString();
    ASSERT_EQ(shot.size(), frame.size()) << glimra.log.toStdString();

    int wrong = 0, covered = 0;
    QPoint firstWrong(-1, -1);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor got(shot.pixel(x, y));
            const QPoint local = QPoint(x, y) - client;
            const bool inPicture = target.rect().contains(local);
            if (got == kCover) ++covered;
            if (got == kCover || (inPicture && got != target.colourAt(local))) {
                if (wrong++ == 0) firstWrong = QPoint(x, y);
            }
        }
    EXPECT_EQ(covered, 0) << "pixels of the covering window in the shot";
    // The screen is left as it was: the cover over the corner, the picture beside it.
    if (scene.cover != Scene::none) {
        EXPECT_TRUE(screenShows(frame.topLeft() + QPoint(30, 30), kCover));
    }
    EXPECT_TRUE(screenShows(target.mapToGlobal(pick), quadrantColour(2)));
    EXPECT_EQ(wrong, 0) << "first at " << firstWrong.x() << "," << firstWrong.y();
}

INSTANTIATE_TEST_SUITE_P(
    , WindowCaptureX11,
    ::testing::Combine(::testing::Values(Road{"ActiveWindowLink", "glimra://grab/window/active?then=save",
                                              false, false},
                                         Road{"AreaHotkeyThenSpaceClick", nullptr, true, true}),
                       ::testing::Values(Scene{"Unmanaged", Scene::unmanaged, {500, 320}},
                                         Scene{"KeptAbove", Scene::keptAbove, {500, 320}},
                                         // Nothing over it, but its right part lies beyond the screen's edge.
                                         Scene{"PastTheEdge", Scene::none, {1650, 320}})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });
