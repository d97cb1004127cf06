/*
 * Walks a widget tree depth first, moving tooltips under the point into a static table keyed by
 * widget address. When nothing matches, result keeps its incoming value.
 */
#include "ui/findTooltip.h"

#include <QHash>
#include <QWidget>

namespace glimra {

namespace {
QHash<quintptr, QString>& tooltipTable() {
    static QHash<quintptr, QString> table;
    return table;
}
} // namespace

void findTooltip(const QList<QWidget*>& views, double x, double y, double dx, double dy,
                 std::optional<QString>& result) {
    auto& table = tooltipTable();
    for (QWidget* view : views) {
        const quintptr id = quintptr(view);
        // geometry() is relative to the parent, whose origin is (dx, dy): under a parent at (10,
        // 5), point (30, 25) is tested as (20, 20).
        if (!view->isHidden() && QRectF(view->geometry()).contains(x - dx, y - dy)) {
            if (!view->toolTip().isEmpty()) {
                // A later view at the same address must not inherit this one's text.
                if (!table.contains(id))
                    QObject::connect(view, &QObject::destroyed, [id] { tooltipTable().remove(id); });
                // A tooltip set again later replaces the stored text; an empty one leaves it.
                table.insert(id, view->toolTip());
                view->setToolTip(QString());
            }
            if (const auto it = table.constFind(id); it != table.constEnd()) result = *it;
        }
        const QList<QWidget*> children = view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        if (!children.isEmpty()) findTooltip(children, x, y, dx + view->x(), dy + view->y(), result);
    }
}

} // namespace glimra
