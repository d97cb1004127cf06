// The editor's floating panels and option bar, driven through their controls.
#include "ui/ViewController.h"

#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "backdrop/BackdropViewController.h"
#include "canvas/CtrlHelper.h"
#include "canvas/Framer.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "platform/Autostart.h"
#include "ui/ColorPicker.h"
#include "ui/CtrlColorButton.h"
#include "ui/CtrlTooltippedSegments.h"
#include "ui/CtrlWrappedStack.h"
#include "ui/MainWindowController.h"
#include "ui/cellSliderSize.h"

#include "support/Clipping.h"
#include "support/TestUtil.h"

#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Builds a real editor window around a plain white image, works its panels and option bar by
// clicks, typing and direct calls, and reads the result back from widgets, shared state and
// recorded events. Each Editor points the AppLogic singleton at its own window, loads the image
// before showing the window, and in its destructor removes the annotations and clears that pointer
// while the window still exists. Settings, telemetry and AppLogic are shared by the whole process
// and outlast a test, so tests set the values they start from or compare with a count taken
// beforehand. The welcome tests build the window themselves, because an Editor comes with an
// image.
struct Editor {
    MainWindowController window;
    ViewController* c;
    // The order matters: the controller and winMain are in place before load() goes through
    // AppLogic, and the window gets its size before it is shown. With the default 2400 x 1000
    // image the aspect is 2.4, which the resize tests count on.
    explicit Editor(QSize image = {2400, 1000}) {
        // The notice borrows its view from the editor window: this test's window, not a
        // previous test's.
        Notifier::shared().winNotifier.reset();
        c = new ViewController(window);
        AppLogic::shared().winMain = &window;
        window.resize(1200, 700);
        load(image);
        window.show();
        // Past the selection status's debounce, which the load starts.
        test::spin(AppLogic::selectionStatusDelayMs + 50);
    }
    // A separate void method because a fatal gtest assertion returns from its function and so
    // cannot stand in a constructor. A failed load therefore ends only this method; the
    // constructor carries on and the test is marked failed.
    void load(QSize size) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::white);
        ASSERT_TRUE(AppLogic::shared().loadImage(image, false));
    }
    // The body runs before the members are destroyed, so the shared pointer is cleared while the
    // window is still alive. Removing the objects keeps one test's annotations from being the
    // active object of the next.
    ~Editor() {
        ObjectHandlers::shared().removeAll();
        AppLogic::shared().winMain = nullptr;
    }
    // Replaces the whole text, since the insertion lands on the selection. Use this when the other
    // resize field should follow; setText() does not emit textEdited and so leaves the other field
    // as it was.
    void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        field->insert(text); // emits textEdited, as typing does
    }
    // Joins header and message so one comparison covers both. A missing label counts as empty
    // text, so with no notice at all the result is just the separator, " / ".
    QString notice() const {
        const Notifier& n = Notifier::shared();
        return (n.customHeader ? n.customHeader->text() : QString()) + QStringLiteral(" / ") +
               (n.customMessage ? n.customMessage->text() : QString());
    }
};

} // namespace

// The trailing parenthesis is split off into its own label, so "Ruler (1 or 2)" becomes "Ruler"
// and "(1 or 2)". Text without one stays whole, and the key label is hidden rather than left
// blank.
TEST(ViewControllerTooltip, TheKeyShowsApartFromTheName) {
    Editor e;
    const struct {
        const char* text;
        const char* name;
        const char* key;
        int margin;
    } cases[] = {
        {"Arrow (A)", "Arrow", "(A)", 40},
        {"Ruler (1 or 2)", "Ruler", "(1 or 2)", 40},
        {"Drag the image into another app", "Drag the image into another app", "", 32},
    };
    for (const auto& c : cases) {
        e.c->showTooltip(QString::fromUtf8(c.text), 600);
        EXPECT_EQ(e.c->labelTooltip->text(), QString::fromUtf8(c.name)) << c.text;
        EXPECT_EQ(e.c->labelTooltipKey->text(), QString::fromUtf8(c.key)) << c.text;
        EXPECT_EQ(e.c->labelTooltipKey->isHidden(), *c.key == 0) << c.text;
        // A hidden key label takes no room, so it adds nothing to the expected width. The fixed
        // part also shrinks from 40 to 32 when there is no key.
        const int keyWidth = *c.key ? e.c->labelTooltipKey->sizeHint().width() : 0;
        const QRect frame = e.c->ctrlHelperTooltip->geometry();
        EXPECT_EQ(frame.width(), c.margin + e.c->labelTooltip->sizeHint().width() + keyWidth) << c.text;
        // Centred on the hovered item, hanging 5 points below the top.
        EXPECT_NEAR(frame.center().x(), 600, 1) << c.text;
        EXPECT_EQ(frame.top(), 5);
        EXPECT_TRUE(ViewController::isPanelShown(e.c->ctrlHelperTooltip));
    }
}

// Typing in one field recomputes the other from the image's aspect and selects the matching
// preset, or none (-1). From the rows, segments 0 to 4 stand for a quarter, a third, a half, the
// full size and double: 800 is a third of 2400, and a height of 2000 is twice 1000.
TEST(ViewControllerResize, TypedSizesKeepTheAspectAndMarkThePreset) {
    Editor e; // 2400 x 1000
    // Fills the fields from the image as loaded, hence the full-size preset, segment 3.
    e.c->fillResizeFields();
    EXPECT_EQ(e.c->scSizes->selectedSegment(), 3);
    // The grouping comma is accepted, so "1,200" gives 1200 / 2.4 = 500. A height of 333 gives
    // 799.2, shown as 799, and a width of 800 gives 333.3, shown as 333. Text that is no number
    // puts 1 in the other field and clears the preset.
    const struct {
        bool width;
        const char* typed;
        const char* other;
        int segment;
    } cases[] = {
        {true, "1,200", "500", 2},  {true, "600", "250", 0},   {true, "abc", "1", -1},
        {false, "2000", "4800", 4}, {false, "333", "799", -1}, {true, "800", "333", 1},
    };
    // The rows run on the same fields without a reset, so each one also shows that the text and
    // preset of the row before are replaced.
    for (const auto& c : cases) {
        QLineEdit* typed = c.width ? e.c->txtWidth : e.c->txtHeight;
        QLineEdit* other = c.width ? e.c->txtHeight : e.c->txtWidth;
        e.type(typed, QLatin1String(c.typed));
        EXPECT_EQ(other->text(), QLatin1String(c.other)) << c.typed;
        EXPECT_EQ(typed->text(), QLatin1String(c.typed)) << "the typed field keeps its text";
        EXPECT_EQ(e.c->scSizes->selectedSegment(), c.segment) << c.typed;
    }
    // A preset writes both fields itself: a quarter of 2400 x 1000 is 600 x 250.
    e.c->scSizes->segment(0)->click();
    EXPECT_EQ(e.c->txtWidth->text(), QStringLiteral("600"));
    EXPECT_EQ(e.c->txtHeight->text(), QStringLiteral("250"));
}

// A refused size must change nothing but the notice: the image keeps its width and the panel stays
// open for another try. A size that is accepted, or equal to the current width, closes the panel.
TEST(ViewControllerResize, RefusalsLeaveTheImageAndTheRightSizeLoads) {
    Editor e;
    // Opened by hand, because whether clickResize() closes it is part of what is checked.
    e.c->ctrlHelperPixels->show();
    // Both fields are checked, not just the width: 1200 x 0 and 1200 x 30000 are refused for their
    // height alone. The first row keeps the aspect, 22001 / 2.4 being about 9167, so it is refused
    // for its size and not for its shape.
    const struct {
        const char* w;
        const char* h;
        const char* notice;
    } refused[] = {
        {"22001", "9167", "Can't resize the image / New size is too large"},
        {"0", "500", "Can't resize the image / New size is too small"},
        {"1200", "0", "Can't resize the image / New size is too small"},
        {"1200", "30000", "Can't resize the image / New size is too large"},
    };
    for (const auto& r : refused) {
        // setText() is needed here: typing would recompute the other field, and pairs such as 1200
        // x 30000 could never be entered.
        e.c->txtWidth->setText(QLatin1String(r.w));
        e.c->txtHeight->setText(QLatin1String(r.h));
        e.c->clickResize();
        EXPECT_EQ(e.notice(), QLatin1String(r.notice)) << r.w << "x" << r.h;
        EXPECT_EQ(AppLogic::shared().imgSource->width(), 2400);
        EXPECT_TRUE(ViewController::isPanelShown(e.c->ctrlHelperPixels));
    }
    // The current width only closes the panel, whatever the height says.
    e.c->txtWidth->setText(QStringLiteral("2400"));
    e.c->txtHeight->setText(QStringLiteral("17"));
    e.c->clickResize();
    EXPECT_EQ(AppLogic::shared().imgSource->size(), QSize(2400, 1000));
    EXPECT_FALSE(ViewController::isPanelShown(e.c->ctrlHelperPixels));

    e.c->ctrlHelperPixels->show();
    // Typed this time, so the stale height of 17 from the step before is replaced by 500.
    e.type(e.c->txtWidth, QStringLiteral("1200"));
    e.c->clickResize();
    EXPECT_EQ(AppLogic::shared().imgSource->size(), QSize(1200, 500));
    // The scale is the new width over the old one: 1200 / 2400 = 0.5.
    const QVariantMap event = test::lastEvent(QStringLiteral("resizeImage"));
    EXPECT_DOUBLE_EQ(event.value(QStringLiteral("scale")).toDouble(), 0.5);
    EXPECT_EQ(event.value(QStringLiteral("width")).toInt(), 1200);
    EXPECT_EQ(event.value(QStringLiteral("height")).toInt(), 500);
    EXPECT_FALSE(ViewController::isPanelShown(e.c->ctrlHelperPixels));
}

// A quarter of one pixel is 0.25, which the fields show as 0. The preset does not round up to a
// usable size; clickResize() is what turns the zero down.
TEST(ViewControllerResize, AOnePixelCanvasAtAQuarterIsTooSmall) {
    Editor e(QSize(1, 1));
    e.c->scSizes->segment(0)->click();
    EXPECT_EQ(e.c->txtWidth->text(), QStringLiteral("0"));
    EXPECT_EQ(e.c->txtHeight->text(), QStringLiteral("0"));
    e.c->clickResize();
    EXPECT_EQ(e.notice(), QStringLiteral("Can't resize the image / New size is too small"));
}

// The bar is chosen by class name alone, with no object on the canvas. One editor serves all rows,
// so each call must also hide what the previous class had left showing.
TEST(ViewControllerOptionBar, EachClassShowsItsControls) {
    Editor e;
    ViewController& c = *e.c;
    // line type, arrow type, style, blur type, colour, ruler unit, size, transparency+GIF, fill, shape,
    // correction
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"ObjRectangle", "....c.s.f.."},   {"ObjOval", "....c.s.f.."},    {"ObjSpotlight", "....c.s..h."},
        {"ObjLine", "l...c.s...."},        {"ObjArrow", ".as.c.s...."},   {"ObjText", "....c.s...."},
        {"ObjCounter", "..s.c.s...."},     {"ObjConceal", "...b..s...."}, {"ObjFreehand", "....c.s...r"},
        {"ObjHighlighter", "....c.s...."}, {"ObjRuler", "....cu....."},   {"ObjImage", "....c.si..."},
    };
    for (const auto& k : cases) {
        c.updateEditorPanel(QLatin1String(k.name));
        // isHidden() is asked rather than isVisible(), as it tells whether the control itself was
        // hidden and does not depend on whether its parents are on screen.
        const QWidget* controls[] = {c.scLineType, c.scArrowType,   c.btnArrowStyle,    c.scConcealType,
                                     c.btnColor,   c.scRulerPixels, c.sliderSize,       c.btnTransparency,
                                     c.scFill,     c.scShape,       c.scShapeCorrection};
        QString shown;
        // A control that shows where the row has a dot is written as '?', so the failure message
        // points at its position.
        for (int i = 0; i < 11; ++i)
            shown += controls[i]->isHidden() ? QLatin1Char('.')
                                             : QLatin1Char(k.shown[i] == '.' ? '?' : k.shown[i]);
        EXPECT_EQ(shown, QLatin1String(k.shown)) << k.name;
        // The GIF button has no column of its own; it must follow the transparency button.
        EXPECT_EQ(c.btnGIF->isHidden(), c.btnTransparency->isHidden()) << k.name;
    }
}

// With no active object there is nothing to read values from, so the bar falls back to the first
// arrow type, black and size 0, and the style button is off because it has no arrow to act on.
TEST(ViewControllerOptionBar, AnArrowToolWithoutAnObjectShowsTheDefaults) {
    Editor e;
    e.c->updateEditorPanel(QStringLiteral("ObjArrow"));
    EXPECT_EQ(e.c->scArrowType->selectedSegment(), 0);
    EXPECT_FALSE(e.c->btnArrowStyle->isEnabled());
    EXPECT_EQ(e.c->btnColor->backgroundColor, QColor(Qt::black));
    EXPECT_EQ(e.c->sliderSize->value(), 0);
}

// Goes both ways: updateEditorPanel() reads the active object into the controls, and working a
// control writes a string property back and records an edit event. addObject() makes the new
// object the active one, so the later steps act on the oval and no longer on the arrow.
TEST(ViewControllerOptionBar, ControlsChangeTheActiveObject) {
    Editor e;
    ObjectHandlers& objects = ObjectHandlers::shared();
    ASSERT_NE(objects.addObject(QStringLiteral("ObjArrow"), Rect(100, 100, 300, 200)), nullptr);
    e.c->updateEditorPanel(QStringLiteral("ObjArrow"));
    EXPECT_TRUE(e.c->btnArrowStyle->isEnabled());
    const QString color = objects.activeObj()->getProperty(QStringLiteral("color")).value_or(QString());
    EXPECT_EQ(e.c->btnColor->backgroundColor, QColor::fromString(color));

    // Curved arrows have no outline styles: the bar refreshes after the change.
    e.c->scArrowType->segment(1)->click();
    EXPECT_EQ(objects.activeObj()->getProperty(QStringLiteral("arrowType")), QStringLiteral("1"));
    EXPECT_FALSE(e.c->btnArrowStyle->isEnabled());
    EXPECT_EQ(test::lastEvent(QStringLiteral("edit")).value(QStringLiteral("editType")),
              QStringLiteral("arrowType"));

    // The property is called "size" but the event reports it as "thickness"; the two names are not
    // interchangeable.
    e.c->sliderSize->setValue(5);
    EXPECT_EQ(objects.activeObj()->getProperty(QStringLiteral("size")), QStringLiteral("5"));
    EXPECT_EQ(test::lastEvent(QStringLiteral("edit")).value(QStringLiteral("editType")),
              QStringLiteral("thickness"));

    ASSERT_NE(objects.addObject(QStringLiteral("ObjOval"), Rect(100, 100, 300, 200)), nullptr);
    e.c->updateEditorPanel(QStringLiteral("ObjOval"));
    // The stored value is the code for the segment, not its index: segment 2 stores "100".
    e.c->scFill->segment(2)->click();
    EXPECT_EQ(objects.activeObj()->getProperty(QStringLiteral("fill")), QStringLiteral("100"));
}

// setSegValue() looks the selected index up in the codes it is given. Index 3 of this four-segment
// control has no entry in fillCodes, so the object keeps its fill and the mismatch is logged
// instead of a value being read past the end.
TEST(ViewControllerOptionBar, ASegmentBeyondTheCodesSendsNothingAndLogs) {
    Editor e;
    ObjectHandlers& objects = ObjectHandlers::shared();
    ASSERT_NE(objects.addObject(QStringLiteral("ObjLine"), Rect(10, 10, 100, 100)), nullptr);
    CtrlTooltippedSegments extra;
    for (int i = 0; i < 4; ++i)
        extra.addSegment(QString::number(i));
    extra.setSelectedSegment(3);
    // A line may have no fill property; value_or makes absent and empty compare equal before and
    // after.
    const QString before = objects.activeObj()->getProperty(QStringLiteral("fill")).value_or(QString());
    e.c->setSegValue(&extra, QStringLiteral("fill"), ViewController::fillCodes);
    const QVariantMap oops = test::lastEvent(QStringLiteral("oops"));
    EXPECT_EQ(oops.value(QStringLiteral("message")), QStringLiteral("codes[] doesn't have element #3"));
    EXPECT_EQ(oops.value(QStringLiteral("function")), QStringLiteral("setSegValue(view:key:codes:)"));
    EXPECT_EQ(objects.activeObj()->getProperty(QStringLiteral("fill")).value_or(QString()), before);
}

// muteEditorPanel() only arms a timer, and the bar dims when it fires. unmute() both cancels a
// pending timer and restores a dimmed bar, so a drag that ends early never makes the bar flicker.
TEST(ViewControllerOptionBar, ALongDragDimsTheBarAndAShortOneDoesNot) {
    Editor e;
    CtrlHelper& bar = *e.c->svEditor;
    // Without animation the opacity jumps straight to its target, which lets the checks right
    // after unmute() expect exactly 1.0.
    bar.animation = 0;
    bar.show();
    e.c->muteEditorPanel();
    test::spin(100);
    bar.unmute(); // the drag ended early
    // Keeps events running after the cancel, so a timer that had survived unmute() would get its
    // chance to fire.
    test::spin(350);
    EXPECT_DOUBLE_EQ(bar.layerOpacity(), 1.0);

    e.c->muteEditorPanel();
    // Kept only to compare addresses: the second call must leave the same timer in place and not
    // make a new one.
    QTimer* armed = bar.muteTimer;
    e.c->muteEditorPanel(); // a drag arms the timer once
    EXPECT_EQ(bar.muteTimer.data(), armed);
    // The limit sits just above the dimmed level of 0.35, so the wait ends once the bar has dimmed
    // and the exact value is checked afterwards.
    ASSERT_TRUE(test::waitFor([&] { return bar.layerOpacity() < 0.4; }, 5000));
    EXPECT_DOUBLE_EQ(bar.layerOpacity(), 0.35);
    bar.unmute();
    EXPECT_DOUBLE_EQ(bar.layerOpacity(), 1.0);
    EXPECT_EQ(bar.muteTimer.data(), nullptr);
}

TEST(ViewControllerOptionBar, APaletteColourGoesToTheObjectAndBecomesTheDefault) {
    Editor e;
    ObjectHandlers& objects = ObjectHandlers::shared();
    ASSERT_NE(objects.addObject(QStringLiteral("ObjRectangle"), Rect(10, 10, 100, 100)), nullptr);
    e.c->updateEditorPanel(QStringLiteral("ObjRectangle"));
    // A default different from the swatch about to be clicked; otherwise the later check on the
    // default colour could pass without any change.
    Settings::shared().setDefaultColor(QStringLiteral("#F44723"));
    e.c->editorPickColor(false);
    ASSERT_NE(e.c->colorPicker, nullptr);
    ASSERT_TRUE(e.c->colorPicker->popover->isVisible());
    // One click has four effects: the popover closes, the active object is recoloured, the default
    // for later objects changes and the bar's button takes the colour.
    e.c->colorPicker->swatches[1]->click(); // "#00AFEE"
    EXPECT_FALSE(e.c->colorPicker->popover->isVisible());
    EXPECT_EQ(objects.activeObj()->getProperty(QStringLiteral("color")), QStringLiteral("#00AFEE"));
    EXPECT_EQ(Settings::shared().defaultColor(), QStringLiteral("#00AFEE"));
    EXPECT_EQ(e.c->btnColor->backgroundColor, QColor(0x00, 0xAF, 0xEE));
}

// Each button records its own method with the zoom event, which tells panel clicks from other ways
// to zoom. The rows run in order on one editor, so the zoom is read afresh before each click and
// the last row leaves it at 100%.
TEST(ViewControllerPanels, ZoomButtonsSayWhereTheZoomCameFrom) {
    Editor e;
    const struct {
        const char* button;
        const char* method;
    } cases[] = {{"btnZoomIn", "helper:ZoomIn"},
                 {"btnZoomOut", "helper:ZoomOut"},
                 {"btnZoomPercentage", "helper:ZoomTo100"}};
    for (const auto& c : cases) {
        const double before = Framer::shared().zoom.get();
        e.c->ctrlHelperZoom->findChild<QPushButton*>(QLatin1String(c.button))->click();
        EXPECT_EQ(test::lastEvent(QStringLiteral("zoom")).value(QStringLiteral("method")),
                  QLatin1String(c.method));
        if (QLatin1String(c.button) == QLatin1String("btnZoomIn"))
            EXPECT_GT(Framer::shared().zoom.get(), before);
        if (QLatin1String(c.button) == QLatin1String("btnZoomOut"))
            EXPECT_LT(Framer::shared().zoom.get(), before);
    }
    // 100% means one image pixel per screen pixel, so the zoom equals the device pixel ratio and
    // is 1.0 only on an unscaled screen.
    EXPECT_DOUBLE_EQ(Framer::shared().zoom.get(), Framer::shared().dpr.get());
}

TEST(ViewControllerPanels, ChoosingAColourFormatStoresItAndResizesTheColourBox) {
    Editor e;
    QComboBox* formats = e.c->ddlColorFormat;
    ASSERT_EQ(formats->count(), 8);
    const int rgb1 = formats->findText(QStringLiteral("RGB (1.00, 0.76, 0.00)"));
    ASSERT_EQ(rgb1, 3);
    formats->setCurrentIndex(rgb1);
    // setCurrentIndex() from code does not emit activated, which Qt keeps for a choice by the
    // user, so the signal is sent by hand.
    Q_EMIT formats->activated(rgb1);
    EXPECT_EQ(Settings::shared().colorFormat(), QStringLiteral("RGB1"));
    EXPECT_EQ(e.window.boxColor->width(), 120);
    EXPECT_EQ(test::lastEvent(QStringLiteral("setting-colorFormat")).value(QStringLiteral("method")),
              QStringLiteral("helper"));
    // Settings are shared, so the format is put back for the tests that follow.
    Settings::shared().setColorFormat(QStringLiteral("HEX"));
}

// The button hides at once on a click, and a later check decides whether it stays hidden. Both
// outcomes are played: first a failure that brings it back, then a success that leaves the entry
// enabled.
TEST(ViewControllerIntro, WelcomesUntilTheFirstImageAndSwitchesStartAtLoginOn) {
    // An image left by an earlier test would keep the welcome from showing, so both are dropped
    // before the controller is built.
    AppLogic::shared().imgSource.reset();
    AppLogic::shared().imgPrecompiled.reset();
    MainWindowController window;
    auto* c = new ViewController(window);
    AppLogic::shared().winMain = &window;
    window.show();
    EXPECT_FALSE(c->introView->isHidden());

    // The entry cannot be written (a folder sits in its place): the button comes back.
    QDir().mkpath(Autostart::filePath());
    c->btnStartup->click();
    EXPECT_TRUE(c->btnStartup->isHidden());
    ASSERT_TRUE(test::waitFor([&] { return !c->btnStartup->isHidden(); }));
    EXPECT_EQ(test::lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")),
              QStringLiteral("Launch At Login failed"));
    EXPECT_EQ(test::lastEvent(QStringLiteral("setting-autostart")).value(QStringLiteral("setting")), false);

    QDir(Autostart::filePath()).removeRecursively();
    c->btnStartup->click();
    // The button is hidden straight after the click, so waiting for that would prove nothing. The
    // test has to outlast the check and then see that the button did not return.
    test::spin(ViewController::autostartCheckMs + 50);
    EXPECT_TRUE(c->btnStartup->isHidden());
    EXPECT_TRUE(Autostart::isEnabled());
    const QVariantMap on = test::lastEvent(QStringLiteral("setting-autostart"));
    EXPECT_EQ(on.value(QStringLiteral("setting")), true);
    EXPECT_EQ(on.value(QStringLiteral("method")), QStringLiteral("welcome:button"));
    // The autostart entry is a file and outlives the test, so it is removed again.
    Autostart::setEnabled(false, QString());

    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(AppLogic::shared().loadImage(image, false));
    EXPECT_TRUE(c->introView->isHidden());
    AppLogic::shared().winMain = nullptr;
}

TEST(ViewControllerIntro, SetUpHotkeysOpensTheHotkeysTab) {
    MainWindowController window;
    auto* c = new ViewController(window);
    QStringList opened;
    // The hook captures a local list by reference, so it must be cleared before the test returns;
    // a later call would write to a list that is gone.
    AppLogic::shared().openPreferencesTabHook = [&](const QString& word) { opened << word; };
    c->btnSetupHotkeys->click();
    EXPECT_EQ(opened, QStringList{QStringLiteral("hotkeys")});
    EXPECT_TRUE(c->btnSetupHotkeys->isHidden());
    AppLogic::shared().openPreferencesTabHook = nullptr;
}

// Which welcome appears is settled when the controller is built, from the stored version code.
// That is why the settings come first, and why the second half needs a new window and controller
// once the code is back to 0.
TEST(ViewControllerIntro, AWaitingUpdateReplacesTheWelcomeAndNextTimeHides) {
    AppLogic::shared().imgSource.reset();
    // Points the service at this machine, so any request made during the test stays local.
    qputenv("GLIMRA_SERVICE_URL", "http://127.0.0.1:9/");
    Settings::shared().setLatestVersionPackageUrl(QStringLiteral("http://127.0.0.1:9/glimra-99.0.0.deb"));
    Settings::shared().setLatestVersionCode(990000);
    {
        MainWindowController window;
        auto* c = new ViewController(window);
        AppLogic::shared().winMain = &window;
        window.show();
        EXPECT_FALSE(c->introNewVersion->isHidden());
        EXPECT_TRUE(c->introStandard->isHidden());
        c->btnIntroNextTime->click();
        const QVariantMap skipped = test::lastEvent(QStringLiteral("skipNewVersion"));
        EXPECT_EQ(skipped.value(QStringLiteral("latestVersion")).toInt(), 990000);
        EXPECT_EQ(skipped.value(QStringLiteral("method")).toString(), QStringLiteral("intro"));
        // Choosing next time also hides the window, possibly not within the click itself, hence
        // the wait.
        EXPECT_TRUE(test::waitFor([&] { return !window.isVisible(); }));
        AppLogic::shared().winMain = nullptr;
    }
    Settings::shared().setLatestVersionCode(0);
    qunsetenv("GLIMRA_SERVICE_URL");
    MainWindowController window;
    auto* c = new ViewController(window);
    EXPECT_TRUE(c->introNewVersion->isHidden());
    EXPECT_FALSE(c->introStandard->isHidden());
}

// The stopwatch is started by name as a hotkey would, and the first show of the window stops and
// reports it. A second show finds no running stopwatch and must add no event.
TEST(ViewControllerIntro, TheHotkeysTimeToTheEditorIsReportedOnce) {
    MainWindowController window;
    // The controller is never used directly, but it must exist for the window's showing to be
    // handled.
    new ViewController(window);
    // Counts matching events rather than all of them, and the test compares against a count taken
    // first, since telemetry may hold events from earlier tests.
    auto timerEvents = [] {
        int n = 0;
        for (const QVariant& e : Telemetry::shared().events()) {
            const QVariantMap m = e.toMap();
            n += m.value(QStringLiteral("type")) == QStringLiteral("timer") &&
                 m.value(QStringLiteral("timername")) == QStringLiteral("grab:fullscreen");
        }
        return n;
    };
    const int before = timerEvents();
    timerStart(QStringLiteral("KeyToRenderFullscreen"));
    // Lets some time pass so the reported duration is above zero.
    test::spin(5);
    window.show();
    EXPECT_EQ(timerEvents(), before + 1);
    EXPECT_GT(test::lastEvent(QStringLiteral("timer")).value(QStringLiteral("timer")).toDouble(), 0);
    window.hide();
    window.show();
    EXPECT_EQ(timerEvents(), before + 1);
}

// Covers both directions: hiding closes the open panels, and showing closes panels opened in the
// meantime. isPanelShown() reports true for a panel opened in a hidden window, which is what makes
// the second half possible.
TEST(ViewControllerPanels, HidingTheEditorTakesItsPanelsAlongAndShowingItStartsClean) {
    Editor e;
    AppLogic& hub = AppLogic::shared();
    ASSERT_TRUE(e.c->backdropViewController);
    e.c->showTooltip(QStringLiteral("Arrow (A)"), 600);
    e.c->backdropViewController->showBackdropPanel();
    ASSERT_TRUE(ViewController::isPanelShown(e.c->ctrlHelperTooltip));
    ASSERT_TRUE(ViewController::isPanelShown(e.c->backdropViewController->view()));
    hub.hideMainWindow();
    EXPECT_FALSE(e.window.isVisible());
    EXPECT_FALSE(ViewController::isPanelShown(e.c->ctrlHelperTooltip));
    EXPECT_FALSE(ViewController::isPanelShown(e.c->backdropViewController->view()));

    // Panels left open while hidden (a helper, the tooltip) are gone when the editor returns.
    e.c->ctrlHelperZoom->show();
    e.c->showTooltip(QStringLiteral("Arrow (A)"), 600);
    ASSERT_TRUE(ViewController::isPanelShown(e.c->ctrlHelperZoom));
    hub.showMainWindow();
    ASSERT_TRUE(test::waitFor([&] { return e.window.isVisible(); }, 2000));
    EXPECT_TRUE(test::waitFor(
        [&] {
            return !ViewController::isPanelShown(e.c->ctrlHelperZoom) &&
                   !ViewController::isPanelShown(e.c->ctrlHelperTooltip);
        },
        2000));
}

TEST(ViewControllerIntro, ItsTextsFitTheSmallestEditor) {
    AppLogic::shared().imgSource.reset();
    AppLogic::shared().imgPrecompiled.reset();
    MainWindowController window;
    auto* c = new ViewController(window);
    AppLogic::shared().winMain = &window;
    // The minimum size is the tightest the window allows, so texts that fit here have at least as
    // much room in a larger editor.
    window.resize(window.minimumSize());
    window.show();
    test::spin(100);
    // Must hold first: a hidden view could yield an empty list of clipped texts and pass for
    // nothing.
    ASSERT_TRUE(c->introView->isVisible());
    const QStringList clipped = test::clippedTexts(c->introView);
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();
    AppLogic::shared().winMain = nullptr;
}

// Centring gives way to staying inside. The margin alone makes the frame 40 wide, so centred on x
// = 3 it would start at about -17; it has to be shifted, and the text check makes sure it is not
// squeezed instead.
TEST(ViewControllerTooltip, AnItemAtTheEdgeKeepsItsTooltipInsideTheEditor) {
    Editor e;
    const int w = e.c->contentView()->width();
    for (const int x : {3, w / 2, w - 3}) {
        e.c->showTooltip(QStringLiteral("Pin (Ctrl+P)"), x);
        const QRect frame = e.c->ctrlHelperTooltip->geometry();
        EXPECT_TRUE(e.c->contentView()->rect().contains(frame))
            << x << ": " << frame.x() << " " << frame.width() << " in " << w;
        const QStringList clipped = test::clippedTexts(e.c->ctrlHelperTooltip);
        EXPECT_TRUE(clipped.isEmpty()) << x << ": " << clipped.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(ViewControllerPanels, TheBackdropPanelScrollsInASmallEditorInsteadOfCuttingItsSwatches) {
    Editor e;
    e.window.resize(e.window.minimumSize());
    test::spin(50);
    BackdropViewController& b = *e.c->backdropViewController;
    b.showBackdropPanel();
    b.tabMode->setCurrentIndex(1); // the gradients
    test::spin(100);
    ASSERT_TRUE(b.wsGradients->isVisible());
    // Every swatch row has its full height...
    EXPECT_GE(b.wsGradients->height(), b.wsGradients->heightForWidth(b.wsGradients->width()));
    for (const QWidget* swatch : b.wsGradients->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (swatch->isVisible()) EXPECT_TRUE(b.wsGradients->rect().contains(swatch->geometry()));
    // ... and what does not fit in the panel is reached by scrolling, down to its buttons.
    const QWidget* panel = b.view();
    EXPECT_LE(panel->geometry().bottom(), e.c->contentView()->height());
    ASSERT_TRUE(b.panelScroll);
    b.panelScroll->ensureWidgetVisible(b.btnOk);
    test::spin(50);
    // Mapped to the viewport, so the button's place includes the scroll offset; inside the
    // viewport means it can really be seen and clicked. The next check maps it to the panel, which
    // could still be cutting the viewport off.
    const QRect ok(b.btnOk->mapTo(b.panelScroll->viewport(), QPoint(0, 0)), b.btnOk->size());
    EXPECT_TRUE(b.panelScroll->viewport()->rect().contains(ok));
    EXPECT_TRUE(panel->rect().contains(QRect(b.btnOk->mapTo(panel, QPoint(0, 0)), b.btnOk->size())));
}

TEST(ViewControllerPanels, EveryBackdropControlFitsThePanelOnEachTab) {
    Editor e;
    // The default size comes first, so the editor only ever shrinks and needs no resize back. The
    // second round opens the panel again after the resize.
    for (const bool smallest : {false, true}) {
        if (smallest) e.window.resize(e.window.minimumSize());
        test::spin(50);
        BackdropViewController& b = *e.c->backdropViewController;
        b.showBackdropPanel();
        for (int tab = 0; tab < b.tabMode->count(); ++tab) {
            b.tabMode->setCurrentIndex(tab);
            test::spin(50);
            const QStringList clipped = test::clippedTexts(b.view());
            EXPECT_TRUE(clipped.isEmpty())
                << (smallest ? "smallest editor, " : "default editor, ") << "tab " << tab << ":\n"
                << clipped.join(QLatin1Char('\n')).toStdString();
        }
    }
}
