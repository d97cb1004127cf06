#include "ui/PrefWindowController.h"

#include "ui/PrefAdvancedViewController.h"
#include "ui/PrefHotkeyViewController.h"
#include "ui/PrefViewController.h"

#include <QKeySequence>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

namespace glimra {

PrefWindowController::PrefWindowController(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("winPreferences"));
    setWindowTitle(QStringLiteral("Settings"));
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

} // namespace glimra
