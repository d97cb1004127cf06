// The advanced preferences pane: checkboxes, the language and notification menus.
#include "ui/PrefAdvancedViewController.h"

#include "app/AppLogic.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace glimra;

namespace {

// Setting the index from code does not emit activated(), which QComboBox keeps for a pick by the
// user, so the signal is sent by hand. The index moves first, so a slot that reads the current
// item sees the new one.
void choose(QComboBox* menu, int index) {
    menu->setCurrentIndex(index);
    Q_EMIT menu->activated(index);
}

// Titles come back in item order, so a position found in the list is also the menu index to hand
// to choose().
QStringList titles(const QComboBox* menu) {
    QStringList out;
    for (int i = 0; i < menu->count(); ++i)
        out << menu->itemText(i);
    return out;
}

} // namespace

TEST(PrefAdvancedViewController, CheckboxesStoreTheirSettings) {
    Settings& s = Settings::shared();
    s.setDefaultFolderURL(test::sandbox()); // Save on Escape asks for no folder
    PrefAdvancedViewController pane;
    // Ties a box to the getter and setter of its setting, so one loop can run the same round trip
    // for all rows. The lambdas capture the settings by reference and read the live value at the
    // time of the call.
    const struct {
        QCheckBox* box;
        std::function<bool()> stored;
        std::function<void(bool)> set;
    } cases[] = {
        {pane.cbRemoveBreaksOCR, [&] { return s.ocrRemoveBreaks(); },
         [&](bool v) { s.setOcrRemoveBreaks(v); }},
        {pane.cbReverseScroll, [&] { return s.altZoomDirection(); },
         [&](bool v) { s.setAltZoomDirection(v); }},
        {pane.cbReverseAutoscroll, [&] { return s.scrollingReverseAutoscroll(); },
         [&](bool v) { s.setScrollingReverseAutoscroll(v); }},
        {pane.cbLargerWindow, [&] { return s.preferLargeWindow(); },
         [&](bool v) { s.setPreferLargeWindow(v); }},
        {pane.cbEscCopy, [&] { return s.copyOnEsc(); }, [&](bool v) { s.setCopyOnEsc(v); }},
        {pane.cbEscSave, [&] { return s.saveOnEsc(); }, [&](bool v) { s.setSaveOnEsc(v); }},
        {pane.cbDeeplinks, [&] { return s.allowDeeplinks(); }, [&](bool v) { s.setAllowDeeplinks(v); }},
        {pane.cbTelemetry, [&] { return s.allowTelemetry(); }, [&](bool v) { s.setAllowTelemetry(v); }},
    };
    for (const auto& c : cases) {
        // Starting from both values tests the click in both directions: from false the box must
        // show unchecked and store true, from true it must show checked and store false.
        for (bool start : {false, true}) {
            c.set(start);
            // The pane was built before the loop, so a value set behind its back reaches the boxes
            // through this call. Without it the click would start from a stale state.
            pane.syncControls();
            EXPECT_EQ(c.box->isChecked(), start) << c.box->objectName().toStdString();
            c.box->click();
            EXPECT_EQ(c.stored(), !start) << c.box->objectName().toStdString();
        }
    }
    // The last row's second pass clicks telemetry from on to off. The settings object is shared,
    // so the value is put back for whatever runs next.
    s.setAllowTelemetry(true);
}

// These two boxes say "hide" while their settings say "show": a checked box stores 0 and an
// unchecked one stores 1.
TEST(PrefAdvancedViewController, InvertedCheckboxesStoreZeroWhenChecked) {
    Settings& s = Settings::shared();
    std::vector<bool> iconShown;
    s.statusBarIconHook = [&](bool visible) { iconShown.push_back(visible); };
    PrefAdvancedViewController pane;
    s.setShowIntro(1);
    s.setShowMenubarIcon(1);
    // Setting up the icon value can already have called the hook. Emptying the list here leaves
    // the clicks below as the sole source of entries.
    iconShown.clear();
    pane.syncControls();
    EXPECT_FALSE(pane.cbHideMenubar->isChecked());
    EXPECT_FALSE(pane.cbHideSplash->isChecked());

    pane.cbHideMenubar->click();
    EXPECT_EQ(s.showMenubarIcon(), 0);
    pane.cbHideSplash->click();
    EXPECT_EQ(s.showIntro(), 0);
    pane.cbHideMenubar->click();
    EXPECT_EQ(s.showMenubarIcon(), 1);
    pane.cbHideSplash->click();
    EXPECT_EQ(s.showIntro(), 1);
    // Two calls are expected from four clicks: hiding the icon reports false and showing it again
    // reports true. The splash clicks must add nothing.
    EXPECT_EQ(iconShown, (std::vector<bool>{false, true}));
    // The hook holds a reference to the local vector, and the shared settings outlive this test,
    // so the hook has to go before the vector does.
    s.statusBarIconHook = nullptr;
}

TEST(PrefAdvancedViewController, NotificationKindFollowsTheItemTitle) {
    Settings& s = Settings::shared();
    PrefAdvancedViewController pane;
    const struct {
        const char* stored;
        int shown;
    } shown[] = {{"custom", 0}, {"system", 1}, {"none", 2}, {"banner", 2}};
    // "banner" matches no item and falls back to index 2, the item for "none".
    for (const auto& c : shown) {
        s.setNotificationType(QLatin1String(c.stored));
        pane.syncControls();
        EXPECT_EQ(pane.ddlNotificationType->currentIndex(), c.shown) << c.stored;
    }
    const struct {
        int item;
        const char* title; // replaces the item's title first when given
        const char* stored;
    } chosen[] = {
        {0, nullptr, "custom"}, {1, nullptr, "system"},        {2, nullptr, "none"},
        {2, "Quiet", "none"},   {2, "SYSTEM beeps", "system"},
    };
    // What is stored comes from the item's title, not its position. Item 2 stores "none" when
    // titled "Quiet", but "system" once its title is "SYSTEM beeps", so the match ignores case.
    // Renamed titles stay for later rows, which makes the row order matter.
    for (const auto& c : chosen) {
        if (c.title) pane.ddlNotificationType->setItemText(c.item, QLatin1String(c.title));
        choose(pane.ddlNotificationType, c.item);
        EXPECT_EQ(s.notificationType(), QLatin1String(c.stored)) << c.item;
    }
    // Items 0 and 1 were not renamed. Their own titles must contain these words, since a
    // translated or reworded title without them would store a different kind.
    EXPECT_TRUE(pane.ddlNotificationType->itemText(0).toLower().contains(QStringLiteral("custom")));
    EXPECT_TRUE(pane.ddlNotificationType->itemText(1).toLower().contains(QStringLiteral("system")));
}

TEST(PrefAdvancedViewController, LanguageMenuListsTheInstalledLanguages) {
    Settings& s = Settings::shared();
    s.setPrimaryOCRLang(QStringLiteral("en-US"));
    PrefAdvancedViewController pane;
    const QStringList listed = titles(pane.ddlPrimaryOCR);
    // Tesseract's English, Chinese (simplified and traditional) and German data are installed here.
    EXPECT_TRUE(listed.contains(QStringLiteral("English+")));
    EXPECT_TRUE(listed.contains(QStringLiteral("Chinese")));
    EXPECT_TRUE(listed.contains(QStringLiteral("German")));
    // Language codes must not leak into the menu as titles. Traditional Chinese data is installed,
    // yet that language is not offered, which the zh-Hant case below relies on.
    EXPECT_FALSE(listed.contains(QStringLiteral("zh-Hant")));
    EXPECT_FALSE(listed.contains(QStringLiteral("yue-Hant")));
    EXPECT_EQ(pane.ddlPrimaryOCR->currentText(), QStringLiteral("English+"));

    choose(pane.ddlPrimaryOCR, int(listed.indexOf(QStringLiteral("Chinese"))));
    EXPECT_EQ(s.primaryOCRLang(), QStringLiteral("zh-Hans"));
    choose(pane.ddlPrimaryOCR, int(listed.indexOf(QStringLiteral("English+"))));
    EXPECT_EQ(s.primaryOCRLang(), QStringLiteral("en-US"));

    // Chosen elsewhere and not offered: no item is selected, and showing the pane changes nothing.
    s.setPrimaryOCRLang(QStringLiteral("zh-Hant"));
    // A second pane is built because this part checks the selection made during construction,
    // without a call to syncControls().
    PrefAdvancedViewController other;
    EXPECT_EQ(other.ddlPrimaryOCR->currentIndex(), -1);
    other.show();
    other.hide();
    // With no item selected, a pane that wrote its menu back on show or hide would wipe out the
    // language chosen elsewhere.
    EXPECT_EQ(s.primaryOCRLang(), QStringLiteral("zh-Hant"));
    s.setPrimaryOCRLang(QStringLiteral("de-DE"));
    PrefAdvancedViewController german;
    EXPECT_EQ(german.ddlPrimaryOCR->currentText(), QStringLiteral("German"));
}

TEST(PrefAdvancedViewController, NoRecognitionLanguagesLeaveTheMenuEmpty) {
    const QString empty = test::sandbox() + QStringLiteral("/no-tessdata");
    QDir().mkpath(empty);
    const QByteArray before = qgetenv("TESSDATA_PREFIX");
    // The variable must point at the empty folder before the pane is built, because the language
    // list is read during construction. It is put back straight afterwards, ahead of the checks.
    qputenv("TESSDATA_PREFIX", empty.toUtf8());
    Settings::shared().setPrimaryOCRLang(QStringLiteral("fr-FR"));
    PrefAdvancedViewController pane;
    // qgetenv() gives an empty array both for an unset variable and for one set to nothing, so
    // either case ends up unset.
    if (before.isEmpty())
        qunsetenv("TESSDATA_PREFIX");
    else
        qputenv("TESSDATA_PREFIX", before);
    EXPECT_EQ(pane.ddlPrimaryOCR->count(), 0);
    const QVariantMap oops = test::lastEvent(QStringLiteral("oops"));
    EXPECT_EQ(oops.value(QStringLiteral("message")).toString(),
              QStringLiteral("Exception: can't get supportedRecognitionLanguages"));
    EXPECT_EQ(oops.value(QStringLiteral("function")).toString(), QStringLiteral("viewDidLoad()"));
    // An empty menu must not cost the user the stored language.
    EXPECT_EQ(Settings::shared().primaryOCRLang(), QStringLiteral("fr-FR"));
}

TEST(PrefAdvancedViewController, AlwaysOnTopLiftsAnOpenEditorAtOnce) {
    Settings& s = Settings::shared();
    s.setAlwaysOnTop(false);
    AppLogic& hub = AppLogic::shared();
    // The hub is shared, so its editor window is put back at the end. A QPointer turns null if
    // that widget is destroyed in the meantime.
    const QPointer<QWidget> previous = hub.winMain;
    hub.winMain = nullptr;
    PrefAdvancedViewController pane;
    pane.cbAlwaysOnTop->click(); // no editor: only the setting
    EXPECT_TRUE(s.alwaysOnTop());
    pane.cbAlwaysOnTop->click();
    EXPECT_FALSE(s.alwaysOnTop());

    QWidget editor;
    // The editor has to be on screen beforehand, or the visibility checks after the clicks would
    // say nothing about the flag change.
    editor.show();
    hub.winMain = &editor;
    pane.cbAlwaysOnTop->click();
    EXPECT_TRUE(editor.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Qt hides a widget when its window flags are replaced, so the editor stays visible only if it
    // is shown again after the change.
    EXPECT_TRUE(editor.isVisible());
    pane.cbAlwaysOnTop->click();
    EXPECT_FALSE(editor.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(editor.isVisible());
    // The editor lives on this test's stack, so the hub must let go of it before the test returns.
    hub.winMain = previous;
}

TEST(PrefAdvancedViewController, SaveOnEscapeWithoutAFolderOpensTheChooser) {
    Settings& s = Settings::shared();
    s.setDefaultFolderURL(std::nullopt);
    s.setSaveOnEsc(false);
    PrefAdvancedViewController pane;
    int shown = 0;
    // A modal chooser holds up the click that opened it until it is answered. The answer therefore
    // comes from a timer that is started before the click and runs inside the dialog's own event
    // loop.
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, &shown] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopping before the dialog is rejected keeps a later tick from counting the same chooser
        // twice. The timer is freed with deleteLater() because this code runs inside its own
        // signal.
        timer->stop();
        timer->deleteLater();
        ++shown;
        dialog->reject();
    });
    timer->start();
    pane.cbEscSave->click();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(s.saveOnEsc()); // cancelling keeps it on
}
