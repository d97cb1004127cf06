#pragma once

#include <QList>
#include <QStringList>

#include <utility>

class QRect;
class QWidget;

namespace glimra::test {

// The shown texts under `root` (labels, buttons, check boxes, tabs) that do not fit in the room they
// were given: cut at a side, squeezed under their wrapped height, or reaching past the window
// (below a scroll area's viewport only along an axis it cannot scroll).
// Each entry names the widget and its text.
QStringList clippedTexts(const QWidget* root);

// The runs of screen rows inside `area` that hold a pixel darker than `lightness` (text), top to
// bottom, in screen coordinates.
QList<std::pair<int, int>> inkBands(const QRect& area, int lightness);

} // namespace glimra::test
