/*
 * Builds the settings window once, with its three panes in a tab widget in the order General,
 * Advanced, Hotkeys, and hides it when the platform's Close key is pressed. The static helpers at
 * the end give a pane its grid, bold headings and "?" buttons, so a change to one shows in each
 * pane that calls it.
 */
#include "ui/PrefWindowController.h"

#include "ui/PrefAdvancedViewController.h"
#include "ui/PrefHotkeyViewController.h"
#include "ui/PrefViewController.h"

#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace glimra {

PrefWindowController::PrefWindowController(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("winPreferences"));
    setWindowTitle(QStringLiteral("Settings"));
    // close() then leaves the window and its panes alive, so pointers taken from the getters stay
    // valid while it is hidden.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    // The tab view comes first: tabs are chosen by a word of their labels.
    tabView = new QTabWidget(this);
    tabView->setObjectName(QStringLiteral("tabView"));
    tabView->setDocumentMode(true);
    layout->addWidget(tabView);
    paneGeneral = new PrefViewController(tabView);
    paneAdvanced = new PrefAdvancedViewController(tabView);
    paneHotkeys = new PrefHotkeyViewController(tabView);
    tabView->addTab(paneGeneral, QStringLiteral("General"));
    tabView->addTab(paneAdvanced, QStringLiteral("Advanced"));
    tabView->addTab(paneHotkeys, QStringLiteral("Hotkeys"));
    auto* closeKey = new QShortcut(QKeySequence::Close, this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    resize(640, 560);
}

PrefWindowController::~PrefWindowController() = default;

// Giving the pane to the constructor installs the grid as its layout; call this once per pane, as
// Qt refuses a second layout. Column 1 takes the spare width and column 0 stays as wide as its
// contents need.
QGridLayout* PrefWindowController::paneGrid(QWidget* pane, int verticalSpacing) {
    auto* grid = new QGridLayout(pane);
    grid->setContentsMargins(24, 18, 24, 18);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(verticalSpacing);
    grid->setColumnStretch(1, 1);
    return grid;
}

QLabel* PrefWindowController::heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QToolButton* PrefWindowController::helpButton(QWidget* parent, const QString& name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(QStringLiteral("?"));
    button->setAutoRaise(true);
    button->setToolTip(QStringLiteral("Help"));
    return button;
}

} // namespace glimra
