#pragma once

#include <QWidget>

class QGridLayout;
class QLabel;
class QTabWidget;
class QToolButton;

namespace glimra {

class PrefAdvancedViewController;
class PrefHotkeyViewController;
class PrefViewController;

// The preferences window: a tab view with the general, advanced and hotkeys panes. Made once
// and kept; closing only hides it.
class PrefWindowController : public QWidget {
    Q_OBJECT
public:
    explicit PrefWindowController(QWidget* parent = nullptr);
    ~PrefWindowController() override;

    QTabWidget* tabs() const { return tabView; }
    PrefViewController* general() const { return paneGeneral; }
    PrefAdvancedViewController* advanced() const { return paneAdvanced; }
    PrefHotkeyViewController* hotkeys() const { return paneHotkeys; }

    // What the panes share: the grid they lay out in, a bold row heading and the "?" help button.
    static QGridLayout* paneGrid(QWidget* pane, int verticalSpacing);
    static QLabel* heading(const QString& text, QWidget* parent);
    static QToolButton* helpButton(QWidget* parent, const QString& name);

private:
    QTabWidget* tabView = nullptr;
    // Owned by the tab view.
    PrefViewController* paneGeneral = nullptr;
    PrefAdvancedViewController* paneAdvanced = nullptr;
    PrefHotkeyViewController* paneHotkeys = nullptr;
};

} // namespace glimra
