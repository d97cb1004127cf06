/*
 * Lays out a row of tool buttons and moves those that do not fit into a menu behind a "More tools"
 * button. setItems makes a button and a menu action for each item, and the two are matched later
 * by title without its key. layoutItems then decides by width which of the pair is shown. Clicks
 * and menu choices both end in callback, while selectItem sets the checked state from outside.
 * Button events pass through eventFilter, which drives the owner's tooltip callbacks.
 */
#include "ui/CtrlToolbar.h"

#include "ui/CtrlButtonHover.h"

#include <QAction>
#include <QEvent>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace glimra {

namespace {
const QString moreTitle = QStringLiteral("More tools");
const QString moreImage = QStringLiteral("20-more");

// A key in parentheses with no space inside: "(A)", "(Ctrl+V)"; "(1 or 2)" is not a key.
const QRegularExpression& keyPattern() {
    static const QRegularExpression re(QStringLiteral("\\(([^ ]+)\\)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
// Takes the space before the key along, so no blank is left at the end of the title.
const QRegularExpression& keySuffixPattern() {
    static const QRegularExpression re(QStringLiteral(" ?\\([^ ]+\\)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
} // namespace

CtrlToolbar::CtrlToolbar(QWidget* parent) : QWidget(parent), backupMenu(new QMenu(this)) {
    setObjectName(QStringLiteral("toolbarInstruments"));
    // The window may squeeze the toolbar; what does not fit then goes into the menu.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMouseTracking(true);
}

CtrlToolbar::~CtrlToolbar() = default;

QIcon CtrlToolbar::iconNamed(const QString& name) {
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
}

QString CtrlToolbar::menuTitle(const QString& title) {
    QString t = title;
    t.remove(keySuffixPattern());
    return t;
}

// "Paste (Ctrl+V)" gives "v" with command set to true, "Arrow (A)" gives "a" with false, and a
// title with no key gives an empty string. command may be null.
QString CtrlToolbar::menuKey(const QString& title, bool* command) {
    const QRegularExpressionMatch m = keyPattern().match(title);
    QString key = m.hasMatch() ? m.captured(1).toLower() : QString();
    const bool cmd = key.startsWith(QLatin1String("ctrl+"));
    if (cmd) key.remove(0, 5);
    if (command) *command = cmd;
    return key;
}

QIcon CtrlToolbar::compositeIcon(const QAbstractButton& button) {
    const qreal scale = 2.0;
    // 48 × 40 pixels for a 24 × 20 point icon. The tool's image is shifted 2 points left and the
    // overlay 4 points right, where it ends exactly at the right edge.
    QPixmap canvas(QSize(24, 20) * scale);
    canvas.setDevicePixelRatio(scale);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    button.icon().paint(&p, QRect(-2, 0, 20, 20));
    iconNamed(QStringLiteral("20-more-overlay")).paint(&p, QRect(4, 0, 20, 20));
    p.end();
    QIcon icon(canvas);
    icon.setIsMask(true);
    return icon;
}

// Appends a button at totalWidth and advances that by one step, so the order of calls fixes the
// horizontal places. isHoverStyle and selectable are read here, so they must be set before
// setItems.
QAbstractButton* CtrlToolbar::makeButton(const QString& image, const QString& title) {
    QAbstractButton* button;
    if (isHoverStyle) {
        auto* hover = new CtrlButtonHover(this);
        const QSize size(20, 20);
        hover->normalImage = iconNamed(image).pixmap(size, devicePixelRatioF());
        const QString highlighted = QStringLiteral(":/icons/%1-hl.svg").arg(image);
        // Without a highlighted version in the resources, hoverImage is left unset.
        if (QFile::exists(highlighted))
            hover->hoverImage = QIcon(highlighted).pixmap(size, devicePixelRatioF());
        button = hover;
    } else {
        auto* tool = new QToolButton(this);
        tool->setToolButtonStyle(Qt::ToolButtonIconOnly);
        tool->setAutoRaise(true);
        tool->setIconSize(QSize(20, 20));
        button = tool;
    }
    button->setFocusPolicy(Qt::NoFocus);
    button->setCheckable(selectable);
    // The title stays on the button for the callback, the tooltip and the menu; only the
    // image is drawn.
    button->setText(title);
    button->setIcon(iconNamed(image));
    button->setProperty("imageName", image);
    button->setMouseTracking(true);
    button->installEventFilter(this);
    button->setGeometry(int(std::lround(totalWidth)), int(std::lround((height() - itemHeight) / 2)),
                        int(itemWidth), int(itemHeight));
    connect(button, &QAbstractButton::clicked, this, [this, button] { theClick(button); });
    totalWidth += itemWidth + padding;
    itemButtons.push_back(button);
    return button;
}

void CtrlToolbar::setItems(const std::vector<Item>& items) {
    for (const Item& item : items) {
        makeButton(item.image, item.title);
        bool command = false;
        const QString key = menuKey(item.title, &command);
        QAction* action = backupMenu->addAction(iconNamed(item.image), menuTitle(item.title));
        if (!key.isEmpty()) {
            // Shown as the item's key only: the canvas handles the tool keys itself.
            action->setShortcut(
                QKeySequence(command ? QStringLiteral("Ctrl+") + key.toUpper() : key.toUpper()));
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        connect(action, &QAction::triggered, this, [this, action] { theMenu(action); });
    }
    // Made last, so it is the final entry in itemButtons and totalWidth includes it. The loops
    // over the tools have to skip it, and width sums subtract itemWidth for it.
    btnMore = makeButton(moreImage, moreTitle);
    btnMore->hide();
    updateGeometry();
    layoutItems();
}

// Accepts a title with or without its key. If two items share the same stripped title, the first
// action is returned for both.
QAction* CtrlToolbar::menuItemFor(const QString& title) const {
    const QString wanted = menuTitle(title);
    for (QAction* a : backupMenu->actions())
        if (a->text() == wanted) return a;
    return nullptr;
}

QSize CtrlToolbar::sizeHint() const {
    return {int(std::lround(std::max(0.0, totalWidth - itemWidth))),
            std::max(26, int(std::ceil(itemHeight)))};
}

// One step is enough, since the tools can move into the menu. With a step of 30 and a width of 30,
// the more button lands at 0 and no tool fits beside it.
QSize CtrlToolbar::minimumSizeHint() const {
    return {int(itemWidth + padding), std::max(26, int(std::ceil(itemHeight)))};
}

// Take itemWidth 28, padding 2 and five tools at 0, 30, 60, 90 and 120. They need 152, so at a
// width of 100 the more button is shown at 30 × (3 - 1) = 60. The limit is 100 - 31 = 69: the
// tools ending at 28 and 58 stay, and the one ending at 88 goes into the menu with those after it.
void CtrlToolbar::layoutItems() {
    if (!btnMore) return;
    const double step = itemWidth + padding;
    const double available = std::min(double(width()), step * maxCapacity);
    const double needed = totalWidth - itemWidth;
    const int top = int(std::lround((height() - itemHeight) / 2));
    for (QAbstractButton* b : itemButtons)
        b->move(b->x(), top);
    // The spare point absorbs the rounding in sizeHint; the reserve of -1 below grants the tools
    // the same point.
    if (needed <= available + 1) {
        btnMore->hide();
    } else {
        btnMore->show();
        btnMore->move(int(std::lround(step * (std::floor(available / step) - 1))), top);
    }
    const double reserve = btnMore->isHidden() ? -1 : step + 1;
    btnMore->setChecked(false);
    const double limit = available - reserve;
    for (QAbstractButton* b : itemButtons) {
        if (b == btnMore) continue;
        const bool overflows = limit < b->x() + itemWidth;
        // The checked tool is crossing between the row and the menu, so the more button takes on
        // its image or gives it up.
        if (overflows != b->isHidden() && b->isChecked()) {
            if (overflows) {
                btnMore->setIcon(compositeIcon(*b));
                if (selectable) btnMore->setChecked(true);
            } else {
                btnMore->setIcon(iconNamed(moreImage));
                if (selectable) btnMore->setChecked(false);
            }
        }
        b->setHidden(overflows);
        // Needed also when the tool was hidden before, because the check was cleared above the
        // loop.
        if (selectable && b->isChecked() && b->isHidden()) btnMore->setChecked(true);
        // isHidden is the button's own state, not that of its parents, so this holds even while
        // the toolbar is off screen.
        if (QAction* a = menuItemFor(b->text())) a->setVisible(b->isHidden());
    }
}

void CtrlToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutItems();
}

void CtrlToolbar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layoutItems();
}

void CtrlToolbar::theClick(QAbstractButton* sender) {
    if (sender == btnMore) {
        // The button keeps the state the selection gave it; the click only opens the menu.
        btnMore->setChecked(!btnMore->isChecked());
        backupMenu->popup(btnMore->mapToGlobal(QPoint(btnMore->width() - 41, btnMore->height() + 8)));
        return;
    }
    // The buttons are not in an exclusive group, so the others are unchecked by hand.
    if (selectable)
        for (QAbstractButton* b : itemButtons)
            if (b != sender) b->setChecked(false);
    // A button passes its full title, such as "Arrow (A)", while theMenu passes the stripped
    // "Arrow"; the callback has to accept both.
    if (callback) callback(sender, sender->text());
}

void CtrlToolbar::theMenu(QAction* sender) {
    if (selectable) selectItem(QStringLiteral("nothing"));
    if (callback) callback(sender, sender->text());
}

void CtrlToolbar::selectItem(const QString& name) {
    if (!selectable || !btnMore) return;
    const QString wanted = name.toLower();
    for (QAbstractButton* b : itemButtons) {
        if (b == btnMore) continue;
        // A match anywhere in the title counts, ignoring case, so a short name can check several
        // tools at once.
        const bool match = b->text().toLower().contains(wanted);
        if (match && !b->isHidden()) {
            btnMore->setIcon(iconNamed(moreImage));
            btnMore->setChecked(false);
        } else if (match) {
            btnMore->setIcon(compositeIcon(*b));
            btnMore->setChecked(true);
        }
        b->setChecked(match);
    }
}

// Flips the checked state and holds the button down for 10 ms to force a new look. This emits no
// clicked signal, so callback is not run.
void CtrlToolbar::redraw() {
    update();
    for (QAbstractButton* b : itemButtons) {
        if (!b->isChecked()) continue;
        b->setChecked(false);
        b->setChecked(true);
        b->setDown(true);
        // The button may be deleted before the timer fires.
        QPointer<QAbstractButton> guard(b);
        QTimer::singleShot(10, this, [guard] {
            if (guard) guard->setDown(false);
        });
        b->update();
    }
}

void CtrlToolbar::hovered(QAbstractButton* button) {
    if (!tooltipCallback || button->isHidden() || button == pressed) return;
    // The middle of the button in window coordinates, for the owner to place its panel.
    const double x = button->mapTo(window(), QPointF(button->width() / 2.0, 0)).x();
    tooltipCallback(button->text(), int(std::lround(x)));
}

void CtrlToolbar::leaveEvent(QEvent* event) {
    // Moving onto a button stays inside the toolbar: only leaving it arrives here.
    QWidget::leaveEvent(event);
    if (tooltipCallbackHide) tooltipCallbackHide();
}

bool CtrlToolbar::eventFilter(QObject* watched, QEvent* event) {
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove:
            hovered(button);
            break;
        case QEvent::MouseButtonPress:
            // A click starts what the button does (a panel, a tool): its tooltip would stay
            // over the canvas meanwhile.
            pressed = button;
            if (tooltipCallbackHide) tooltipCallbackHide();
            break;
        case QEvent::Leave:
            // Until the pointer leaves, hovered ignores the pressed button, so small moves after a
            // click do not bring the tooltip back.
            if (button == pressed) pressed = nullptr;
            break;
        case QEvent::ToolTip:
            return true; // the owner shows its own tooltip panel
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace glimra
