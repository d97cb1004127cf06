#pragma once

#include <QList>
#include <QString>

#include <optional>

class QWidget;

namespace glimra {

// The tooltip under a point of a view tree, for windows that show their own tooltip panel.
// The views' tooltips move into a process-wide table the first time a search passes over
// them, so the platform never shows them. `views` are the root's children, the point is in
// the root's coordinates and the offset starts at (0, 0). The last matching view wins: an
// inner view beats its ancestors, a later sibling an earlier one.
void findTooltip(const QList<QWidget*>& views, double x, double y, double dx, double dy,
                 std::optional<QString>& result);

} // namespace glimra
