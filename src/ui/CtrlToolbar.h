#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QAction;
class QMenu;
class QToolButton;

namespace glimra {

// A row of fixed-size icon buttons, one of which stays on when the toolbar is selectable.
// Items that do not fit go into an overflow menu behind a "More tools" button, whose icon
// shows the selected tool while that tool sits in the menu. Clicks and hovers are reported
// through callbacks; the toolbar knows nothing of what its items do.
class CtrlToolbar : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QString title; // "Arrow (A)": also the tooltip and the key shown in the menu
        QString image; // icon resource name, "20-arrow-sf"
    };

    explicit CtrlToolbar(QWidget* parent = nullptr);
    ~CtrlToolbar() override;

    double totalWidth = 0;
    QMenu* backupMenu;
    bool selectable = true;
    double padding = 2.0;
    QAbstractButton* btnMore = nullptr;
    int maxCapacity = 999;
    double itemWidth = 30.0;
    double itemHeight = 26.0;
    bool isHoverStyle = false;
    std::function<void(QObject* sender, const QString& title)> callback;
    std::function<void(const QString& title, int x)> tooltipCallback;
    std::function<void()> tooltipCallbackHide;

    void setItems(const std::vector<Item>& items);
    // Turns on the button whose title contains `name` (any case), every other one off.
    void selectItem(const QString& name);
    // Repaints and re-highlights the button that is on.
    void redraw();
    // Places the items for the current width: what does not fit goes into the menu.
    void layoutItems();

    // The item buttons in order, "More tools" last.
    const std::vector<QAbstractButton*>& buttons() const { return itemButtons; }
    // The overflow-menu item for a button title, or null.
    QAction* menuItemFor(const QString& title) const;
    // The menu title and key equivalent that a button title gives.
    static QString menuTitle(const QString& title);
    static QString menuKey(const QString& title, bool* command);
    static QIcon iconNamed(const QString& name);
    // The "More tools" icon while `button`, which sits in the menu, is on.
    static QIcon compositeIcon(const QAbstractButton& button);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void theClick(QAbstractButton* sender);
    void theMenu(QAction* sender);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractButton* makeButton(const QString& image, const QString& title);
    void hovered(QAbstractButton* button);
    std::vector<QAbstractButton*> itemButtons;
    // The button last pressed: its tooltip stays away until the pointer leaves it.
    QAbstractButton* pressed = nullptr;
};

} // namespace glimra
