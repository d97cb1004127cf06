// The editor of a running glimra as a user meets it, checked from outside: images handed to
// it, keys and drags through XTest, the window's pixels on the X server.
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "platform/GlobalHotkeys.h"
#include "platform/UserDefaults.h"

#include "platform/TextRecognizer.h"

#include "support/EditorProcess.h"
#include "support/ScreenText.h"
#include "support/TestUtil.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <vector>

using namespace glimra;
using namespace glimra::test;

namespace {

QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Pixels inside `box` (inset by `inset`) that are not `colour`.
int offColour(const QImage& shown, const QRect& box, QColor colour, int inset = 3) {
    int n = 0;
    const QRect inside = box.adjusted(inset, inset, -inset, -inset);
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            n += !EditorProcess::near(shown.pixelColor(x, y), colour);
    return n;
}

// Hands the running editor a plain picture of `size` (saved as `name`) and waits until at least
// `least` of it shows. Its box in the editor's pixels, with `shown` the window as it settled;
// empty when it never showed.
QRect handPlain(EditorProcess& app, const QString& name, QSize size, QColor colour, QSize least,
                QImage& shown) {
    const QString path = sandbox() + QLatin1Char('/') + name;
    EXPECT_TRUE(solid(size, colour).save(path));
    app.hand(path);
    const QString note = QStringLiteral("NOTE: screenshot %1x%2").arg(size.width()).arg(size.height());
    EXPECT_TRUE(app.sawTimes(note, 1)) << app.glimra->log.toStdString();
    QRect box;
    const bool showed = waitFor([&] {
        if (!app.settle(shown)) return false;
        box = EditorProcess::patchOf(shown, colour);
        return box.width() >= least.width() && box.height() >= least.height();
    });
    return showed ? box : QRect();
}

} // namespace

// A new image arrives while a selection is drawn and the pointer is elsewhere: the new image
// shows alone, without the old selection's dimming, outline or labels.
TEST(ViewControllerProcess, ANewImageFromTheClipboardShowsWithoutTheOldSelection) {
    EditorProcess app;
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    const QColor first(60, 140, 210), second(230, 130, 40);
    QImage shown;
    QRect box = handPlain(app, QStringLiteral("first.png"), QSize(500, 300), first, QSize(495, 295), shown);
    ASSERT_FALSE(box.isEmpty()) << "the first image is not shown whole";
    const EditorProcess::Window editor = *app.editor();

    // A selection over the middle: everything around it dims.
    const QPoint origin = editor.client.topLeft() + box.topLeft();
    app.type(QStringLiteral("v"));
    drag(origin + QPoint(150, 90), origin + QPoint(330, 220));
    ASSERT_TRUE(waitFor([&] { return app.settle(shown) && offColour(shown, box, first) > 10000; }))
        << "no dimming around the selection";

    // The pointer leaves the window; the new image comes from the clipboard by URL.
    const QRect screen = app.grabber.rootRect();
    const QPoint away = editor.client.right() + 20 < screen.right()
                            ? QPoint(screen.right() - 5, screen.bottom() - 5)
                            : QPoint(2, screen.bottom() - 2);
    ASSERT_FALSE(editor.client.contains(away));
    xdo({"mousemove", QString::number(away.x()), QString::number(away.y())});
    auto* mime = new QMimeData;
    mime->setImageData(solid(QSize(500, 300), second));
    QGuiApplication::clipboard()->setMimeData(mime);
    spin(100);
    app.hand(QStringLiteral("glimra://load/clipboard"));
    ASSERT_TRUE(app.sawTimes(QStringLiteral("NOTE: screenshot 500x300"), 2)) << app.glimra->log.toStdString();

    // Once the window shows the new image (same size, same place), all of it is plain: no
    // shade, outline or label.
    ASSERT_TRUE(waitFor([&] {
        return app.settle(shown) && EditorProcess::near(shown.pixelColor(box.center()), second);
    })) << "the new image is not shown";
    EXPECT_EQ(offColour(shown, box, second), 0) << "the old selection is still drawn over the new image";
}

namespace {

double luminance(QColor c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(QColor a, QColor b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

} // namespace

// The colour box of the title bar shows the colour under the pointer with its text on it; the
// text stays readable on light and dark colours alike, yellow and cyan included.
TEST(ViewControllerProcess, TheColourReadoutsTextIsReadableOnEveryColour) {
    EditorProcess app;
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    const QColor stripes[] = {QColor(255, 255, 0), QColor(0, 255, 255), QColor(0, 255, 0), QColor(0, 0, 128),
                              QColor(230, 40, 40)};
    constexpr int stripe = 160;
    QImage picture(stripe * int(std::size(stripes)), 300, QImage::Format_RGB32);
    for (int i = 0; i < int(std::size(stripes)); ++i)
        for (int y = 0; y < picture.height(); ++y)
            for (int x = i * stripe; x < (i + 1) * stripe; ++x)
                picture.setPixelColor(x, y, stripes[i]);
    const QString path = sandbox() + QStringLiteral("/stripes.png");
    ASSERT_TRUE(picture.save(path));
    app.hand(path);
    ASSERT_TRUE(app.sawTimes(QStringLiteral("NOTE: screenshot 800x300"), 1)) << app.glimra->log.toStdString();
    QImage shown;
    QRect first;
    ASSERT_TRUE(waitFor([&] {
        if (!app.settle(shown)) return false;
        first = EditorProcess::patchOf(shown, stripes[0]);
        return first.width() >= stripe / 2 - 5 && first.top() > 70;
    })) << "the stripes are not shown";
    const EditorProcess::Window editor = *app.editor();
    const int step = first.width() + 1; // the stripes are shown at one scale side by side
    for (int i = 0; i < int(std::size(stripes)); ++i) {
        const QColor fill = stripes[i];
        SCOPED_TRACE(fill.name().toStdString());
        const QPoint at = editor.client.topLeft() + first.center() + QPoint(i * step, 0);
        xdo({"mousemove", QString::number(at.x()), QString::number(at.y())});
        QRect box;
        ASSERT_TRUE(waitFor([&] {
            if (!app.settle(shown)) return false;
            box = EditorProcess::patchOf(shown.copy(0, 0, shown.width(), 70), fill);
            return box.width() > 40 && box.height() > 10;
        })) << "the colour box does not show the colour";
        // The text's strongest pixels against the box's fill.
        double best = 1;
        int ink = 0;
        for (int y = box.top() + 2; y <= box.bottom() - 2; ++y)
            for (int x = box.left() + 2; x <= box.right() - 2; ++x) {
                const QColor c = shown.pixelColor(x, y);
                if (EditorProcess::near(c, fill, 40)) continue;
                ++ink;
                best = std::max(best, contrast(c, fill));
            }
        EXPECT_GT(ink, 20) << "no text in the colour box";
        EXPECT_GE(best, 4.5) << "the text's contrast with its box";
    }
}

// F fills the selected rectangle, and the option bar shows its new fill at once, as it shows
// it when the rectangle is selected again.
TEST(ViewControllerProcess, TheOptionBarFollowsAFillChangedByKey) {
    EditorProcess app;
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    const QColor colour(205, 215, 230);
    QImage shown;
    const QRect box = handPlain(app, QStringLiteral("plain.png"), QSize(600, 400), colour, QSize(295, 195), shown);
    ASSERT_FALSE(box.isEmpty()) << "the image is not shown";
    const EditorProcess::Window editor = *app.editor();
    const QPoint origin = editor.client.topLeft() + box.topLeft();
    auto at = [&](int x, int y) { return origin + QPoint(box.width() * x / 1000, box.height() * y / 1000); };
    const QRect screen = app.grabber.rootRect();
    const QPoint away = editor.client.right() + 20 < screen.right()
                            ? QPoint(screen.right() - 5, screen.bottom() - 5)
                            : QPoint(2, screen.bottom() - 2);
    // The canvas below the title bar (whose tool buttons follow the tool, not the object)
    // without the image (the rectangle and its knobs change there), the pointer away.
    auto window = [&] {
        xdo({"mousemove", QString::number(away.x()), QString::number(away.y())});
        if (!app.settle(shown)) return QImage();
        QImage out = shown.copy(0, 64, shown.width(), shown.height() - 64);
        QPainter(&out).fillRect(box.adjusted(-12, -12 - 64, 12, 12 - 64), Qt::black);
        return out;
    };
    // A rectangle in the image's lower left, so the option bar over the top of the canvas
    // never covers it.
    app.type(QStringLiteral("r"));
    drag(at(100, 550), at(400, 900));
    QImage outlined;
    ASSERT_TRUE(waitFor([&] { return !(outlined = window()).isNull(); }));
    app.type(QStringLiteral("f"));
    QImage afterKey;
    ASSERT_TRUE(waitFor([&] {
        const QImage inImage = app.settle(shown) ? shown.copy(box) : QImage();
        // The rectangle is filled: its middle takes its colour.
        return !inImage.isNull() && !EditorProcess::near(inImage.pixelColor(inImage.width() * 250 / 1000,
                                                                            inImage.height() * 725 / 1000),
                                                         colour, 20);
    })) << "F does not fill the rectangle";
    ASSERT_FALSE((afterKey = window()).isNull());
    // Selected again: away, then on its filled middle.
    click(at(800, 200));
    spin(300);
    click(at(250, 725));
    spin(300);
    QImage reselected;
    ASSERT_FALSE((reselected = window()).isNull());
    // The bar's frosted ground is drawn afresh when it comes back, a level off here and there;
    // a highlighted button is far more than that.
    auto clearlyDifferent = [](const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return a.width() * a.height();
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += !EditorProcess::near(a.pixelColor(x, y), b.pixelColor(x, y), 8);
        return n;
    };
    EXPECT_GT(clearlyDifferent(reselected, outlined), 0) << "the option bar shows no change of fill";
    EXPECT_EQ(clearlyDifferent(afterKey, reselected), 0)
        << "the option bar after F differs from the one of the rectangle selected again";
}

namespace {

// The text the recogniser reads in `area` of `shown`, grey at three times the size.
QString textIn(const QImage& shown, const QRect& area) {
    QImage part = shown.copy(area).convertToFormat(QImage::Format_Grayscale8);
    part = part.scaled(part.size() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QStringList texts;
    if (const auto lines = TextRecognizer::recognize(part, QStringLiteral("eng")))
        for (const RecognizedLine& line : *lines)
            texts << line.text;
    return texts.join(QLatin1Char(' '));
}

} // namespace

// The tooltip of a title-bar button goes when the button is clicked: it does not stay over the
// canvas while the backdrop panel opens, nor while the pointer rests on the button after.
TEST(ViewControllerProcess, AClickedToolbarButtonTakesItsTooltipAway) {
    EditorProcess app;
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    const QColor colour(205, 215, 230);
    QImage shown;
    ASSERT_FALSE(handPlain(app, QStringLiteral("plain.png"), QSize(600, 400), colour, QSize(251, 1), shown).isEmpty())
        << "the image is not shown";
    const EditorProcess::Window editor = *app.editor();
    // The tool buttons sit in a row across the title bar's left half; the tooltip of the one
    // under the pointer shows just below the title bar, around it.
    const int row = 42;
    auto tooltipAt = [&](int x) {
        return textIn(shown, QRect(std::max(0, x - 160), 64, 320, 40).intersected(shown.rect()));
    };
    int backdropX = -1;
    QString seen;
    for (int x = 40; x < std::min(520, editor.client.width() / 2) && backdropX < 0; x += 16) {
        const QPoint at = editor.client.topLeft() + QPoint(x, row);
        xdo({"mousemove", QString::number(at.x()), QString::number(at.y())});
        spin(150);
        if (!app.settle(shown)) continue;
        const QString text = tooltipAt(x);
        seen += QStringLiteral(" | ") + text;
        if (text.contains(QLatin1String("Backdrop"))) backdropX = x;
    }
    ASSERT_GE(backdropX, 0) << "no button shows the Backdrop tooltip:" << seen.toStdString();
    const QImage plain = shown;
    click(editor.client.topLeft() + QPoint(backdropX, row));
    // The backdrop comes on round the image; the pointer stays on the button.
    ASSERT_TRUE(waitFor(
        [&] {
            return app.settle(shown) && shown.copy(0, 64, shown.width(), shown.height() - 64) !=
                                            plain.copy(0, 64, plain.width(), plain.height() - 64);
        },
        8000))
        << "the click changes nothing";
    spin(800);
    ASSERT_TRUE(app.settle(shown));
    EXPECT_FALSE(tooltipAt(backdropX).contains(QLatin1String("Backdrop")))
        << "the tooltip stays over the canvas: " << tooltipAt(backdropX).toStdString();
}

// The welcome names the area and full-screen hotkeys as they are set: a shortcut the user chose
// earlier at the start, and one recorded in Settings while the welcome shows.
TEST(ViewControllerProcess, TheWelcomeNamesTheCaptureHotkeysAsTheyAreSet) {
    Settings::shared().setEverVisitedHotkeys(false);
    Settings::shared().setShowIntro(1);
    // Alt+Shift+5 for an area; the full screen keeps its default.
    UserDefaults::standard().setObject(
        GlobalHotkeys::storageKey(QStringLiteral("area")),
        QVariantMap{{QStringLiteral("keyCode"), 23},
                    {QStringLiteral("modifiers"), GlobalHotkeys::optionFlag | GlobalHotkeys::shiftFlag}});
    EditorProcess app(false);
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    std::vector<Line> lines;
    auto welcomeSays = [&](const QStringList& words) {
        return waitFor(
            [&] {
                QImage shown;
                if (!app.settle(shown, 2000)) return false;
                lines = linesIn(shown, shown.rect());
                for (const QString& w : words)
                    if (!joined(lines).contains(w)) return false;
                return true;
            },
            10000);
    };
    ASSERT_TRUE(welcomeSays({QStringLiteral("Alt+Shift+5"), QStringLiteral("Shift+Ctrl+1")}))
        << joined(lines).toStdString();
    EXPECT_FALSE(joined(lines).contains(QStringLiteral("Shift+Ctrl+2"))) << joined(lines).toStdString();

    // Set up hotkeys, as the welcome offers: a new full-screen shortcut, recorded by keys.
    const EditorProcess::Window editor = *app.editor();
    const Line* setup = lineWith(lines, QStringLiteral("Set up hotkeys"));
    ASSERT_NE(setup, nullptr) << joined(lines).toStdString();
    click(editor.client.topLeft() + setup->box.center());
    std::optional<EditorProcess::Window> settings;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const EditorProcess::Window& w : app.windows())
                if (w.id != editor.id && w.client.width() >= 300) settings = w;
            return settings.has_value();
        },
        8000))
        << app.windowList().toStdString();
    std::vector<Line> pane;
    const Line* row = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage shown = app.grabber.grab(settings->client);
            pane = linesIn(shown, shown.rect());
            // The recorder field shows the keys it holds; its title may be read with it.
            row = lineWith(pane, QStringLiteral("Ctrl+1"));
            return row != nullptr;
        },
        8000))
        << joined(pane).toStdString();
    click(settings->client.topLeft() + row->box.center());
    spin(400);
    xdo({"key", "alt+shift+6"});
    spin(400);
    // Back to the editor, where the welcome shows the new keys.
    xdo({"windowactivate", "--sync", QString::number(editor.id)});
    ASSERT_TRUE(welcomeSays({QStringLiteral("Alt+Shift+5"), QStringLiteral("Alt+Shift+6")}))
        << joined(lines).toStdString() << app.glimra->log.toStdString();
    EXPECT_FALSE(joined(lines).contains(QStringLiteral("Shift+Ctrl+1"))) << joined(lines).toStdString();
}
