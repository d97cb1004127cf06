// Capture Active Window in the running app, under a window manager and no compositor, with
// another window lying over the chosen window's corner.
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
#include <QWidget>

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

namespace {

constexpr QRgb coverColour = 0xffd020d0;

// One colour all over, so any of its pixels in a capture shows.
class CoverWindow : public QWidget {
public:
    CoverWindow(const QRect& geometry, Qt::WindowFlags flags) : QWidget(nullptr, flags) {
        setWindowTitle(QStringLiteral("Glimra test cover"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(geometry);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(coverColour)); }
};

bool screenShows(QPoint p, QRgb colour) {
    const QImage px = ScreenGrabber::shared().grab(QRect(p, QSize(1, 1)));
    return !px.isNull() && px.pixel(0, 0) == colour;
}

} // namespace

TEST(WindowCapture, ActiveWindowLeavesOutTheWindowOverItsCorner) {
    const QString folder = sandbox() + QStringLiteral("/Screenshots");
    QDir().mkpath(folder);
    Settings& settings = Settings::shared();
    settings.setDefaultFolderURL(folder);
    settings.setAfterGrabSave(true);
    settings.setAfterGrabShow(false);
    settings.setEverVisitedHotkeys(true);
    settings.setShowIntro(0);
    UserDefaults::standard().synchronize();
    GlimraProcess glimra;
    ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"))) << glimra.log.toStdString();

    const struct {
        const char* name;
        Qt::WindowFlags flags;
    } covers[] = {
        // Kept above by the window manager: listed, but never the active-window pick.
        {"a window kept above", Qt::Window | Qt::WindowStaysOnTopHint},
        // A menu or tooltip of another program: not managed at all.
        {"an unmanaged window", Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint},
    };
    int shots = 0;
    for (const auto& c : covers) {
        PictureWindow target(QRect(300, 200, 500, 360), true, QStringLiteral("Glimra capture target"));
        target.show();
        WindowList list;
        const quint32 id = quint32(target.winId());
        ASSERT_TRUE(waitFor([&] {
            const auto all = list.windows();
            for (const WindowInfo& w : all)
                if (w.layer == 0)
                    return w.number == id && screenShows(target.geometry().center(),
                                                         target.colourAt(target.rect().center()).rgb());
            return false;
        })) << c.name;
        // Over the bottom-right corner of the target, frame and all.
        const QRect client = target.geometry();
        CoverWindow cover(QRect(client.right() - 120, client.bottom() - 90, 260, 200), c.flags);
        cover.show();
        ASSERT_TRUE(waitFor([&] { return screenShows(client.bottomRight() - QPoint(10, 10), coverColour); }))
            << c.name;
        const QRect frame = *list.window(id)->bounds;

        GlimraProcess({QStringLiteral("glimra://grab/window/active")}).finished(5000);
        ++shots;
        QStringList files;
        ASSERT_TRUE(waitFor(
            [&] {
                files = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Time);
                return files.size() == shots;
            },
            10000))
            << c.name << "\n"
            << glimra.log.toStdString();
        const QImage shot =
            QImage(folder + QLatin1Char('/') + files.first()).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shot.size(), frame.size()) << c.name;
        // Every pixel of the client area is the target's own.
        const QPoint origin = client.topLeft() - frame.topLeft();
        int wrong = 0;
        QPoint firstWrong;
        for (int y = 0; y < client.height(); ++y)
            for (int x = 0; x < client.width(); ++x)
                if (QColor(shot.pixel(origin + QPoint(x, y))) != target.colourAt(QPoint(x, y)) &&
                    wrong++ == 0)
                    firstWrong = QPoint(x, y);
        EXPECT_EQ(wrong, 0) << c.name << ": first at " << firstWrong.x() << "," << firstWrong.y();
        // Nor does the cover show in the frame.
        int coverPixels = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                coverPixels += shot.pixel(x, y) == coverColour;
        EXPECT_EQ(coverPixels, 0) << c.name;
        // The screen is as it was: the cover still lies over the corner.
        EXPECT_TRUE(waitFor([&] { return screenShows(client.bottomRight() - QPoint(10, 10), coverColour); }))
            << c.name;
    }
}
