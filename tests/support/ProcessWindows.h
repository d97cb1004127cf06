#pragma once

#include "capture/X11Fixtures.h"
#include "support/GlimraProcess.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdlib>

namespace glimra::test {

// The visible windows of a glimra process, as X window ids. One condition only: xdotool ORs
// several unless told otherwise.
inline QStringList visibleWindowsOf(const GlimraProcess& g) {
    QByteArray ids;
    run(QStringLiteral("xdotool"),
        {"search", "--onlyvisible", "--pid", QString::number(g.process.processId())}, &ids);
    QStringList out;
    for (const QByteArray& id : ids.split('\n'))
        if (!id.trimmed().isEmpty()) out << QString::fromLatin1(id.trimmed());
    return out;
}

// Its visible windows with this title (Qt may add " — Glimra").
inline QStringList windowsTitled(const GlimraProcess& g, const QString& title) {
    QStringList out;
    for (const QString& id : visibleWindowsOf(g)) {
        QByteArray name;
        run(QStringLiteral("xdotool"), {"getwindowname", id}, &name);
        if (QString::fromUtf8(name).trimmed().section(QString::fromUtf8(" — "), 0, 0) == title) out << id;
    }
    return out;
}

// The app's alerts and questions on the screen: titled "Glimra" like the tray icon and the
// editor, but dialog-sized.
inline QStringList dialogWindows(const GlimraProcess& g) {
    QStringList out;
    for (const QString& id : windowsTitled(g, QStringLiteral("Glimra"))) {
        const QSize size = windowSize(id);
        if (size.width() >= 150 && size.width() < 700 && size.height() >= 80 && size.height() < 400)
            out << id;
    }
    return out;
}

// The app's alert or question; "" when none is up.
inline QString dialogWindow(const GlimraProcess& g) {
    return dialogWindows(g).value(0);
}

struct DialogButton {
    QPoint centre;  // on the screen
    bool isDefault; // framed in the highlight colour, as the one Return takes
};

// The buttons of a dialog, left to right, found in its pixels as a person finds them: the row of
// boxes near its bottom edge that stand out from the dialog's background.
inline QList<DialogButton> dialogButtons(const QString& id) {
    const QRect r = clientRect(id);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (r.isEmpty() || !screen) return {};
    const QImage image = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    if (image.size() != r.size()) return {};
    const auto boxesOnRow = [&](int y) {
        QList<QPair<int, int>> boxes;
        const QRgb background = image.pixel(2, y);
        for (int x = 0; x < image.width();) {
            int end = x;
            while (end < image.width() && image.pixel(end, y) != background)
                ++end;
            if (end - x >= 40) boxes.append({x, end - 1});
            x = end + 1;
        }
        return boxes;
    };
    // From the bottom up: the rows through the buttons, then their middle one.
    int bottom = -1, top = -1;
    for (int y = image.height() - 3; y > image.height() / 2; --y) {
        const bool row = !boxesOnRow(y).isEmpty();
        if (row && bottom < 0) bottom = y;
        if (!row && bottom >= 0) {
            top = y + 1;
            break;
        }
    }
    if (bottom < 0 || top < 0) return {};
    const int middle = (top + bottom) / 2;
    QList<DialogButton> buttons;
    for (const auto& [left, right] : boxesOnRow(middle)) {
        const QColor frame = image.pixelColor(left, middle);
        const bool coloured = std::abs(frame.red() - frame.blue()) > 40;
        buttons.append({r.topLeft() + QPoint((left + right) / 2, middle), coloured});
    }
    return buttons;
}

} // namespace glimra::test
