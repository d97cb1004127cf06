#include "support/Clipping.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRect>
#include <QWidget>

namespace glimra::test {

namespace {

QString describe(const QWidget* w, const QString& text, const QString& why) {
    return (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName()) +
           QStringLiteral(" \"") + text.left(40) + QStringLiteral("\": ") + why;
}

// Whether the widget's rectangle is inside every ancestor up to its window, so nothing of it
// is cut by a parent's edge.
bool insideAncestors(const QWidget* w) {
    QRect r = w->rect();
    for (const QWidget* at = w; at && !at->isWindow(); at = at->parentWidget()) {
        r.translate(at->pos());
        if (!at->parentWidget()->rect().contains(r)) return false;
    }
    return true;
}

} // namespace

QStringList clippedTexts(const QWidget* root) {
    QStringList out;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        QString text;
        QSize needed;
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            text = label->text();
            if (text.isEmpty()) continue;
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

} // namespace glimra::test
