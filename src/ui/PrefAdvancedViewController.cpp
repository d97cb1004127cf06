/*
 * Builds the pane of less common preferences and ties each control to a setting. Headings go in
 * column 0 of a grid and controls in column 1, with a running row number. A user's click or choice
 * calls an update method, which writes to Settings at once; syncControls() carries values the
 * other way, when the pane is made and each time it is shown. The controls report through clicked
 * and activated, which Qt does not send for changes made by code, so syncing does not write
 * settings back. The language menu is filled and selected separately, by fillLanguages().
 */
#include "ui/PrefAdvancedViewController.h"

#include "ui/PrefWindowController.h"

#include "app/AppLogic.h"
#include "core/Ocr.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/PrefViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace glimra {

namespace {

const QString helpReverseAutoscrollText = QStringLiteral(
    "If you have a third-party app that reverses the scroll direction, this setting may help to "
    "make Scrolling Capture work.");
const QString helpLargerWindowText = QStringLiteral(
    "When selected, Area Capture will open the editor at 100% zoom when possible, and Fullscreen "
    "Capture will open the editor at 80% zoom.");
const QString helpHideMenubarText =
    QStringLiteral("You may need to restart the app for the setting to take effect.");

} // namespace

// The controls are all created before fillLanguages() and syncControls() run at the end, since
// both use them without testing for null.
PrefAdvancedViewController::PrefAdvancedViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PrefAdvancedViewController"));
    QGridLayout* grid = PrefWindowController::paneGrid(this, 6);
    int row = 0;

    // Makes a check box whose click calls the given method with the box itself as sender. The
    // inner lambda copies box and action, because it outlives this local helper.
    auto check = [this](const QString& name, const QString& title,
                        void (PrefAdvancedViewController::*action)(QWidget*)) {
        auto* box = new QCheckBox(title, this);
        box->setObjectName(name);
        connect(box, &QCheckBox::clicked, this, [this, box, action] { (this->*action)(box); });
        return box;
    };
    // Puts an existing check box and a help button side by side in a holder, which then fills one
    // grid cell. The box moves to the holder as its parent, but its click stays connected to this
    // pane.
    auto help = [this](QCheckBox* box, const QString& name,
                       void (PrefAdvancedViewController::*action)(QWidget*)) {
        auto* holder = new QWidget(this);
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        box->setParent(holder);
        layout->addWidget(box);
        QToolButton* button = PrefWindowController::helpButton(holder, name);
        connect(button, &QToolButton::clicked, this, [this, button, action] { (this->*action)(button); });
        layout->addWidget(button);
        layout->addStretch(1);
        // The holder goes into the grid, while the button is kept in a member by the caller.
        return std::pair<QWidget*, QToolButton*>{holder, button};
    };

    // The row number is not advanced after a heading, so the heading shares its row with the first
    // control of its group. Here both are in row 0, the next box is in row 1 and the editor group
    // starts at row 2.
    grid->addWidget(PrefWindowController::heading(QStringLiteral("Text recognition:"), this), row, 0,
                    Qt::AlignRight);
    ddlPrimaryOCR = new QComboBox(this);
    ddlPrimaryOCR->setObjectName(QStringLiteral("ddlPrimaryOCR"));
    // Unlike currentIndexChanged, activated is not sent while fillLanguages() fills the menu and
    // selects an entry, so the stored language is not overwritten.
    connect(ddlPrimaryOCR, &QComboBox::activated, this, [this] { updatePrimaryOCR(ddlPrimaryOCR); });
    grid->addWidget(ddlPrimaryOCR, row++, 1, Qt::AlignLeft);
    cbRemoveBreaksOCR = check(QStringLiteral("cbRemoveBreaksOCR"), QStringLiteral("Remove line breaks"),
                              &PrefAdvancedViewController::updateRemoveBreaksOCR);
    grid->addWidget(cbRemoveBreaksOCR, row++, 1);

    grid->addWidget(PrefWindowController::heading(QStringLiteral("Editor:"), this), row, 0, Qt::AlignRight);
    cbAlwaysOnTop =
        check(QStringLiteral("cbAlwaysOnTop"), QStringLiteral("Keep the editor above other windows"),
              &PrefAdvancedViewController::updateAlwaysOnTop);
    grid->addWidget(cbAlwaysOnTop, row++, 1);
    cbLargerWindow = check(QStringLiteral("cbLargerWindow"), QStringLiteral("Prefer a larger editor window"),
                           &PrefAdvancedViewController::updateLargerWindow);
    auto [largerRow, largerHelp] = help(cbLargerWindow, QStringLiteral("btnHelpLargerWindow"),
                                        &PrefAdvancedViewController::helpLargerWindow);
    btnHelpLargerWindow = largerHelp;
    grid->addWidget(largerRow, row++, 1);
    cbReverseScroll =
        check(QStringLiteral("cbReverseScroll"), QStringLiteral("Reverse the zoom direction of the wheel"),
              &PrefAdvancedViewController::updateReverseScroll);
    grid->addWidget(cbReverseScroll, row++, 1);
    cbEscCopy = check(QStringLiteral("cbEscCopy"), QStringLiteral("Escape copies the screenshot"),
                      &PrefAdvancedViewController::updateEscCopy);
    grid->addWidget(cbEscCopy, row++, 1);
    cbEscSave = check(QStringLiteral("cbEscSave"), QStringLiteral("Escape saves the screenshot"),
                      &PrefAdvancedViewController::updateEscSave);
    grid->addWidget(cbEscSave, row++, 1);

    grid->addWidget(PrefWindowController::heading(QStringLiteral("Scrolling capture:"), this), row, 0,
                    Qt::AlignRight);
    cbReverseAutoscroll =
        check(QStringLiteral("cbReverseAutoscroll"), QStringLiteral("Reverse the scroll direction"),
              &PrefAdvancedViewController::updateReverseAutoscroll);
    auto [autoscrollRow, autoscrollHelp] =
        help(cbReverseAutoscroll, QStringLiteral("btnHelpReverseAutoscroll"),
             &PrefAdvancedViewController::helpReverseAutoscroll);
    btnHelpReverseAutoscroll = autoscrollHelp;
    grid->addWidget(autoscrollRow, row++, 1);

    grid->addWidget(PrefWindowController::heading(QStringLiteral("Notifications:"), this), row, 0,
                    Qt::AlignRight);
    ddlNotificationType = new QComboBox(this);
    ddlNotificationType->setObjectName(QStringLiteral("ddlNotificationType"));
    // The order and the wording of these entries both matter: syncControls() selects them by index
    // 0, 1 and 2, and updateNotificationType() looks for the words "custom" and "system" in their
    // text.
    ddlNotificationType->addItem(QStringLiteral("Glimra's custom notices"));
    ddlNotificationType->addItem(QStringLiteral("Desktop system notifications"));
    ddlNotificationType->addItem(QStringLiteral("None"));
    connect(ddlNotificationType, &QComboBox::activated, this,
            [this] { updateNotificationType(ddlNotificationType); });
    grid->addWidget(ddlNotificationType, row++, 1, Qt::AlignLeft);

    grid->addWidget(PrefWindowController::heading(QStringLiteral("Application:"), this), row, 0,
                    Qt::AlignRight);
    cbHideMenubar = check(QStringLiteral("cbHideMenubar"), QStringLiteral("Hide the tray icon"),
                          &PrefAdvancedViewController::updateHideMenubar);
    auto [menubarRow, menubarHelp] = help(cbHideMenubar, QStringLiteral("btnHelpHideMenubar"),
                                          &PrefAdvancedViewController::helpHideMenubar);
    btnHelpHideMenubar = menubarHelp;
    grid->addWidget(menubarRow, row++, 1);
    cbHideSplash = check(QStringLiteral("cbHideSplash"), QStringLiteral("Don't show the intro"),
                         &PrefAdvancedViewController::updateHideSplash);
    grid->addWidget(cbHideSplash, row++, 1);
    cbDeeplinks =
        check(QStringLiteral("cbDeeplinks"), QStringLiteral("Allow glimra:// commands from other programs"),
              &PrefAdvancedViewController::updateDeeplinks);
    grid->addWidget(cbDeeplinks, row++, 1);
    cbTelemetry = check(QStringLiteral("cbTelemetry"), QStringLiteral("Send anonymous usage statistics"),
                        &PrefAdvancedViewController::updateTelemetry);
    grid->addWidget(cbTelemetry, row++, 1);
    // The row number now points just past the last control. This empty row takes up the spare
    // height and keeps the others together at the top.
    grid->setRowStretch(row, 1);

    fillLanguages();
    syncControls();
}

void PrefAdvancedViewController::fillLanguages() {
    // Cleared first, so that filling the menu again does not double its entries.
    ddlPrimaryOCR->clear();
    const std::vector<OcrLanguage> languages = Ocr::availableLanguages();
    // With no languages the menu stays empty and the stored setting is left as it is.
    if (languages.empty()) {
        Telemetry::shared().oops(QStringLiteral("viewDidLoad()"),
                                 QStringLiteral("Exception: can't get supportedRecognitionLanguages"));
        return;
    }
    // A language without a name is listed by its code.
    for (const OcrLanguage& language : languages)
        ddlPrimaryOCR->addItem(language.name.isEmpty() ? language.code : language.name);
    const QString stored = Settings::shared().primaryOCRLang();
    // The table turns the stored code into the title to look for. A code missing from the table
    // stands for itself, which matches an entry listed by its code.
    const QString title = Ocr::ocrLanguageTable().value(stored, stored);
    // If the title is not in the menu, findText() gives -1 and nothing is selected. Without this
    // call the first entry would stay selected, as Qt does when an empty menu gets its first item.
    ddlPrimaryOCR->setCurrentIndex(ddlPrimaryOCR->findText(title, Qt::MatchExactly));
}

// Copies the stored settings into the check boxes and the notification menu. The language menu is
// left out, so it keeps the selection it has.
void PrefAdvancedViewController::syncControls() {
    Settings& s = Settings::shared();
    cbAlwaysOnTop->setChecked(s.alwaysOnTop());
    cbReverseScroll->setChecked(s.altZoomDirection());
    cbReverseAutoscroll->setChecked(s.scrollingReverseAutoscroll());
    cbLargerWindow->setChecked(s.preferLargeWindow());
    cbEscCopy->setChecked(s.copyOnEsc());
    cbEscSave->setChecked(s.saveOnEsc());
    cbTelemetry->setChecked(s.allowTelemetry());
    cbDeeplinks->setChecked(s.allowDeeplinks());
    cbRemoveBreaksOCR->setChecked(s.ocrRemoveBreaks());
    // These two boxes say the opposite of their settings: a stored 1 means shown and leaves the
    // box clear, and any other number ticks it.
    cbHideMenubar->setChecked(s.showMenubarIcon() != 1);
    cbHideSplash->setChecked(s.showIntro() != 1);
    const QString kind = s.notificationType();
    // Any text other than "custom" and "system" selects the third entry, "None".
    ddlNotificationType->setCurrentIndex(kind == QLatin1String("custom")   ? 0
                                         : kind == QLatin1String("system") ? 1
                                                                           : 2);
}

void PrefAdvancedViewController::updatePrimaryOCR(QWidget*) {
    // With nothing selected, en-US is used as the title. codeForTitle() is the way back from what
    // the menu displays to what is stored.
    const QString title =
        ddlPrimaryOCR->currentIndex() >= 0 ? ddlPrimaryOCR->currentText() : QStringLiteral("en-US");
    Settings::shared().setPrimaryOCRLang(Ocr::codeForTitle(title));
}

void PrefAdvancedViewController::updateRemoveBreaksOCR(QWidget* sender) {
    // The cast is unchecked, so the sender has to be a check box, as it is when the call comes
    // from the constructor's connection. The other update methods that cast their sender rely on
    // the same.
    Settings::shared().setOcrRemoveBreaks(static_cast<QCheckBox*>(sender)->isChecked());
}

// Stores the choice and also applies it to an editor window that already exists; without one, only
// the setting changes.
void PrefAdvancedViewController::updateAlwaysOnTop(QWidget*) {
    Settings& s = Settings::shared();
    s.setAlwaysOnTop(cbAlwaysOnTop->isChecked());
    QWidget* editor = AppLogic::shared().winMain;
    if (!editor) return;
    const bool onTop = s.alwaysOnTop();
    // Leaving early when the flag already fits spares the editor from being hidden and shown again
    // for nothing.
    if (editor->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    // Changing a window's flags hides it; a shown editor comes straight back.
    const bool shown = editor->isVisible();
    editor->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown) editor->show();
}

void PrefAdvancedViewController::updateHideMenubar(QWidget*) {
    // A ticked box means hidden, so it is stored as 0, the reverse of the reading in
    // syncControls(). Only the setting is written here.
    Settings::shared().setShowMenubarIcon(cbHideMenubar->isChecked() ? 0 : 1);
}

void PrefAdvancedViewController::updateHideSplash(QWidget*) {
    // Reversed in the same way: ticking "Don't show the intro" stores 0.
    Settings::shared().setShowIntro(cbHideSplash->isChecked() ? 0 : 1);
}

void PrefAdvancedViewController::updateReverseScroll(QWidget*) {
    Settings::shared().setAltZoomDirection(cbReverseScroll->isChecked());
}

void PrefAdvancedViewController::updateReverseAutoscroll(QWidget*) {
    Settings::shared().setScrollingReverseAutoscroll(cbReverseAutoscroll->isChecked());
}

void PrefAdvancedViewController::helpReverseAutoscroll(QWidget* sender) {
    // The sender is the help button, not the check box beside it, and is handed on together with a
    // name for the topic and its text.
    PrefViewController::showHelp(sender, QStringLiteral("ReverseAutoscroll"), helpReverseAutoscrollText);
}

void PrefAdvancedViewController::updateLargerWindow(QWidget* sender) {
    Settings::shared().setPreferLargeWindow(static_cast<QCheckBox*>(sender)->isChecked());
}

void PrefAdvancedViewController::helpLargerWindow(QWidget* sender) {
    PrefViewController::showHelp(sender, QStringLiteral("LargerWindow"), helpLargerWindowText);
}

void PrefAdvancedViewController::helpHideMenubar(QWidget* sender) {
    PrefViewController::showHelp(sender, QStringLiteral("HideMenubar"), helpHideMenubarText);
}

void PrefAdvancedViewController::updateEscCopy(QWidget* sender) {
    Settings::shared().setCopyOnEsc(static_cast<QCheckBox*>(sender)->isChecked());
}

void PrefAdvancedViewController::updateEscSave(QWidget* sender) {
    Settings& s = Settings::shared();
    s.setSaveOnEsc(static_cast<QCheckBox*>(sender)->isChecked());
    // Saving on Escape needs somewhere to save to, so turning it on without a default folder asks
    // for one straight away. The setting is already written by then; turning it off does not ask.
    if (s.saveOnEsc() && !s.defaultFolderURL()) PrefViewController::selectDefaultFolder({});
}

void PrefAdvancedViewController::updateNotificationType(QWidget*) {
    // The kind is read from the entry's text in lower case, so "Desktop system notifications"
    // gives "system". "None", or no selection at all, matches neither word and is stored as
    // "none".
    const QString title =
        ddlNotificationType->currentIndex() >= 0 ? ddlNotificationType->currentText().toLower() : QString();
    QString kind = QStringLiteral("none");
    if (title.contains(QLatin1String("custom")))
        kind = QStringLiteral("custom");
    else if (title.contains(QLatin1String("system")))
        kind = QStringLiteral("system");
    Settings::shared().setNotificationType(kind);
}

void PrefAdvancedViewController::updateDeeplinks(QWidget* sender) {
    Settings::shared().setAllowDeeplinks(static_cast<QCheckBox*>(sender)->isChecked());
}

void PrefAdvancedViewController::updateTelemetry(QWidget* sender) {
    Settings::shared().setAllowTelemetry(static_cast<QCheckBox*>(sender)->isChecked());
}

void PrefAdvancedViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Settings may have changed elsewhere while the pane was hidden, so the controls are read
    // afresh at each showing.
    syncControls();
}

} // namespace glimra
