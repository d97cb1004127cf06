#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <vector>

namespace glimra::test {

// One line of text shown on the screen, its box in the pixels of the image it was read from.
struct Line {
    QString text;
    QRect box;
};

// The lines of text shown in `area` of `shown`, as read by the real recogniser from two
// preparations of it (the recogniser's own, and grey at three times the size): each alone
// misses a line of small interface text now and then.
std::vector<Line> linesIn(const QImage& shown, const QRect& area);
// The texts of all lines, for messages.
QString joined(const std::vector<Line>& lines);
// The first line holding `word`, in any case; null when none does.
const Line* lineWith(const std::vector<Line>& lines, const QString& word);

} // namespace glimra::test
