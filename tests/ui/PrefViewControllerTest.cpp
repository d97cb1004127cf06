// The general preferences pane, driven through its controls as a user would.
#include "ui/PrefViewController.h"

#include "backdrop/CtrlRadioImage.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/Autostart.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Answers the next modal folder chooser: picks `folder`, or cancels when it is empty.
// `shown` counts the choosers that appeared.
void answerFolderChooser(const QString& folder, int* shown) {
    // The timer has to be running before the click that opens the chooser, because a modal dialog
    // holds that click up until it is answered. The lambda keeps its own copy of the folder name,
    // since it runs after this function has returned, and the counter behind the pointer must live
    // until then.
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, folder, shown] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopping first keeps one chooser from being answered or counted twice. The timer is
        // deleted later because this code runs inside its signal.
        timer->stop();
        timer->deleteLater();
        ++*shown;
        if (folder.isEmpty()) {
            dialog->reject();
        } else {
            // Inside the folder with nothing selected: the folder itself is the choice.
            dialog->setDirectory(folder);
            // QFileDialog makes accept() protected while QDialog has it public, hence the cast.
            // The call is virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    timer->start();
}

// setText() does not emit editingFinished(), which comes from Return or a loss of focus, so the
// signal is sent by hand.
void type(QLineEdit* field, const QString& text) {
    field->setText(text);
    Q_EMIT field->editingFinished();
}

} // namespace

TEST(PrefViewController, SolidColourIsParsedOrIgnored) {
    Settings::shared().setWindowShadow(QStringLiteral("solid"));
    Settings::shared().setWindowSolidColor(QStringLiteral("#404448"));
    PrefViewController pane;
    ASSERT_FALSE(pane.tfSolidColor->isHidden());
    EXPECT_TRUE(pane.labelSolidColor->isHidden());
    EXPECT_EQ(pane.riSolid->backgroundColor, QColor(0x40, 0x44, 0x48));

    // Outer white space and "#" signs anywhere are dropped, and exactly six hex digits must
    // remain. "a#b#c#1#2#3" becomes ABC123 and is stored in capitals with one "#" in front.
    // "#1A2B3C4" leaves seven digits and "12 34 56" keeps its inner spaces, so both are ignored.
    const struct {
        const char* typed;
        const char* stored; // nullptr: ignored
    } cases[] = {
        {"1a2b3c", "#1A2B3C"},      {"#1a2b3c ", "#1A2B3C"}, {"\t#00ff7f\t", "#00FF7F"},
        {"a#b#c#1#2#3", "#ABC123"}, {"1a2b3", nullptr},      {"GGGGGG", nullptr},
        {"12 34 56", nullptr},      {"#1A2B3C4", nullptr},
    };
    for (const auto& c : cases) {
        // Going back to the same known colour before a row shows whether that row's text changed
        // the setting or was ignored.
        Settings::shared().setWindowSolidColor(QStringLiteral("#404448"));
        pane.syncControls();
        type(pane.tfSolidColor, QString::fromUtf8(c.typed));
        if (c.stored) {
            EXPECT_EQ(Settings::shared().windowSolidColor(), QLatin1String(c.stored)) << c.typed;
            EXPECT_EQ(pane.tfSolidColor->text(), QLatin1String(c.stored)) << c.typed;
            EXPECT_EQ(pane.riSolid->backgroundColor, QColor(QLatin1String(c.stored))) << c.typed;
        } else {
            EXPECT_EQ(Settings::shared().windowSolidColor(), QStringLiteral("#404448")) << c.typed;
            // Ignored text stays in the field as typed, so the user can correct it, while the
            // setting keeps the old colour.
            EXPECT_EQ(pane.tfSolidColor->text(), QString::fromUtf8(c.typed)) << c.typed;
        }
    }

    // A stored value that is no colour shows the swatch in the fallback orange.
    Settings::shared().setWindowSolidColor(QStringLiteral("teal"));
    pane.syncControls();
    EXPECT_EQ(pane.riSolid->backgroundColor, QColor::fromRgbF(0.96f, 0.28f, 0.14f, 1.0f));
}

TEST(PrefViewController, SwatchesChooseTheWindowBackground) {
    Settings::shared().setWindowShadow(QStringLiteral("transparent"));
    PrefViewController pane;
    // The two arrays run in parallel: the swatch at an index must store the value at the same
    // index.
    CtrlRadioImage* swatches[] = {pane.riWallpaper, pane.riTransparent, pane.riSolid, pane.riTrimmed};
    const char* values[] = {"wallpaper", "transparent", "solid", "trimmed"};
    for (int i = 0; i < 4; ++i) {
        swatches[i]->click();
        EXPECT_EQ(Settings::shared().windowShadow(), QLatin1String(values[i]));
        // Looks at all four swatches after a click, since choosing one has to switch off the one
        // chosen before.
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(swatches[j]->isChecked(), i == j) << values[i] << " " << j;
        // Index 2 is the solid swatch. The colour field shows for that choice alone and the label
        // takes its place for the others.
        EXPECT_EQ(pane.tfSolidColor->isHidden(), i != 2);
        EXPECT_EQ(pane.labelSolidColor->isHidden(), i == 2);
    }
    // Clicking the chosen swatch again keeps it chosen.
    pane.riTrimmed->click();
    EXPECT_TRUE(pane.riTrimmed->isChecked());
    EXPECT_EQ(Settings::shared().windowShadow(), QStringLiteral("trimmed"));
}

TEST(PrefViewController, ScrollingMaximumIsReadClampedAndStoredOnce) {
    Settings::shared().setScrollingMax(20000);
    PrefViewController pane;
    EXPECT_EQ(pane.tfScrollingMax->text(), QStringLiteral("20000"));
    // The digits are picked out of the text, read as one number and held between 10 and 400000.
    // "12 345px" gives 12345 and "1,500" gives 1500. "letters" has no digits, counts as 0 and is
    // raised to 10, while "500000" is lowered to 400000.
    const struct {
        const char* typed;
        int stored;
        const char* shown;
    } cases[] = {
        {"letters", 10, "10"},
        {"500000", 400000, "400000"},
        {"1,500", 1500, "1500"},
        {"7", 10, "10"},
        {"99999999999999999999", 10, "10"}, // too many digits count as 0
        {"12 345px", 12345, "12345"},
    };
    for (const auto& c : cases) {
        Settings::shared().setScrollingMax(20000);
        type(pane.tfScrollingMax, QString::fromUtf8(c.typed));
        EXPECT_EQ(Settings::shared().scrollingMax(), c.stored) << c.typed;
        // The field is rewritten with the number that was stored, so a value pushed to a limit is
        // visible at once.
        EXPECT_EQ(pane.tfScrollingMax->text(), QLatin1String(c.shown)) << c.typed;
    }

    // Retyping the stored value stores nothing.
    Settings::shared().setScrollingMax(3000);
    const int before = test::countEvents(QStringLiteral("setting-scrollingMax"));
    type(pane.tfScrollingMax, QStringLiteral("3,000"));
    EXPECT_EQ(test::countEvents(QStringLiteral("setting-scrollingMax")), before);
    // "3,000" reads as 3000, which is already stored. Neither the setting nor the field is
    // touched, so the comma stays.
    EXPECT_EQ(pane.tfScrollingMax->text(), QStringLiteral("3,000"));

    // A value typed without Return is kept when the pane goes away (tab switch, window closed).
    pane.show();
    // Plain setText() leaves editingFinished() unsent, so the value can be stored only by hiding
    // the pane.
    pane.tfScrollingMax->setText(QStringLiteral("4321"));
    pane.hide();
    EXPECT_EQ(Settings::shared().scrollingMax(), 4321);
}

// At least one of Show, Copy and Save has to stay on, or a capture would lead to nothing.
// Switching off the last one brings another back: Copy when it was Show, and Show when it was Copy
// or Save.
TEST(PrefViewController, AfterCaptureActionsNeverAllGoOff) {
    Settings::shared().setDefaultFolderURL(std::nullopt);
    const struct {
        bool show, copy, save;
        const char* uncheck;
        bool showAfter, copyAfter, saveAfter;
    } cases[] = {
        {true, false, false, "show", false, true, false}, // Copy comes back on
        {false, true, false, "copy", true, false, false}, // Show comes back on
        {false, false, true, "save", true, false, false}, // Show comes back on
        {true, true, false, "show", false, true, false},  // Copy still on: nothing else changes
        {true, true, true, "copy", true, false, true},    // Save still on
        {true, false, true, "save", true, false, false},  // Show was on already
    };
    for (const auto& c : cases) {
        Settings& s = Settings::shared();
        // The three settings are written before the pane is built, because the pane takes over
        // their values during construction.
        s.setAfterGrabShow(c.show);
        s.setAfterGrabCopy(c.copy);
        s.setAfterGrabSave(c.save);
        PrefViewController pane;
        QCheckBox* box = QString::fromUtf8(c.uncheck) == QLatin1String("show")   ? pane.cbAfterGrabShow
                         : QString::fromUtf8(c.uncheck) == QLatin1String("copy") ? pane.cbAfterGrabCopy
                                                                                 : pane.cbAfterGrabSave;
        // The click is meant to uncheck the box; had it started unchecked, the click would test
        // the opposite case.
        ASSERT_TRUE(box->isChecked()) << c.uncheck;
        box->click();
        EXPECT_EQ(s.afterGrabShow(), c.showAfter) << c.uncheck << c.show << c.copy << c.save;
        EXPECT_EQ(s.afterGrabCopy(), c.copyAfter) << c.uncheck << c.show << c.copy << c.save;
        EXPECT_EQ(s.afterGrabSave(), c.saveAfter) << c.uncheck << c.show << c.copy << c.save;
        // The boxes are compared as well as the settings, since an action that comes back on by
        // itself must also show as checked.
        EXPECT_EQ(pane.cbAfterGrabShow->isChecked(), c.showAfter);
        EXPECT_EQ(pane.cbAfterGrabCopy->isChecked(), c.copyAfter);
        EXPECT_EQ(pane.cbAfterGrabSave->isChecked(), c.saveAfter);
        // The choice between editor and preview has a meaning only if the capture is shown, so
        // both radio buttons follow Show.
        EXPECT_EQ(pane.rbAreaEditor->isEnabled(), c.showAfter);
        EXPECT_EQ(pane.rbAreaPreview->isEnabled(), c.showAfter);
    }
}

TEST(PrefViewController, CheckingSaveWithoutAFolderOpensTheChooser) {
    Settings& s = Settings::shared();
    s.setDefaultFolderURL(std::nullopt);
    // Both forms of the folder setting are cleared, so neither can supply a folder that would keep
    // the chooser from opening.
    s.setDefaultFolder(QString());
    s.setAfterGrabShow(true);
    s.setAfterGrabCopy(false);
    s.setAfterGrabSave(false);
    PrefViewController pane;
    // The title without a folder is read from the pane and not written out here, so the check
    // after cancelling does not depend on its wording.
    const QString title = pane.btnSaveFolder->text();

    // Cancelled: Save stays on, no folder, the button keeps its title.
    int shown = 0;
    answerFolderChooser(QString(), &shown);
    pane.cbAfterGrabSave->click();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(s.afterGrabSave());
    EXPECT_FALSE(s.defaultFolderURL());
    EXPECT_EQ(pane.btnSaveFolder->text(), title);

    // With a folder known, checking Save asks nothing.
    const QString folder = test::sandbox() + QStringLiteral("/shots");
    QDir().mkpath(folder);
    answerFolderChooser(folder, &shown);
    // The folder button opens the same kind of chooser itself; this time it is answered with a
    // folder, which becomes both the setting and the button's title.
    pane.btnSaveFolder->click();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(s.defaultFolder(), folder);
    EXPECT_EQ(pane.btnSaveFolder->text(), folder);
    pane.cbAfterGrabSave->click(); // off
    pane.cbAfterGrabSave->click(); // on again
    // Gives a chooser that opens late time to appear before the count is checked again.
    test::spin(50);
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(s.afterGrabSave());

    // A new pane shows the folder as the button's title.
    PrefViewController again;
    EXPECT_EQ(again.btnSaveFolder->text(), folder);
}

TEST(PrefViewController, AreaCaptureModeAndThumbnailClosing) {
    Settings& s = Settings::shared();
    s.setAfterGrabShow(true);
    // "none" is neither of the two modes on offer, and the pane shows it as the editor choice.
    s.setAreaCaptureMode(QStringLiteral("none"));
    s.setThumbnailClosing(QStringLiteral("manual"));
    PrefViewController pane;
    EXPECT_TRUE(pane.rbAreaEditor->isChecked());
    EXPECT_FALSE(pane.rbAreaPreview->isChecked());
    // How a thumbnail closes matters only for the preview, so the menu is disabled as long as the
    // editor is chosen.
    EXPECT_FALSE(pane.ddlThumbnailClosing->isEnabled());
    EXPECT_EQ(pane.ddlThumbnailClosing->currentIndex(), 1);

    pane.rbAreaPreview->click();
    EXPECT_EQ(s.areaCaptureMode(), QStringLiteral("preview"));
    EXPECT_TRUE(pane.ddlThumbnailClosing->isEnabled());
    pane.ddlThumbnailClosing->setCurrentIndex(0);
    // Changing the index from code does not emit activated(), so the user's pick is completed by
    // hand.
    Q_EMIT pane.ddlThumbnailClosing->activated(0);
    EXPECT_EQ(s.thumbnailClosing(), QStringLiteral("auto"));

    pane.rbAreaEditor->click();
    EXPECT_EQ(s.areaCaptureMode(), QStringLiteral("editor"));
    EXPECT_FALSE(pane.ddlThumbnailClosing->isEnabled());
}

TEST(PrefViewController, SaveFormatRadiosShowOnlyWhatTheyOffer) {
    Settings& s = Settings::shared();
    s.setSaveFormat(QStringLiteral("JPEG"));
    PrefViewController pane;
    // "JPEG" can be stored but has no radio button, so neither is checked; picking one for the
    // user would misreport the setting.
    EXPECT_FALSE(pane.rbSaveFormatPNG->isChecked());
    EXPECT_FALSE(pane.rbSaveFormatAuto->isChecked());
    pane.rbSaveFormatPNG->click();
    EXPECT_EQ(s.saveFormat(), QStringLiteral("PNG"));
    EXPECT_EQ(
        test::lastEvent(QStringLiteral("setting-saveFormat")).value(QStringLiteral("setting")).toString(),
        QStringLiteral("PNG"));
    pane.rbSaveFormatAuto->click();
    EXPECT_EQ(s.saveFormat(), QStringLiteral("Auto"));
    EXPECT_FALSE(pane.rbSaveFormatPNG->isChecked());

    // Changes made elsewhere show when the pane is shown again.
    s.setSaveFormat(QStringLiteral("PNG"));
    s.setDownscaleOnSave(true);
    s.setScrollingSpeed(3);
    // Unlike the box clicks above, these three values were set without the pane. Showing it makes
    // it read the settings again.
    pane.show();
    EXPECT_TRUE(pane.rbSaveFormatPNG->isChecked());
    EXPECT_TRUE(pane.cbDownscale->isChecked());
    EXPECT_EQ(pane.slScrollingSpeed->value(), 3);
    pane.cbDownscale->click();
    EXPECT_FALSE(s.downscaleOnSave());
    // A slider reports a new value even when it is set from code, so no signal has to be sent by
    // hand here.
    pane.slScrollingSpeed->setValue(0);
    EXPECT_EQ(s.scrollingSpeed(), 0);
    pane.hide();
}

TEST(PrefViewController, HelpButtonsShowTheirTextAndReportTheTag) {
    PrefViewController pane;
    pane.show();
    pane.btnHelpSaveFormat->click();
    EXPECT_EQ(test::lastEvent(QStringLiteral("inlinehelp")).value(QStringLiteral("method")).toString(),
              QStringLiteral("SaveFormat"));
    // The popover exists once a help button has been clicked. The assertion stops the test before
    // the search below would use a null pointer.
    ASSERT_TRUE(Notifier::shared().popoverHelper);
    auto* text = Notifier::shared().popoverHelper->findChild<QTextEdit*>(QStringLiteral("popoverText"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("Automatic mode optimizes size")));
    // A second button is clicked while the first help text may still be up; the report must carry
    // the new tag and not the old one.
    pane.btnHelpWindowBG->click();
    EXPECT_EQ(test::lastEvent(QStringLiteral("inlinehelp")).value(QStringLiteral("method")).toString(),
              QStringLiteral("WindowBG"));
}

// A missing 0 at the front and 1 at the end are added: {0.3} becomes {0, 0.3, 1}, and {0, 1} stays
// as it is. The list is not filled up to the number of colours, so five colours with {0.3} also
// get three locations. A single colour without stops gets just {0}.
TEST(CtrlRadioImage, GradientLocationsArePaddedOnce) {
    const QList<QColor> two{Qt::red, Qt::blue}, three{Qt::red, Qt::green, Qt::blue};
    const QList<QColor> five{Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::black};
    const struct {
        QList<QColor> colors;
        QList<double> stops, locations;
    } cases[] = {
        {three, {0.3}, {0, 0.3, 1}}, {two, {0, 1}, {0, 1}},      {two, {}, {0, 1}},
        {{Qt::red}, {}, {0}},        {five, {0.3}, {0, 0.3, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CtrlRadioImage::gradientLocations(c.colors, c.stops), c.locations) << c.colors.size();
}

TEST(PrefViewController, LaunchAtLoginWritesTheAutostartEntry) {
    // The autostart entry lies outside the settings object, so it is removed first to give the
    // pane a known start.
    Autostart::setEnabled(false, QStringLiteral("/usr/bin/glimra"));
    PrefViewController pane;
    EXPECT_FALSE(pane.cbLunchAtStartup->isChecked());
    pane.cbLunchAtStartup->click();
    EXPECT_TRUE(Autostart::isEnabled());
    const QVariantMap event = test::lastEvent(QStringLiteral("setting-autostart"));
    EXPECT_EQ(event.value(QStringLiteral("method")).toString(), QStringLiteral("appmenu"));
    // The event carries the new state, so switching on must report true.
    EXPECT_TRUE(event.value(QStringLiteral("setting")).toBool());
    // Removed behind the pane's back: shown as it is the next time the pane appears.
    Autostart::setEnabled(false, QStringLiteral("/usr/bin/glimra"));
    pane.show();
    EXPECT_FALSE(pane.cbLunchAtStartup->isChecked());
    pane.hide();
}
