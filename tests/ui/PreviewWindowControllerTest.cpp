// The thumbnail panel offscreen: its size and place rules, its keys and buttons acting on the
// hub's screenshot, the settings-driven controls and the tooltip labels.
#include "ui/PreviewWindowController.h"

#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "core/KeyEvt.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/CtrlButton.h"
#include "ui/KeyableWindow.h"
#include "ui/MainWindowController.h"
#include "ui/PinWindowController.h"
#include "ui/PreviewViewController.h"
#include "ui/ViewController.h"

#include "support/TestUtil.h"

#include <QCursor>
#include <QLabel>

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::lastEvent;
using glimra::test::waitFor;

namespace {

// Checks the thumbnail panel through its controller, without real input events. The size and place
// rules are static functions tested on bare numbers; the remaining tests build Shown, which loads
// a plain-coloured image into the shared AppLogic and has the hub open the panel on it. The tests
// then call handleKey, click buttons or change settings, and read the outcome from widget state
// and from the last telemetry event of a given name. AppLogic, Settings and Telemetry are shared
// between tests, so a test sets the values it depends on.
QImage shot(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(220, 120, 40));
    return image;
}

// The editor with a screenshot, and the thumbnail of it on screen.
struct Shown {
    // Declared before the constructor body runs, so the hub can be pointed at it there. The
    // destructor body runs before this member is destroyed, so the pins are cleared while the
    // editor window still exists.
    MainWindowController window;
    PreviewWindowController* preview = nullptr;
    // The order matters: the hub gets its editor window before the image is loaded, and imgSource
    // is dereferenced only after the load. The checks are EXPECT because gtest's fatal ASSERT
    // macros cannot be used in a constructor.
    Shown(int w = 400, int h = 300) {
        new ViewController(window);
        AppLogic& hub = AppLogic::shared();
        hub.winMain = &window;
        Framer::shared().setDpr(1);
        EXPECT_TRUE(hub.loadImage(shot(w, h), false));
        // Replaces the pointer source before the panel is placed, so placement doesn't depend on
        // where the real cursor is. (300, 300) is the bottom-right corner of the capture rectangle
        // passed next: 100 + 200 on both axes.
        PreviewWindowController::pointer() = [] { return QPointF(300, 300); };
        hub.showPreview(*hub.imgSource, QRectF(100, 100, 200, 200));
        preview = qobject_cast<PreviewWindowController*>(hub.wcPreview.data());
        EXPECT_NE(preview, nullptr);
        EXPECT_TRUE(waitFor([this] { return preview->window()->isVisible(); }, 2000));
    }
    // Undoes what would outlive the test: pins belong to the shared hub, and a left-over one would
    // break the checks for exactly one pin. The pointer source goes back to the real cursor.
    ~Shown() {
        AppLogic::shared().pins.clear();
        PreviewWindowController::pointer() = [] { return QPointF(QCursor::pos()); };
    }
};

// The flags come in the order shift, command, option, so key(8, false, true) is command alone. The
// event's third field stays empty; these tests identify a key by its code and modifiers.
KeyEvt key(int code, bool shift = false, bool command = false, bool option = false) {
    return KeyEvt{code, modifiers(shift, command, option), {}};
}

} // namespace

// The expected numbers fit together. For 1920x1080, a width of 187 gives a row of 187 * 1080 /
// 1920 = 105, and the panel adds 70, or 54 when auto-closing. 500x3000 stops at a row of 190, so
// its width shrinks to 32. 3000x100 gives a row of 6, where 6 + 70 would be 76, but the height
// stays at 90. 2000x5 rounds to a row of 0 and must yield width 0, not a division by zero.
TEST(Preview, SizeFollowsTheImageWithinItsLimits) {
    const struct {
        int w, h;
        bool autoClosing;
        int row, height, imageWidth;
    } cases[] = {
        {1920, 1080, false, 105, 175, 187}, {1920, 1080, true, 105, 159, 187},
        {500, 3000, false, 190, 260, 32},   {3000, 100, false, 6, 90, 180},
        {2000, 5, false, 0, 90, 0},
    };
    for (const auto& c : cases) {
        const auto l = PreviewWindowController::layoutFor(c.w, c.h, c.autoClosing);
        EXPECT_EQ(l.row, c.row) << c.w << "x" << c.h;
        EXPECT_EQ(l.height, c.height) << c.w << "x" << c.h;
        EXPECT_EQ(l.imageWidth, c.imageWidth) << c.w << "x" << c.h;
    }
}

// The panel is 204 wide, so a pointer at x = 500 on the right edge of the capture puts the panel's
// left edge at 500 - 204 = 296. Near the screen corner the unclamped place would be (1910, 1075);
// clamping brings it to (1716, 905).
TEST(Preview, PlacedFromThePointerTowardsTheCaptureAndKeptOnItsScreen) {
    const QRectF rect(100, 100, 400, 300);
    const QList<QRectF> screen{QRectF(0, 0, 1920, 1080)};
    const int h = 175;
    const struct {
        QPointF pointer;
        QPointF place;
    } cases[] = {
        {{500, 400}, {296, 400 - h}}, // bottom-right corner: above and to the left
        {{100, 100}, {100, 100}},     // top-left corner: below and to the right
        {{300, 400}, {300, 400 - h}}, // the horizontal middle: the left edge at the pointer
        {{300, 250}, {300, 250 - h}}, // the vertical middle too: the bottom edge at the pointer
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreviewWindowController::placeFor(c.pointer, rect, h, screen), c.place) << c.pointer.x();
    // Near the screen's corner the panel moves inside it; outside every screen nothing clamps.
    EXPECT_EQ(PreviewWindowController::placeFor({1910, 1075}, QRectF(1910, 1075, 5, 3), h, screen),
              QPointF(1920 - 204, 1080 - h));
    EXPECT_EQ(PreviewWindowController::placeFor({2500, 10}, QRectF(2500, 10, 5, 3), h, screen),
              QPointF(2500, 10));
}

TEST(Preview, ShowsTheScreenshotSizedAndReportsIt) {
    // Set before the panel is built, because the expected height of 175 holds for the manual mode;
    // auto-closing would give 159.
    Settings::shared().setThumbnailClosing(QStringLiteral("manual"));
    Shown s(1920, 1080);
    KeyableWindow& w = *s.preview->window();
    EXPECT_EQ(w.size(), QSize(204, 175));
    const QVariantMap event = lastEvent(QStringLiteral("preview"));
    // The event carries the size of the scaled image, 187x105, not that of the panel or of the
    // screenshot.
    EXPECT_EQ(event.value(QStringLiteral("width")).toInt(), 187);
    EXPECT_EQ(event.value(QStringLiteral("height")).toInt(), 105);
    PreviewViewController& view = *s.preview->controller();
    EXPECT_EQ(view.viewImgContainer->size(), QSize(187, 105));
    EXPECT_TRUE(view.btnClose->isVisible());
    EXPECT_TRUE(view.viewGrip->isVisible());
    // Loading a screenshot and showing its thumbnail must not bring up the editor.
    EXPECT_FALSE(s.window.isVisible());
    // The same panel serves the next thumbnail.
    AppLogic::shared().showPreview(shot(500, 3000), QRectF(0, 0, 500, 3000));
    EXPECT_EQ(AppLogic::shared().wcPreview.data(), s.preview);
    // Only the height follows the new image: 190 + 70 = 260, while the width stays 204 although
    // the image is just 32 wide.
    EXPECT_EQ(w.size(), QSize(204, 260));
}

// Closing modes other than "auto" are expected to act like "manual", which the made-up value
// "anything" stands for. A three-character token brings the upload button; the two-character and
// empty ones don't.
TEST(Preview, ControlsFollowTheClosingModeAndTheToken) {
    Shown s;
    PreviewViewController& view = *s.preview->controller();
    const struct {
        const char* closing;
        const char* token;
        bool closeAndGrip, upload;
        int padding;
    } cases[] = {
        {"auto", "ab", false, false, 9},
        {"manual", "abc", true, true, 25},
        {"anything", "", true, false, 25},
    };
    for (const auto& c : cases) {
        Settings::shared().setThumbnailClosing(QLatin1String(c.closing));
        Settings::shared().setToken(QLatin1String(c.token));
        // The new settings are applied by this explicit call, and the checks follow without
        // running the event loop, so visibility and layout must be updated before it returns.
        view.updateControls();
        // In Qt isVisible is true only when the parents are shown too, so these checks rely on
        // Shown having waited for the panel.
        EXPECT_EQ(view.btnClose->isVisible(), c.closeAndGrip) << c.closing;
        EXPECT_EQ(view.viewGrip->isVisible(), c.closeAndGrip) << c.closing;
        EXPECT_EQ(view.btnUpload->isVisible(), c.upload) << c.token;
        EXPECT_EQ(view.paddingTop, c.padding) << c.closing;
        EXPECT_EQ(view.viewImgContainer->y(), c.padding);
    }
    // Settings are shared, so the last case's values would otherwise carry over into later tests.
    Settings::shared().setThumbnailClosing(QStringLiteral("manual"));
    Settings::shared().setToken(QString());
}

// The name is trimmed, while the key keeps its opening parenthesis and its spaces and ends before
// a second parenthesis: "  Upload (Ctrl+E (or F2)" gives "Upload" and "(Ctrl+E ". A text that
// starts with the parenthesis has no name before it, so what follows becomes the name and there is
// no key.
TEST(Preview, TooltipSplitsTheNameFromItsKey) {
    Shown s;
    PreviewViewController& view = *s.preview->controller();
    const struct {
        const char* text;
        const char* name;
        const char* key; // nullptr: the key label is hidden
    } cases[] = {
        {"Copy (Ctrl+C)", "Copy", "(Ctrl+C)"},
        {"  Upload (Ctrl+E (or F2)", "Upload", "(Ctrl+E "},
        {" Plain text ", "Plain text", nullptr},
        {"(Only a key", "Only a key", nullptr},
    };
    for (const auto& c : cases) {
        view.showTooltip(QLatin1String(c.text));
        EXPECT_EQ(view.labelTooltip->text(), QLatin1String(c.name)) << c.text;
        if (c.key) {
            EXPECT_EQ(view.labelTooltipKey->text(), QLatin1String(c.key)) << c.text;
            // isHidden tells whether the label itself was hidden, whatever the state of its
            // parents, so the result doesn't depend on the tooltip being on screen.
            EXPECT_FALSE(view.labelTooltipKey->isHidden()) << c.text;
        } else {
            EXPECT_TRUE(view.labelTooltipKey->isHidden()) << c.text;
            EXPECT_TRUE(view.labelTooltipKey->text().isEmpty()) << c.text;
        }
    }
    // Over a button its own tooltip; over the image nothing.
    const QPoint overPin = view.btnPin->mapTo(s.preview->window(), view.btnPin->rect().center());
    EXPECT_EQ(view.tooltipAt(overPin), QStringLiteral("Pin (Ctrl+P)"));
    // The panel shows it, so the platform's own tooltip is taken away; the next look finds it still.
    EXPECT_TRUE(view.btnPin->toolTip().isEmpty());
    EXPECT_EQ(view.tooltipAt(overPin), QStringLiteral("Pin (Ctrl+P)"));
    const QPoint overImage = view.imgPreview->mapTo(s.preview->window(), view.imgPreview->rect().center());
    EXPECT_EQ(view.tooltipAt(overImage), QString());
}

TEST(Preview, KeysRunTheirCommandsWithTheKeyAsMethod) {
    // Both must be set before the Escape step further down, which expects a copy event.
    Settings::shared().setCopyOnEsc(true);
    Settings::shared().setSaveOnEsc(false);
    Shown s;
    const struct {
        KeyEvt key;
        const char* method; // of the "copyImage" that follows; nullptr: no copy
    } copies[] = {
        {key(8, false, true), "preview:Cmd+C"},
        {key(8, true, true), "preview:Cmd+Shift+C"},
        {key(8, false, true, true), "preview:Cmd+C"},
        {key(8), nullptr},
    };
    // The option modifier is left out of the reported name, so the third case gives the same
    // method as the first. Without command the key is not used at all.
    for (const auto& c : copies) {
        Telemetry::shared().setPreset(QStringLiteral("copyImage"),
                                      {{QStringLiteral("method"), QStringLiteral("none")}});
        // Taken after the preset, so for the unused key the comparison below shows that no copy
        // event replaced it.
        const QVariantMap before = lastEvent(QStringLiteral("copyImage"));
        const bool used = s.preview->handleKey(c.key);
        EXPECT_EQ(used, c.method != nullptr);
        if (c.method)
            EXPECT_EQ(lastEvent(QStringLiteral("copyImage")).value(QStringLiteral("method")).toString(),
                      QLatin1String(c.method));
        else
            EXPECT_EQ(lastEvent(QStringLiteral("copyImage")), before);
    }
    // Tab is swallowed and does nothing.
    AppLogic::shared().showPreview(*AppLogic::shared().imgSource, QRectF(100, 100, 200, 200));
    EXPECT_TRUE(s.preview->handleKey(key(48)));
    EXPECT_TRUE(s.preview->window()->isVisible());

    // Escape copies, then closes with one "hidePreview" naming the key.
    AppLogic::shared().showPreview(*AppLogic::shared().imgSource, QRectF(100, 100, 200, 200));
    ASSERT_TRUE(s.preview->handleKey(key(53)));
    EXPECT_EQ(lastEvent(QStringLiteral("copyImage")).value(QStringLiteral("method")).toString(),
              QStringLiteral("preview:Escape"));
    // One key press leaves two events with different prefixes: "preview:" for the copy and
    // "hotkey:" for the closing.
    EXPECT_EQ(lastEvent(QStringLiteral("hidePreview")).value(QStringLiteral("method")).toString(),
              QStringLiteral("hotkey:Escape"));
    EXPECT_FALSE(s.preview->window()->isVisible());
    // Closing by Escape also drops the image, unlike the copy button, which leaves it in the view.
    EXPECT_FALSE(s.preview->controller()->imgPreview->image.has_value());

    // Return opens the editor; Ctrl+P pins the screenshot.
    AppLogic::shared().showPreview(*AppLogic::shared().imgSource, QRectF(100, 100, 200, 200));
    ASSERT_TRUE(s.preview->handleKey(key(36)));
    EXPECT_FALSE(s.preview->window()->isVisible());
    // The panel must be gone as soon as handleKey returns, but the editor may take a while to
    // appear, so only the editor is waited for.
    EXPECT_TRUE(waitFor([&] { return s.window.isVisible(); }, 2000));
    EXPECT_EQ(lastEvent(QStringLiteral("show")).value(QStringLiteral("method")).toString(),
              QStringLiteral("preview:") + keyName(key(36)));
    AppLogic::shared().showPreview(*AppLogic::shared().imgSource, QRectF(100, 100, 200, 200));
    // The editor is open from the previous step, so the panel comes up only after the editor has
    // hidden.
    ASSERT_TRUE(waitFor([&] { return s.preview->window()->isVisible(); }, 2000));
    ASSERT_TRUE(s.preview->handleKey(key(35, false, true)));
    // Fatal on purpose: the next line dereferences begin(), which is invalid on an empty map.
    ASSERT_EQ(AppLogic::shared().pins.size(), 1u);
    // The pin holds the screenshot at its full 400x300, not the scaled-down image of the panel.
    EXPECT_EQ(AppLogic::shared().pins.begin()->second->image->size(), QSize(400, 300));
    EXPECT_FALSE(s.preview->window()->isVisible());
}

TEST(Preview, ButtonsActOnTheScreenshotAndCloseAsTheyShould) {
    Shown s;
    PreviewViewController& view = *s.preview->controller();
    view.btnCopy->click();
    EXPECT_EQ(lastEvent(QStringLiteral("copyImage")).value(QStringLiteral("method")).toString(),
              QStringLiteral("preview:Button"));
    EXPECT_FALSE(s.preview->window()->isVisible()) << "the copy hides the editor and with it the panel";
    EXPECT_TRUE(view.imgPreview->image.has_value()) << "kept until the next thumbnail";

    AppLogic::shared().showPreview(*AppLogic::shared().imgSource, QRectF(100, 100, 200, 200));
    ASSERT_TRUE(waitFor([&] { return s.preview->window()->isVisible(); }, 2000));
    // Remembers the last event so the check below can show that the close button reports no new
    // "hidePreview", whereas Escape does.
    const QVariantMap hidden = lastEvent(QStringLiteral("hidePreview"));
    view.btnClose->click();
    EXPECT_FALSE(s.preview->window()->isVisible());
    EXPECT_FALSE(view.imgPreview->image.has_value());
    EXPECT_EQ(lastEvent(QStringLiteral("hidePreview")), hidden);

    AppLogic::shared().showPreview(*AppLogic::shared().imgSource, QRectF(100, 100, 200, 200));
    ASSERT_TRUE(waitFor([&] { return s.preview->window()->isVisible(); }, 2000));
    // Measured before the click, since pinning hides the panel.
    const QRectF panel(s.preview->window()->frameGeometry());
    view.btnPin->click();
    ASSERT_EQ(AppLogic::shared().pins.size(), 1u);
    // The pin is centred on the panel horizontally; one pixel of slack allows for rounding when
    // widths are halved.
    EXPECT_NEAR(QRectF(AppLogic::shared().pins.begin()->second->geometry()).center().x(), panel.center().x(),
                1);
    EXPECT_FALSE(s.preview->window()->isVisible());
    EXPECT_EQ(lastEvent(QStringLiteral("pin")).value(QStringLiteral("count")).toInt(), 1);

    AppLogic::shared().showPreview(*AppLogic::shared().imgSource, QRectF(100, 100, 200, 200));
    ASSERT_TRUE(waitFor([&] { return s.preview->window()->isVisible(); }, 2000));
    view.btnEdit->click();
    EXPECT_FALSE(s.preview->window()->isVisible());
    EXPECT_TRUE(waitFor([&] { return s.window.isVisible(); }, 2000));
    EXPECT_EQ(lastEvent(QStringLiteral("show")).value(QStringLiteral("method")).toString(),
              QStringLiteral("preview:Button"));
}

TEST(Preview, WithTheEditorOpenTheEditorHidesFirstAndThePanelFollows) {
    Shown s;
    // Shown leaves the panel visible, so it is hidden first; otherwise the wait at the end could
    // not tell a newly shown panel from the old one.
    s.preview->hide();
    s.window.show();
    ASSERT_TRUE(waitFor([&] { return s.window.isVisible(); }, 2000));
    AppLogic::shared().showPreview(*AppLogic::shared().imgSource, QRectF(100, 100, 200, 200));
    EXPECT_FALSE(s.window.isVisible());
    // Checked before any events are processed: at this moment both windows are hidden, and the
    // panel appears only once the event loop runs in the wait below.
    EXPECT_FALSE(s.preview->window()->isVisible());
    EXPECT_TRUE(waitFor([&] { return s.preview->window()->isVisible(); }, 1000));
}
