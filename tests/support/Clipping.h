#pragma once

#include <QStringList>

class QWidget;

namespace glimra::test {

// The shown texts under `root` (labels, buttons, check boxes, tabs) that do not fit in the room they
// were given: cut at a side, squeezed under their wrapped height, or reaching past the window
// (below a scroll area's viewport only along an axis it cannot scroll).
// Each entry names the widget and its text.
QStringList clippedTexts(const QWidget* root);

} // namespace glimra::test
