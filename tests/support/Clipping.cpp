/*
 * Finds texts that a layout cuts off, and rows of the screen that hold dark pixels. clippedTexts
 * walks the visible widgets under a root, compares the size of each label or button with the size
 * its text needs, and then asks insideAncestors whether a parent's edge cuts it. Tab bars are
 * judged tab by tab in clippedTabs. Every finding becomes one string made by describe, so an empty
 * list means that nothing was found cut. inkBands is separate and works on a grab of the screen.
 */
#include "support/Clipping.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QTabBar>
#include <QWidget>

#include <algorithm>

namespace glimra::test {

namespace {

QString describe(const QWidget* w, const QString& text, const QString& why) {
    return (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName()) +
           QStringLiteral(" \"") + text.left(40) + QStringLiteral("\": ") + why;
}

// The scroll area whose viewport `w` is, if any.
const QAbstractScrollArea* scrollAreaOf(const QWidget* viewport) {
    // A scroll area is also the parent of widgets other than its viewport, so the parent's type
    // alone does not settle it.
    const auto* area = qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget());
    return area && area->viewport() == viewport ? area : nullptr;
}

// Whether the widget's rectangle is inside every ancestor up to its window, so nothing of it
// is cut by a parent's edge. A scroll area's viewport cuts only along an axis it cannot
// scroll: what lies below a scrollable viewport is reached by scrolling.
bool insideAncestors(const QWidget* w) {
    // The rectangle is carried upwards, moved into each parent's coordinates in turn. A label 20
    // high at y 90 in a panel 100 high ends at row 109, past the panel's last row 99, and counts
    // as cut. The walk stops at the window, which has no parent edge to check.
    QRect r = w->rect();
    for (const QWidget* at = w; at && !at->isWindow(); at = at->parentWidget()) {
        r.translate(at->pos());
        const QRect room = at->parentWidget()->rect();
        if (const QAbstractScrollArea* area = scrollAreaOf(at->parentWidget())) {
            // Past a scrollable edge only the part in view goes on up to the window.
            if (area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) {
                // In a viewport 300 high, a label on rows 280 to 319 is trimmed to 280 to 299 and
                // passes. One that starts at row 400 ends up with its bottom above its top, which
                // makes it empty. An axis whose scroll bar is always off is not trimmed, so an
                // overflow there fails the check below.
                r.setTop(std::max(r.top(), room.top()));
                r.setBottom(std::min(r.bottom(), room.bottom()));
            }
            if (area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) {
                r.setLeft(std::max(r.left(), room.left()));
                r.setRight(std::min(r.right(), room.right()));
            }
            if (r.isEmpty()) return true; // scrolled out of view, not cut
        }
        if (!room.contains(r)) return false;
    }
    return true;
}

// The tabs of a bar whose text is wider than the tab, or that lie past the bar's edge.
void clippedTabs(const QTabBar* bar, QStringList& out) {
    for (int i = 0; i < bar->count(); ++i) {
        const QRect tab = bar->tabRect(i);
        // Only the width of the text, without padding or icon, so a tab is reported for its width
        // when the letters themselves cannot fit.
        const int needed = bar->fontMetrics().horizontalAdvance(bar->tabText(i));
        if (tab.width() < needed || !bar->rect().contains(tab))
            out << describe(bar, bar->tabText(i),
                            QStringLiteral("tab %1 at %2 of %3 wide, in %4")
                                .arg(i)
                                .arg(tab.x())
                                .arg(tab.width())
                                .arg(needed)
                                .arg(bar->width()));
    }
}

} // namespace

QStringList clippedTexts(const QWidget* root) {
    QStringList out;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        // Also false when an ancestor is hidden, so pages that are not showing are not judged.
        if (!w->isVisible()) continue;
        QString text;
        QSize needed;
        if (const auto* bar = qobject_cast<const QTabBar*>(w)) {
            clippedTabs(bar, out);
            // Comes on top of the findings for single tabs. The count is checked because the entry
            // quotes the first tab's text.
            if (!insideAncestors(w) && bar->count() > 0)
                out << describe(w, bar->tabText(0), QStringLiteral("the tab bar reaches past its parent"));
            continue;
        }
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            text = label->text();
            if (text.isEmpty()) continue;
            // A wrapped label may be narrower than its size hint, so it is held to its minimum
            // width and to the height its text takes at the present width. An unwrapped one needs
            // its full hint.
            needed = label->wordWrap()
                         ? QSize(label->minimumSizeHint().width(), label->heightForWidth(label->width()))
                         : label->sizeHint();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            text = button->text();
            if (text.isEmpty()) continue;
            needed = button->minimumSizeHint();
        } else {
            continue;
        }
        // Size is tested first and the parent's edge only if the size is enough, so a label or
        // button gives at most one entry.
        if (w->width() < needed.width() || w->height() < needed.height())
            out << describe(w, text,
                            QStringLiteral("%1x%2 of %3x%4")
                                .arg(w->width())
                                .arg(w->height())
                                .arg(needed.width())
                                .arg(needed.height()));
        else if (!insideAncestors(w))
            out << describe(w, text,
                            QStringLiteral("reaches past its parent (%1,%2 %3x%4 in %5x%6)")
                                .arg(w->x())
                                .arg(w->y())
                                .arg(w->width())
                                .arg(w->height())
                                .arg(w->parentWidget()->width())
                                .arg(w->parentWidget()->height()));
    }
    return out;
}

QList<std::pair<int, int>> inkBands(const QRect& area, int lightness) {
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    QList<std::pair<int, int>> bands;
    for (int y = 0; y < shot.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < shot.width() && !ink; ++x)
            ink = QColor(shot.pixel(x, y)).lightness() < lightness;
        if (!ink) continue;
        // A dark row that directly follows the last band extends it; otherwise a new band starts.
        // With the area's top at 100, dark rows 3, 4, 5 and 9 of the grab give (103,105) and
        // (109,109), both ends included.
        if (!bands.isEmpty() && bands.last().second == area.y() + y - 1)
            bands.last().second = area.y() + y;
        else
            bands.append({area.y() + y, area.y() + y});
    }
    return bands;
}

} // namespace glimra::test
