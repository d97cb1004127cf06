// A full-screen capture in the editor at the display scales users run: Glimra is started with
// Qt's scale factor, so its screen reports that device pixel ratio, and everything is checked
// from outside: the editor window's pixels on the X server, a drag through XTest, the saved file.
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "library/IndexMachine.h"
#include "library/ScreenLib.h"
#include "output/ImageSaver.h"
#include "platform/ScreenGrabber.h"
#include "platform/UserDefaults.h"

#include "support/GlimraProcess.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace glimra;
using namespace glimra::test;

namespace {

QString screenshotFolder() {
    const QString folder = sandbox() + QStringLiteral("/Screenshots");
    QDir().mkpath(folder);
    return folder;
}

struct WindowPlace {
    quint32 id = 0;
    QRect client; // root coordinates, device pixels
    QString name;
};

// The visible top-level windows of the glimra process.
std::vector<WindowPlace> glimraWindows() {
    QByteArray out;
    if (run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--class", "^glimra$"}, &out) != 0)
        return {};
    std::vector<WindowPlace> windows;
    for (const QByteArray& line : out.split('\n')) {
        bool ok = false;
        const quint32 id = line.trimmed().toUInt(&ok);
        if (!ok) continue;
        QByteArray info;
        if (run(QStringLiteral("xwininfo"), {"-id", QString::number(id)}, &info) != 0) continue;
        const QString text = QString::fromUtf8(info);
        auto field = [&](const char* name) {
            const QRegularExpression re(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"));
            return re.match(text).captured(1).toInt();
        };
        const QRect r(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                      field("Height"));
        const QString name =
            QRegularExpression(QStringLiteral("Window id: \\S+ \"([^\"]*)\"")).match(text).captured(1);
        windows.push_back({id, r, name});
    }
    return windows;
}

QString windowNames() {
    QString names;
    for (const WindowPlace& w : glimraWindows())
        names += QStringLiteral("\n\"%1\" %2x%3").arg(w.name).arg(w.client.width()).arg(w.client.height());
    return names;
}

// The editor window: the largest visible top-level window of the glimra process.
std::optional<WindowPlace> editorWindow() {
    std::optional<WindowPlace> best;
    for (const WindowPlace& w : glimraWindows())
        if (!best || w.client.width() * w.client.height() > best->client.width() * best->client.height())
            best = w;
    if (best && best->client.width() < 200) return std::nullopt;
    return best;
}

bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

int quadrantOf(QColor c) {
    for (int q = 0; q < 4; ++q)
        if (near(c, quadrantColour(q))) return q;
    return -1;
}

// Where the captured screen shows inside the editor window: the box of the largest patch of
// its four colours (the colour readout in the toolbar may show one of them too). Pixels up to
// two apart count as one patch, so the blended seams between the quadrants do not split it.
QRect shotBox(const QImage& window) {
    const int w = window.width(), h = window.height();
    std::vector<char> mask(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(window.constScanLine(y));
        for (int x = 0; x < w; ++x)
            mask[size_t(y) * w + x] = quadrantOf(QColor(row[x])) >= 0;
    }
    QRect best;
    qint64 bestCount = 0;
    std::vector<QPoint> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (mask[size_t(y) * w + x] != 1) continue;
            QRect box;
            qint64 count = 0;
            mask[size_t(y) * w + x] = 2;
            stack.push_back({x, y});
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                box |= QRect(p, QSize(1, 1));
                ++count;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int nx = p.x() + dx, ny = p.y() + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || mask[size_t(ny) * w + nx] != 1)
                            continue;
                        mask[size_t(ny) * w + nx] = 2;
                        stack.push_back({nx, ny});
                    }
            }
            if (count > bestCount) {
                bestCount = count;
                best = box;
            }
        }
    return best;
}

// Random pixels: any scaling, blur or shift of them shows.
QImage noise(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(20);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    return image;
}

// The quadrants with a block of noise beside their meeting point: at 100 % the block must show
// pixel for pixel, which no blurred or shifted drawing does.
class DetailedPicture : public PictureWindow {
public:
    explicit DetailedPicture(const QRect& geometry)
        : PictureWindow(geometry, false), detail(noise(QSize(48, 48))),
          at(geometry.width() / 2 + 40, geometry.height() / 2 + 40) {}
    QColor expected(QPoint p) const {
        const QRect block(at, detail.size());
        return block.contains(p) ? detail.pixelColor(p - at) : colourAt(p);
    }
    // Where the block lies in `image` when it shows there unscaled.
    std::optional<QPoint> findDetail(const QImage& image) const {
        for (int y = 0; y + detail.height() <= image.height(); ++y)
            for (int x = 0; x + detail.width() <= image.width(); ++x)
                if (shows(image, QPoint(x, y))) return QPoint(x, y);
        return std::nullopt;
    }

    const QImage detail;
    const QPoint at;

protected:
    void paintEvent(QPaintEvent* event) override {
        PictureWindow::paintEvent(event);
        QPainter(this).drawImage(at, detail);
    }

private:
    bool shows(const QImage& image, QPoint origin) const {
        for (int y = 0; y < detail.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(origin.y() + y)) + origin.x();
            const QRgb* want = reinterpret_cast<const QRgb*>(detail.constScanLine(y));
            for (int x = 0; x < detail.width(); ++x)
                if ((row[x] & 0xffffffu) != (want[x] & 0xffffffu)) return false;
        }
        return true;
    }
};

class DisplayScale : public ::testing::TestWithParam<double> {
protected:
    // Glimra at this test's ratio with a full-screen capture of the known picture in its editor.
    void captureIntoEditor() {
        QDir(screenshotFolder()).removeRecursively();
        Settings& s = Settings::shared();
        s.setDefaultFolderURL(screenshotFolder());
        s.setAfterGrabShow(true);
        s.setAfterGrabSave(false);
        s.setAfterGrabCopy(false);
        UserDefaults::standard().synchronize();

        screen = grabber.rootRect();
        ASSERT_FALSE(screen.isEmpty());
        // The whole screen in four known colours, so the shot's extent and middle show.
        picture = std::make_unique<DetailedPicture>(screen);
        picture->show();
        ASSERT_TRUE(waitFor([&] {
            const QImage px = grabber.grab(QRect(screen.bottomRight(), QSize(1, 1)));
            return !px.isNull() && QColor(px.pixel(0, 0)) == quadrantColour(3);
        }));

        qputenv("QT_SCALE_FACTOR", QByteArray::number(GetParam()));
        glimra = std::make_unique<GlimraProcess>();
        qunsetenv("QT_SCALE_FACTOR");
        ASSERT_TRUE(glimra->started);
        ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: Glimra is ready"))) << glimra->log.toStdString();
        GlimraProcess({QStringLiteral("glimra://grab/fullscreen")}).finished(5000);
        const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
        ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: screenshot ") + size)) << glimra->log.toStdString();
        picture->hide();
        ASSERT_TRUE(waitFor([&] { return (editor = editorWindow()).has_value(); }, 5000));
    }

    // Keys go through XTest to the focused editor, as a user types them.
    void type(const char* keys) {
        xdo({"windowactivate", "--sync", QString::number(editor->id)});
        xdo({"key", QLatin1String(keys)});
    }

    // The window settles (the window manager may still place it, a zoom may animate): the same
    // picture for a fifth of a second, since on a loaded machine two quick grabs can fall
    // between two frames of an animation. `shown` is the window's picture, `box` the shot in it.
    bool settle() {
        QImage before;
        QElapsedTimer same;
        return waitFor(
            [&] {
                editor = editorWindow();
                if (!editor) return false;
                before = shown;
                shown = grabber.grab(editor->client);
                box = shotBox(shown);
                if (box.isEmpty() || shown != before) {
                    same.invalidate();
                    return false;
                }
                if (!same.isValid()) same.start();
                return same.elapsed() >= 200;
            },
            5000);
    }

    // A view key, then the settled window. A busy machine may not have taken the key by the time
    // two grabs agree, so the view must change first.
    bool typeAndSettle(const char* keys) {
        const QImage before = shown;
        type(keys);
        return waitFor(
                   [&] {
                       editor = editorWindow();
                       return editor && grabber.grab(editor->client) != before;
                   },
                   5000) &&
               settle();
    }

    ScreenGrabber grabber;
    QRect screen;
    std::unique_ptr<DetailedPicture> picture;
    std::unique_ptr<GlimraProcess> glimra;
    std::optional<WindowPlace> editor;
    QImage shown;
    QRect box;
};

} // namespace

TEST_P(DisplayScale, ACaptureFillsTheCanvasAndADragLandsOnTheScreensPixels) {
    const double ratio = GetParam();
    ASSERT_NO_FATAL_FAILURE(captureIntoEditor());
    const DetailedPicture& picture = *this->picture;

    // 100 %: one pixel of the shot on each device pixel, also at a fractional ratio.
    ASSERT_TRUE(settle());
    ASSERT_TRUE(typeAndSettle("shift+0"));
    EXPECT_TRUE(picture.findDetail(shown).has_value()) << "the 100 % view is not the shot's own pixels";

    ASSERT_TRUE(typeAndSettle("shift+1")); // fit

    // The shot spans the canvas: centred across the window (the canvas is its full width) and
    // reaching the fit's margin of 10 points at the sides or at the bottom.
    const int w = shown.width(), h = shown.height();
    const int left = box.left(), right = w - 1 - box.right(), bottom = h - 1 - box.bottom();
    const int margin = int(std::ceil(10 * ratio)) + 3;
    EXPECT_LE(std::abs(left - right), 3) << "shot box " << box.x() << "," << box.y() << " " << box.width()
                                         << "x" << box.height() << " in " << w << "x" << h;
    EXPECT_TRUE(left <= margin || bottom <= margin) << "left " << left << ", bottom " << bottom;
    // Its proportions and its middle are the screen's: the four colours meet at the box's centre.
    EXPECT_NEAR(double(box.width()) / box.height(), double(screen.width()) / screen.height(), 0.02);
    const QPoint mid = box.center();
    EXPECT_EQ(quadrantOf(shown.pixelColor(mid + QPoint(-3, -3))), 0);
    EXPECT_EQ(quadrantOf(shown.pixelColor(mid + QPoint(3, 3))), 3);

    // A rectangle dragged from one screen point to another, where the editor shows them.
    const double k = double(box.width()) / screen.width();
    auto onWindow = [&](QPoint image) {
        return editor->client.topLeft() + box.topLeft() +
               QPoint(int(std::lround(image.x() * k)), int(std::lround(image.y() * k)));
    };
    const QPoint from(screen.width() / 4, screen.height() / 4),
        to(screen.width() * 3 / 5, screen.height() * 2 / 3);
    type("r");
    spin(100);
    drag(onWindow(from), onWindow(to));
    spin(200);
    type("ctrl+s");
    QStringList files;
    ASSERT_TRUE(waitFor(
        [&] {
            files = QDir(screenshotFolder()).entryList({QStringLiteral("*.png")}, QDir::Files);
            return !files.isEmpty();
        },
        5000))
        << glimra->log.toStdString();
    const QImage saved =
        QImage(screenshotFolder() + QLatin1Char('/') + files.first()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(saved.size(), screen.size()) << "the file keeps every pixel of the screen";

    // The rectangle's outline: the pixels that are none of the screen's colours.
    QRect drawn;
    for (int y = 0; y < saved.height(); ++y)
        for (int x = 0; x < saved.width(); ++x)
            if (!near(saved.pixelColor(x, y), picture.expected(QPoint(x, y)), 40)) drawn |= QRect(x, y, 1, 1);
    ASSERT_FALSE(drawn.isEmpty()) << "no rectangle in the saved file";
    // Within the stroke and a window pixel of rounding, in image pixels.
    const int slack = int(std::ceil(2 / k)) + 12;
    EXPECT_NEAR(drawn.left(), from.x(), slack);
    EXPECT_NEAR(drawn.top(), from.y(), slack);
    EXPECT_NEAR(drawn.right(), to.x(), slack);
    EXPECT_NEAR(drawn.bottom(), to.y(), slack);
}

// The library window fits the screen at every ratio, and a library screenshot taken at the
// display's scale shows in quick look at its size in points: one pixel of the file on each
// device pixel of the panel, not scaled up by the ratio.
TEST_P(DisplayScale, QuickLookShowsALibraryShotAtItsPointSize) {
    const double ratio = GetParam();
    const QString folder = screenshotFolder();
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    Settings& s = Settings::shared();
    s.setDefaultFolderURL(folder);
    s.setLibEnabled(true);
    // Started in the tray alone: the intro's window would take the keyboard from the library.
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    UserDefaults::standard().setBool(QStringLiteral("libAllowOCR"), false);
    UserDefaults::standard().synchronize();

    // Saved as the editor saves a shot taken at this ratio, and indexed into the library's store.
    const QImage picture = noise(QSize(720, 480));
    const QString path = folder + QStringLiteral("/SCR-20240110-aaaa.png");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ImageSaver::encodePng(picture, ratio));
    }
    {
        ScreenLib lib(folder, s);
        lib.load();
        ASSERT_TRUE(waitFor([&] { return lib.loaded.load(); }));
        lib.indexMachine->indexFile(path, {{QStringLiteral("dpr"), QString::number(ratio)}});
        ASSERT_EQ(lib.recordCount(), 1);
    }

    qputenv("QT_SCALE_FACTOR", QByteArray::number(ratio));
    GlimraProcess glimra;
    qunsetenv("QT_SCALE_FACTOR");
    ASSERT_TRUE(glimra.started);
    ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"))) << glimra.log.toStdString();
    GlimraProcess({QStringLiteral("glimra://lib")}).finished(5000);
    std::optional<WindowPlace> library;
    ASSERT_TRUE(waitFor([&] {
        for (const WindowPlace& w : glimraWindows())
            if (w.name.startsWith(QLatin1String("Glimra Library"))) library = w;
        return library.has_value();
    })) << glimra.log.toStdString()
        << windowNames().toStdString();
    // The whole window on the screen, also where the screen is only 540 points high.
    ScreenGrabber grabber;
    EXPECT_TRUE(grabber.rootRect().contains(library->client))
        << library->client.y() << " + " << library->client.height() << " at ratio " << ratio;
    spin(300); // the gallery loads its one item
    xdo({"windowactivate", "--sync", QString::number(library->id)});
    xdo({"key", "Down"});
    xdo({"key", "space"});

    std::optional<WindowPlace> panel;
    ASSERT_TRUE(waitFor([&] {
        panel.reset();
        for (const WindowPlace& w : glimraWindows())
            if (w.id != library->id && w.client.width() > 100) panel = w;
        return panel.has_value();
    })) << glimra.log.toStdString();
    EXPECT_EQ(panel->client.size(), picture.size()) << "at ratio " << ratio;

    // Inside its rounded corners the panel shows the file's pixels as they are.
    QImage shown;
    const int corner = int(std::ceil(10 * ratio)) + 2;
    const QRect inside = QRect(QPoint(0, 0), picture.size()).adjusted(corner, corner, -corner, -corner);
    EXPECT_TRUE(waitFor([&] {
        shown = grabber.grab(panel->client);
        if (shown.size() != picture.size()) return false;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                if ((shown.pixel(x, y) & 0xffffffu) != (picture.pixel(x, y) & 0xffffffu)) return false;
        return true;
    })) << "the panel's picture is scaled, shifted or blurred";
}

// A click with the text tool on a fitted shot zooms to 100 % (one image pixel per device pixel,
// so the text is typed at its size in points) with the clicked pixel kept under the pointer.
TEST_P(DisplayScale, TextClickedOnAFittedShotIsTypedAtFullSizeUnderThePointer) {
    ASSERT_NO_FATAL_FAILURE(captureIntoEditor());
    type("shift+1");
    ASSERT_TRUE(settle());
    const double k = double(box.width()) / screen.width();
    ASSERT_LT(k, 0.95) << "the fit must zoom out for this test";
    // Up and left of the noise block, so the new text box does not cover it.
    const QPoint clicked = picture->at - QPoint(190, 140);
    const QPoint inWindow =
        box.topLeft() + QPoint(int(std::lround(clicked.x() * k)), int(std::lround(clicked.y() * k)));
    const QPoint at = editor->client.topLeft() + inWindow;
    type("t");
    spin(100);
    xdo({"mousemove", QString::number(at.x()), QString::number(at.y())});
    xdo({"click", "1"});
    spin(200);
    xdo({"type", "Hi"});
    ASSERT_TRUE(settle());
    const std::optional<QPoint> detail = picture->findDetail(shown);
    ASSERT_TRUE(detail.has_value()) << "not at 100 %, or blurred";
    const QPoint clickedNow = *detail - (picture->at - clicked);
    EXPECT_LE((clickedNow - inWindow).manhattanLength(), 3)
        << "clicked pixel at " << clickedNow.x() << "," << clickedNow.y() << ", pointer at " << inWindow.x()
        << "," << inWindow.y();
}

// Typed keys undo a crop (Ctrl+Z) and take it back whole (Ctrl+Alt+Z, Uncrop) in the shown
// editor. A selection in the shot's top-left quadrant cropped leaves that colour alone.
TEST_P(DisplayScale, CtrlZUndoesACropAndCtrlAltZUncrops) {
    ASSERT_NO_FATAL_FAILURE(captureIntoEditor());
    type("shift+1");
    ASSERT_TRUE(settle());
    // The share of the window in a quadrant's colour, also where a selection dims it.
    auto share = [&](int q) {
        const QColor want = quadrantColour(q);
        const int top = std::max({want.red(), want.green(), want.blue()});
        qint64 n = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                const double k = double(std::max({c.red(), c.green(), c.blue()})) / top;
                if (k >= 0.5 && k <= 1.01 && std::abs(c.red() - want.red() * k) <= 6 &&
                    std::abs(c.green() - want.green() * k) <= 6 && std::abs(c.blue() - want.blue() * k) <= 6)
                    ++n;
            }
        return double(n) / (qint64(shown.width()) * shown.height());
    };
    auto whole = [&] { return share(0) > 0.1 && share(3) > 0.1; };
    auto croppedToTopLeft = [&] { return share(0) > 0.02 && share(1) < 0.01 && share(3) < 0.01; };
    ASSERT_TRUE(whole());
    const double k = double(box.width()) / screen.width();
    const QPoint origin = editor->client.topLeft() + box.topLeft();
    auto onWindow = [&](double fx, double fy) {
        return origin +
               QPoint(int(std::lround(screen.width() * fx * k)), int(std::lround(screen.height() * fy * k)));
    };
    // Each drag starts outside the selection the last step may have left, so it draws a new one.
    const struct {
        const char* keys;
        const char* what;
        double from, to; // of the screen's width and height
    } cases[] = {{"ctrl+z", "Undo", 0.05, 0.2}, {"ctrl+alt+z", "Uncrop", 0.25, 0.45}};
    for (const auto& c : cases) {
        drag(onWindow(c.from, c.from), onWindow(c.to, c.to));
        spin(100);
        type("Return");
        ASSERT_TRUE(waitFor([&] { return settle() && croppedToTopLeft(); }))
            << c.what << ": the crop did not happen";
        type(c.keys);
        type("shift+1"); // the whole shot in view again, if it is back
        EXPECT_TRUE(waitFor([&] { return settle() && whole(); }))
            << c.what << " (" << c.keys << ") did not bring the whole shot back";
    }
}

// K in the shown editor brings the backdrop panel up beside the canvas, on screen: its
// swatches and sliders are the colourful pixels in the room kept for it, where the bare canvas
// shows only its grey checkerboard.
TEST_P(DisplayScale, KShowsTheBackdropPanelInTheRoomKeptForIt) {
    const double ratio = GetParam();
    ASSERT_NO_FATAL_FAILURE(captureIntoEditor());
    ASSERT_TRUE(settle());
    // The panel wants a wider editor: the window grows (at ratio 2 the window manager holds it to
    // the screen) and repaints at its new size only after that, so two equal grabs in a row can
    // still be the old picture. Wait for the panel's own pixels instead.
    // They are the panel's right part (it is 280 points wide, 20 from the window's right), below
    // the toolbar.
    auto panelPixels = [&] {
        const int right = shown.width() - int(std::ceil(30 * ratio));
        const int left = shown.width() - int(std::floor(220 * ratio));
        qint64 colourful = 0;
        for (int y = std::max(0, box.top()); y < shown.height(); ++y)
            for (int x = std::max(0, left); x < right; ++x) {
                const QColor c = shown.pixelColor(x, y);
                const int spread =
                    std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
                if (spread > 60) ++colourful;
            }
        return colourful;
    };
    type("k");
    // The backdrop drawn round the shot moves left of the panel's room, and the panel shows there.
    auto room = [&] { return shown.width() - int(std::floor(300 * ratio)); };
    const qint64 wanted = qint64(2000 * ratio * ratio);
    EXPECT_TRUE(waitFor([&] { return settle() && box.right() < room() && panelPixels() > wanted; }, 8000))
        << "shot box right " << box.right() << " (room from " << room() << "), " << panelPixels()
        << " coloured pixels in the panel's room";
}

INSTANTIATE_TEST_SUITE_P(Ratios, DisplayScale, ::testing::Values(1.0, 1.5, 2.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return QStringLiteral("x%1").arg(info.param * 10).toStdString();
                         });
