// Scrolling captures of a window of ours on the real X server: a scroll area with a known
// long picture, scrolled by synthetic wheel events (automatic capture) or by the "user"
// through xdotool (manual capture), and the stitched image compared with the picture.
#include "app/AppLogic.h"
#include "capture/Capturer.h"
#include "capture/RegionSelector.h"
#include "capture/ScrollCapturer.h"
#include "capture/TerminalWindow.h"
#include "capture/VisionStitcher.h"
#include "capture/X11Fixtures.h"
#include "core/Notifier.h"
#include "core/Settings.h"

#include "platform/UserDefaults.h"
#include "support/GlimraProcess.h"
#include "support/ScrollWindow.h"
#include "support/TestUtil.h"
#include "ui/MainWindowController.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

using namespace glimra;
using namespace glimra::test;

namespace {

constexpr QRect windowRect(200, 150, 240, 300);
constexpr int contentHeight = 1000;

QImage knownContent() {
    QImage img(windowRect.width(), contentHeight, QImage::Format_RGB32);
    QRandomGenerator rng(5);
    for (int y = 0; y < img.height(); y += 4)
        for (int x = 0; x < img.width(); x += 4) {
            const QRgb c = 0xff000000u | (rng.generate() & 0xffffffu);
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx)
                    reinterpret_cast<quint32*>(img.scanLine(y + dy))[x + dx] = c;
        }
    return img;
}

// The scroll window at the tests' place unless told, shown at once.
class PlacedScrollWindow : public ScrollWindow {
public:
    explicit PlacedScrollWindow(const QImage& content, const QRect& geometry = windowRect)
        : ScrollWindow(geometry, content) {
        show();
    }
};

// Monospaced lines at a fixed pitch: "Line number" over and over, numbered outside the rows
// from `firstAlike` to before `endAlike` (none by default).
QImage repeatedLines(int count, int pitch, int width, int firstAlike = 0, int endAlike = -1) {
    QImage img(width, count * pitch, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(pitch - 2);
    p.setFont(font);
    p.setPen(Qt::black);
    const int ascent = QFontMetrics(font).ascent();
    for (int i = 0; i < count; ++i)
        p.drawText(6, i * pitch + 1 + ascent,
                   i >= firstAlike && (endAlike < 0 || i < endAlike)
                       ? QStringLiteral("Line number")
                       : QStringLiteral("Line number %1").arg(i + 1));
    return img;
}

bool samePixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    for (int r = 0; r < x.height(); ++r)
        if (std::memcmp(x.constScanLine(r), y.constScanLine(r), size_t(x.width()) * 4) != 0) return false;
    return true;
}

// The rows of `result` that differ from `expected`, for the failure message.
std::string firstDifference(const QImage& result, const QImage& expected) {
    if (result.size() != expected.size())
        return "size " + std::to_string(result.width()) + "x" + std::to_string(result.height()) +
               " instead of " + std::to_string(expected.width()) + "x" + std::to_string(expected.height());
    const QImage x = result.convertToFormat(QImage::Format_RGB32),
                 y = expected.convertToFormat(QImage::Format_RGB32);
    for (int r = 0; r < x.height(); ++r)
        if (std::memcmp(x.constScanLine(r), y.constScanLine(r), size_t(x.width()) * 4) != 0)
            return "first different row " + std::to_string(r);
    return "same";
}

bool onScreen(const QRect& r, const QImage& expected) {
    return waitFor([&] { return samePixels(ScrollCapturer::grabRegion(QRectF(r)), expected); }, 5000);
}

} // namespace

TEST(ScrollCaptureX11, AutomaticCaptureRebuildsTheWholeContent) {
    const QImage content = knownContent();
    Settings::shared().setScrollingReverseAutoscroll(false);
    const struct {
        int direction;
        int speed;
    } cases[] = {{-1, 2}, {1, 1}};
    for (const auto& c : cases) {
        Settings::shared().setScrollingSpeed(c.speed);
        PlacedScrollWindow window(content);
        if (c.direction > 0) {
            window.verticalScrollBar()->setValue(window.verticalScrollBar()->maximum());
        }
        const int firstRow = c.direction > 0 ? contentHeight - windowRect.height() : 0;
        ASSERT_TRUE(onScreen(windowRect, content.copy(0, firstRow, windowRect.width(), windowRect.height())));

        xdo({"mousemove", "900", "700"});
        bool done = false;
        QImage result;
        ScrollCapturer::start(c.direction, QRectF(windowRect), [&](const QImage& image) {
            result = image;
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done; }, 60000)) << c.direction;
        // The pointer went back to where the user left it.
        EXPECT_TRUE(waitFor([] { return QCursor::pos() == QPoint(900, 700); }, 1000)) << QCursor::pos().x();
        EXPECT_TRUE(samePixels(result, content))
            << "direction " << c.direction << ": " << firstDifference(result, content);
        const int end = c.direction > 0 ? 0 : window.verticalScrollBar()->maximum();
        EXPECT_EQ(window.verticalScrollBar()->value(), end);
        EXPECT_EQ(lastEvent(QStringLiteral("grab:scrolling")).value(QStringLiteral("stopped")), QVariant())
            << "the preset is merged into the road's event, not sent by itself";
    }
}

TEST(ScrollCaptureX11, AKeyPressInterruptsWithTheStripesSoFar) {
    const QImage content = knownContent();
    Settings::shared().setScrollingSpeed(0); // 0.8 s a tick: time to press a key halfway
    PlacedScrollWindow window(content);
    ASSERT_TRUE(onScreen(windowRect, content.copy(0, 0, windowRect.width(), windowRect.height())));
    bool done = false;
    QImage result;
    ScrollCapturer::start(-1, QRectF(windowRect), [&](const QImage& image) {
        result = image;
        done = true;
    });
    spin(2500);
    ASSERT_FALSE(done);
    xdo({"keydown", "shift"});
    spin(100);
    xdo({"keyup", "shift"});
    ASSERT_TRUE(waitFor([&] { return done; }, 5000));
    const int step = window.verticalScrollBar()->singleStep() * 3;
    EXPECT_GT(result.height(), windowRect.height());
    EXPECT_LT(result.height(), contentHeight);
    EXPECT_EQ((result.height() - windowRect.height()) % step, 0) << result.height();
    const QImage expected = content.copy(0, 0, windowRect.width(), result.height());
    EXPECT_TRUE(samePixels(result, expected)) << firstDifference(result, expected);
}

namespace {

// Answers every modal alert as a user would, keeping its text: a test then fails on an alert it
// did not expect instead of waiting on it for ever.
struct AlertAnswer {
    QString title;
    QTimer timer;
    AlertAnswer() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    title = box->text();
                    box->accept();
                }
        });
        timer.start(100);
    }
};

} // namespace

TEST(ScrollCaptureX11, ARegionLowerThanThreeScrollsIsRefused) {
    const QImage content = knownContent();
    // The slowest pace: on a busy machine the scroll area has repainted before the next look.
    Settings::shared().setScrollingSpeed(0);
    AlertAnswer alert;
    PlacedScrollWindow window(content);
    ASSERT_TRUE(onScreen(windowRect, content.copy(0, 0, windowRect.width(), windowRect.height())));
    MainWindowController editor; // holds the notice's view
    AppLogic::shared();
    // One wheel notch moves this scroll area by 60 rows: more than a third of 150.
    bool done = false;
    QImage result = content;
    ScrollCapturer::start(-1, QRectF(windowRect.x(), windowRect.y(), windowRect.width(), 150),
                          [&](const QImage& image) {
                              result = image;
                              done = true;
                          });
    ASSERT_TRUE(waitFor([&] { return done; }, 10000));
    EXPECT_TRUE(result.isNull());
    EXPECT_EQ(alert.title, QString()) << "the scroll went unseen";
    ASSERT_TRUE(Notifier::shared().customHeader);
    EXPECT_EQ(Notifier::shared().customHeader->text(), QStringLiteral("Can't take a scrolling screenshot"));
    ASSERT_TRUE(Notifier::shared().customMessage);
    EXPECT_EQ(Notifier::shared().customMessage->text(),
              QStringLiteral("One scroll moves this content by 60 pixels, more than a third of the selected "
                             "area. Select an area at least 180 pixels tall and try again."));
}

TEST(ScrollCaptureX11, ContentThatCannotScrollGivesThePlainRegion) {
    QImage content = knownContent().copy(0, 0, windowRect.width(), windowRect.height());
    PlacedScrollWindow window(content);
    ASSERT_TRUE(onScreen(windowRect, content));
    // The alert is modal: answer it as a user would, and keep its title.
    AlertAnswer alert;
    bool done = false, second = false;
    QImage result;
    ScrollCapturer::start(-1, QRectF(windowRect), [&](const QImage& image) {
        result = image;
        done = true;
    });
    // A second capture while one runs is refused, and takes nothing over.
    ScrollCapturer::start(-1, QRectF(windowRect), [&](const QImage&) { second = true; });
    ASSERT_TRUE(waitFor([&] { return done && !alert.title.isEmpty(); }, 20000));
    EXPECT_FALSE(second);
    EXPECT_TRUE(samePixels(result, content)) << firstDifference(result, content);
    EXPECT_EQ(alert.title, QStringLiteral("Glimra wasn't able to scroll"));
}

// From the hub's entry to the current screenshot: the selector, the user's scrolling, the
// stitched image and the capture road's record of it.
TEST(ScrollCaptureX11, ManualCaptureFollowsTheUsersScrolling) {
    const QImage content = knownContent();
    PlacedScrollWindow window(content);
    ASSERT_TRUE(onScreen(windowRect, content.copy(0, 0, windowRect.width(), windowRect.height())));
    MainWindowController editor;
    AppLogic& hub = AppLogic::shared();
    hub.imgSource.reset();
    Settings::shared().setAfterGrabShow(false);

    VisionStitcher& stitcher = VisionStitcher::shared();
    hub.grabScrollingManual(QStringLiteral("menu"), std::nullopt);
    ASSERT_TRUE(waitFor([] { return activeRegionSelector && activeRegionSelector->isVisible(); }));
    spin(300);

    // The cut-out: 10 points inside the scroll area on every side.
    const QPoint from = windowRect.topLeft() + QPoint(10, 10), to = windowRect.bottomRight() + QPoint(-9, -9);
    drag(from, to);
    ASSERT_TRUE(waitFor([&] { return stitcher.capturing; }, 3000));
    EXPECT_EQ(stitcher.captureRegion, QRectF(210, 160, 220, 280));
    EXPECT_EQ(activeRegionSelector->state, RegionSelector::State::scrolling);

    // Scrolling happens through the cut-out, into the scroll area underneath.
    const QPoint centre = windowRect.center();
    xdo({"mousemove", QString::number(centre.x()), QString::number(centre.y())});
    spin(400);
    const int notches = 5;
    for (int i = 0; i < notches; ++i) {
        xdo({"click", "5"});
        spin(450);
    }
    const int scrolled = window.verticalScrollBar()->value();
    EXPECT_EQ(scrolled, notches * window.verticalScrollBar()->singleStep() * 3);
    xdo({"keydown", "Escape"});
    spin(100);
    xdo({"keyup", "Escape"});
    ASSERT_TRUE(waitFor([&] { return hub.imgSource.has_value(); }, 3000));
    const QImage expected = content.copy(10, 10, 220, 280 + scrolled);
    EXPECT_TRUE(samePixels(*hub.imgSource, expected)) << firstDifference(*hub.imgSource, expected);
    EXPECT_EQ(hub.metadata.value(QStringLiteral("mode")), QStringLiteral("scrolling"));
    EXPECT_EQ(lastEvent(QStringLiteral("grab:scrolling")).value(QStringLiteral("method")),
              QStringLiteral("menu"));
    EXPECT_TRUE(activeRegionSelector.isNull());
    EXPECT_FALSE(stitcher.capturing);
}

// While the manual capture's frame is up, a hotkey's capture is turned away: a full-screen one
// would take the frame into the picture, an area selection would open over it. The manual
// capture then ends as the user ends it.
TEST(ScrollCaptureX11, AnotherCaptureDuringTheManualFrameIsTurnedAway) {
    const QImage content = knownContent();
    PlacedScrollWindow window(content);
    ASSERT_TRUE(onScreen(windowRect, content.copy(0, 0, windowRect.width(), windowRect.height())));
    MainWindowController editor;
    AppLogic& hub = AppLogic::shared();
    hub.imgSource.reset();
    Capturer::toolPath = QStringLiteral(GLIMRA_BINARY_DIR "/src/glimra-screencapture");
    Settings::shared().setAfterGrabShow(false);
    Settings::shared().setAfterGrabSave(false);
    Settings::shared().setAfterGrabCopy(false);

    VisionStitcher& stitcher = VisionStitcher::shared();
    hub.grabScrollingManual(QStringLiteral("menu"), std::nullopt);
    ASSERT_TRUE(waitFor([] { return activeRegionSelector && activeRegionSelector->isVisible(); }));
    spin(300);
    drag(windowRect.topLeft() + QPoint(10, 10), windowRect.bottomRight() + QPoint(-9, -9));
    ASSERT_TRUE(waitFor([&] { return stitcher.capturing; }, 3000));

    hub.grabScreenshot(QStringLiteral("fullscreen"), QStringLiteral("hotkey"), std::nullopt);
    EXPECT_FALSE(hub.imgSource.has_value()) << "a full-screen capture was taken under the frame";
    // Should a selection open all the same, the "user" ends it, so that the test goes on.
    std::atomic<bool> returned = false, overlayOpened = false;
    std::thread user([&] {
        while (!returned) {
            if (run(QStringLiteral("xdotool"), {"search", "--name", "^glimra-screencapture ready$"}) == 0) {
                overlayOpened = true;
                xdo({"key", "Escape"});
                return;
            }
            QThread::msleep(50);
        }
    });
    const QImage selected = Capturer::interactive(WindowBackgroundMode::transparent, false, false, false);
    returned = true;
    user.join();
    EXPECT_TRUE(selected.isNull());
    EXPECT_FALSE(overlayOpened) << "an area selection opened over the frame";
    ASSERT_TRUE(stitcher.capturing);

    xdo({"mousemove", QString::number(windowRect.center().x()), QString::number(windowRect.center().y())});
    spin(400);
    for (int i = 0; i < 2; ++i) {
        xdo({"click", "5"});
        spin(450);
    }
    xdo({"keydown", "Escape"});
    spin(100);
    xdo({"keyup", "Escape"});
    ASSERT_TRUE(waitFor([&] { return hub.imgSource.has_value(); }, 3000));
    EXPECT_EQ(hub.metadata.value(QStringLiteral("mode")), QStringLiteral("scrolling"));
    EXPECT_GT(hub.imgSource->height(), 280);
    EXPECT_FALSE(stitcher.capturing);
}

// Lines that are all alike scroll into frames that match at every line pitch: how far the
// content moved cannot be told, and the user hears that lines may be missing.
TEST(ScrollCaptureX11, ManualCaptureOfContentThatRepeatsWarnsOfGaps) {
    constexpr int pitch = 13;
    const QRect geometry(200, 100, 300, 400);
    const QImage content = repeatedLines(80, pitch, geometry.width());
    const int previousLines = QApplication::wheelScrollLines();
    QApplication::setWheelScrollLines(5);
    MainWindowController editor; // holds the notice's view
    AppLogic& hub = AppLogic::shared();
    Settings::shared().setAfterGrabShow(false);
    PlacedScrollWindow window(content, geometry);
    window.verticalScrollBar()->setSingleStep(pitch);
    ASSERT_TRUE(onScreen(geometry, content.copy(0, 0, geometry.width(), geometry.height())));
    hub.imgSource.reset();
    hub.grabScrollingManual(QStringLiteral("menu"), std::nullopt);
    ASSERT_TRUE(waitFor([] { return activeRegionSelector && activeRegionSelector->isVisible(); }));
    spin(300);
    drag(geometry.topLeft() + QPoint(10, 10), geometry.bottomRight() + QPoint(-9, -9));
    ASSERT_TRUE(waitFor([] { return VisionStitcher::shared().capturing; }, 3000));
    xdo({"mousemove", QString::number(geometry.center().x()), QString::number(geometry.center().y())});
    spin(400);
    for (int i = 0; i < 4; ++i) {
        xdo({"click", "5"});
        spin(650);
    }
    ASSERT_GT(window.verticalScrollBar()->value(), 0);
    xdo({"keydown", "Escape"});
    spin(100);
    xdo({"keyup", "Escape"});
    ASSERT_TRUE(waitFor([&] { return hub.imgSource.has_value(); }, 3000));
    ASSERT_TRUE(waitFor([] { return !VisionStitcher::shared().capturing; }, 3000));
    ASSERT_TRUE(Notifier::shared().customHeader);
    EXPECT_EQ(Notifier::shared().customHeader->text(), QStringLiteral("Some lines may be missing"));
    QApplication::setWheelScrollLines(previousLines);
}

// A long run of identical lines between numbered ones: inside it every frame matches at each
// line pitch, and the wheel clicks seen, at the distance a click moved the numbered lines,
// tell the move. The result is the content, row for row, and no warning.
TEST(ScrollCaptureX11, ManualCaptureThroughARunOfIdenticalLinesFollowsTheWheel) {
    constexpr int pitch = 13;
    const QRect geometry(200, 100, 300, 300);
    const QImage content = repeatedLines(80, pitch, geometry.width(), 20, 55);
    const int previousLines = QApplication::wheelScrollLines();
    QApplication::setWheelScrollLines(5);
    MainWindowController editor; // holds the notice's view
    AppLogic& hub = AppLogic::shared();
    Settings::shared().setAfterGrabShow(false);
    PlacedScrollWindow window(content, geometry);
    window.verticalScrollBar()->setSingleStep(pitch);
    ASSERT_TRUE(onScreen(geometry, content.copy(0, 0, geometry.width(), geometry.height())));
    hub.imgSource.reset();
    hub.grabScrollingManual(QStringLiteral("menu"), std::nullopt);
    ASSERT_TRUE(waitFor([] { return activeRegionSelector && activeRegionSelector->isVisible(); }));
    spin(300);
    drag(geometry.topLeft() + QPoint(10, 10), geometry.bottomRight() + QPoint(-9, -9));
    ASSERT_TRUE(waitFor([] { return VisionStitcher::shared().capturing; }, 3000));
    xdo({"mousemove", QString::number(geometry.center().x()), QString::number(geometry.center().y())});
    spin(400);
    const int notches = (content.height() - geometry.height()) / (5 * pitch) + 2;
    for (int i = 0; i < notches; ++i) {
        xdo({"click", "5"});
        spin(500);
    }
    ASSERT_EQ(window.verticalScrollBar()->value(), window.verticalScrollBar()->maximum());
    xdo({"keydown", "Escape"});
    spin(100);
    xdo({"keyup", "Escape"});
    ASSERT_TRUE(waitFor([&] { return hub.imgSource.has_value(); }, 3000));
    ASSERT_TRUE(waitFor([] { return !VisionStitcher::shared().capturing; }, 3000));
    const QImage expected = content.copy(10, 10, geometry.width() - 20, content.height() - 20);
    EXPECT_TRUE(samePixels(*hub.imgSource, expected)) << firstDifference(*hub.imgSource, expected);
    EXPECT_EQ(VisionStitcher::shared().ambiguousShifts, 0);
    QApplication::setWheelScrollLines(previousLines);
}

// Text lines sequence as a list, for the failure messages.
std::string numbers(const std::vector<int>& v) {
    std::string out;
    int runStart = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i + 1 < v.size() && v[i + 1] == v[i] + 1) continue;
        out += (out.empty() ? "" : " ") + std::to_string(v[size_t(runStart)]);
        if (int(i) != runStart) out += "-" + std::to_string(v[i]);
        runStart = int(i) + 1;
    }
    return out;
}

std::vector<int> range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

// A real terminal scrolled by hand, a notch of five lines at a time, at two paces: every line
// of it once, in order. The area starts inside a line and leaves the cursor's row out, as a
// user's drag would; its frames are ones on which a shift used to be measured a notch short.
TEST(ScrollCaptureX11, ManualCaptureOfATerminalKeepsEveryLine) {
    TerminalWindow terminal(150, {});
    ASSERT_TRUE(terminal.started);
    MainWindowController editor;
    AppLogic& hub = AppLogic::shared();
    Settings::shared().setAfterGrabShow(false);
    const QPoint at(-2, 10);
    const QRect region(terminal.text.topLeft() + at, QSize(152, 484));
    const int ch = terminal.cell.height();
    const int firstLine = (at.y() + ch - 1) / ch + 1;
    const int lastLine = terminal.topLineAtEnd() + (at.y() + region.height()) / ch - 1;
    for (const int pace : {350, 650}) {
        ASSERT_TRUE(terminal.toTop());
        hub.imgSource.reset();
        hub.grabScrollingManual(QStringLiteral("menu"), std::nullopt);
        ASSERT_TRUE(waitFor([] { return activeRegionSelector && activeRegionSelector->isVisible(); }));
        spin(300);
        drag(region.topLeft(), region.bottomRight() + QPoint(1, 1));
        ASSERT_TRUE(waitFor([] { return VisionStitcher::shared().capturing; }, 3000));
        ASSERT_EQ(VisionStitcher::shared().captureRegion, QRectF(region));
        xdo({"mousemove", QString::number(region.center().x()), QString::number(region.center().y())});
        spin(400);
        const int notches = (terminal.lines - TerminalWindow::rows) / 5 + 2;
        for (int i = 0; i < notches; ++i) {
            xdo({"click", "5"});
            spin(pace);
        }
        spin(400);
        xdo({"keydown", "Escape"});
        spin(100);
        xdo({"keyup", "Escape"});
        ASSERT_TRUE(waitFor([&] { return hub.imgSource.has_value(); }, 3000)) << pace;
        const std::vector<int> seen = terminal.readLines(*hub.imgSource, at);
        EXPECT_EQ(seen, range(firstLine, lastLine)) << "pace " << pace << " ms: " << numbers(seen);
        ASSERT_TRUE(waitFor([] { return !VisionStitcher::shared().capturing; }, 3000));
    }
}

// The whole automatic road: the region dragged in the screenshot tool, the wheel, the end of
// the content, and the image as the hub's current screenshot.
TEST(ScrollCaptureX11, AutomaticCaptureThroughTheHub) {
    const QImage content = knownContent();
    PlacedScrollWindow window(content);
    ASSERT_TRUE(onScreen(windowRect, content.copy(0, 0, windowRect.width(), windowRect.height())));
    MainWindowController editor;
    AppLogic& hub = AppLogic::shared();
    hub.imgSource.reset();
    Settings::shared().setAfterGrabShow(false);
    Settings::shared().setEverScrollingCapture(true);
    Settings::shared().setScrollingSpeed(2);
    Capturer::toolPath = QStringLiteral(GLIMRA_BINARY_DIR "/src/glimra-screencapture");
    {
        UserActions user(
            [] { drag(windowRect.topLeft() + QPoint(10, 10), windowRect.bottomRight() - QPoint(10, 10)); });
        hub.grabScrolling(-1, QStringLiteral("hotkey:X"), std::nullopt);
    }
    ASSERT_TRUE(waitFor([&] { return hub.imgSource.has_value(); }, 60000));
    const QImage result = *hub.imgSource;
    // Where the tool put the region's edges is its own business; the result must be the
    // content from there on, down to its end.
    const QImage corner = result.copy(0, 0, 8, 8);
    std::optional<QPoint> at;
    for (int y = 0; y < 20 && !at; ++y)
        for (int x = 0; x < 20 && !at; ++x)
            if (samePixels(content.copy(x, y, 8, 8), corner)) at = QPoint(x, y);
    ASSERT_TRUE(at) << "the result does not start inside the content";
    const int bottomInset = contentHeight - at->y() - result.height();
    EXPECT_GE(bottomInset, 5);
    EXPECT_LE(bottomInset, 15);
    const QImage expected = content.copy(at->x(), at->y(), result.width(), result.height());
    EXPECT_TRUE(samePixels(result, expected)) << firstDifference(result, expected);
    EXPECT_EQ(hub.metadata.value(QStringLiteral("mode")), QStringLiteral("scrolling"));
    const QVariantMap event = lastEvent(QStringLiteral("grab:scrolling"));
    EXPECT_EQ(event.value(QStringLiteral("stopped")), QStringLiteral("endReached"));
    EXPECT_EQ(event.value(QStringLiteral("method")), QStringLiteral("hotkey:X"));
    EXPECT_EQ(event.value(QStringLiteral("height")), result.height());
}

TEST(ScrollCaptureX11, EscapeOrATinySelectionClosesTheSelector) {
    VisionStitcher& stitcher = VisionStitcher::shared();
    bool delivered = false;
    stitcher.callback = [&](const QImage&) { delivered = true; };
    for (bool escape : {true, false}) {
        openRegionSelector([](const QRectF& region) { VisionStitcher::shared().regionSelected(region); });
        ASSERT_TRUE(waitFor([] { return activeRegionSelector && activeRegionSelector->isVisible(); }));
        spin(200);
        if (escape) {
            xdo({"key", "Escape"});
        } else {
            drag(QPoint(600, 400), QPoint(604, 500)); // 4 points wide
        }
        EXPECT_TRUE(waitFor([] { return activeRegionSelector.isNull(); }, 3000)) << escape;
        EXPECT_FALSE(stitcher.capturing);
    }
    EXPECT_FALSE(delivered);
}

// A flick of the wheel that moves the terminal further than two frames share leaves rows that
// no frame showed: the user hears that lines may be missing.
TEST(ScrollCaptureX11, ManualCaptureOfATerminalScrolledTooFarWarnsOfGaps) {
    TerminalWindow terminal(150, {});
    ASSERT_TRUE(terminal.started);
    ASSERT_TRUE(terminal.toTop());
    MainWindowController editor; // holds the notice's view
    AppLogic& hub = AppLogic::shared();
    Settings::shared().setAfterGrabShow(false);
    const QRect region(terminal.text.topLeft(), QSize(terminal.text.width(), 20 * terminal.cell.height()));
    hub.imgSource.reset();
    hub.grabScrollingManual(QStringLiteral("menu"), std::nullopt);
    ASSERT_TRUE(waitFor([] { return activeRegionSelector && activeRegionSelector->isVisible(); }));
    spin(300);
    drag(region.topLeft(), region.bottomRight() + QPoint(1, 1));
    ASSERT_TRUE(waitFor([] { return VisionStitcher::shared().capturing; }, 3000));
    terminal.wheel(5, 1);
    spin(700);
    terminal.wheel(5, 1);
    spin(700);
    // Five notches of five lines: more than the twenty rows of the area.
    terminal.wheel(5, 5);
    spin(700);
    xdo({"keydown", "Escape"});
    spin(100);
    xdo({"keyup", "Escape"});
    ASSERT_TRUE(waitFor([&] { return hub.imgSource.has_value(); }, 3000));
    ASSERT_TRUE(waitFor([] { return !VisionStitcher::shared().capturing; }, 3000));
    ASSERT_TRUE(Notifier::shared().customHeader);
    EXPECT_EQ(Notifier::shared().customHeader->text(), QStringLiteral("Some lines may be missing"));
}

// A terminal whose large font moves 110 pixels a wheel click, scrolled by the running app and
// saved: all of it once, in order.
TEST(ScrollCaptureX11, AutomaticCaptureOfALargeFontTerminalThroughTheApp) {
    TerminalWindow terminal(150, {"-fa", "DejaVu Sans Mono", "-fs", "13"});
    ASSERT_TRUE(terminal.started);
    ASSERT_TRUE(terminal.toTop());
    const QString folder = sandbox() + QStringLiteral("/Screenshots");
    QDir().mkpath(folder);
    Settings& settings = Settings::shared();
    settings.setDefaultFolderURL(folder);
    settings.setAfterGrabSave(true);
    settings.setAfterGrabShow(false);
    settings.setEverScrollingCapture(true);
    // Set up before: the app starts in the tray alone, with no window over the terminal.
    settings.setEverVisitedHotkeys(true);
    settings.setShowIntro(0);
    UserDefaults::standard().synchronize();
    GlimraProcess glimra;
    ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"))) << glimra.log.toStdString();
    // Twenty-four rows from a line's top, the cursor's row far below.
    const QRect region(terminal.text.topLeft(), QSize(terminal.text.width(), 24 * terminal.cell.height()));
    {
        UserActions user([&] { drag(region.topLeft(), region.bottomRight() + QPoint(1, 1)); });
        GlimraProcess({QStringLiteral("glimra://grab/scrolling")}).finished(5000);
    }
    QStringList files;
    ASSERT_TRUE(waitFor(
        [&] {
            files = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
            return !files.isEmpty();
        },
        60000))
        << glimra.log.toStdString();
    const QImage saved(folder + QLatin1Char('/') + files.first());
    const std::vector<int> seen = terminal.readLinesNear(saved, QPoint());
    const int lastLine = terminal.topLineAtEnd() + 23;
    EXPECT_EQ(seen, range(1, lastLine)) << numbers(seen) << "\n" << glimra.log.toStdString();
}
