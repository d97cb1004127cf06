#pragma once

#include "capture/X11Fixtures.h"
#include "support/GlimraProcess.h"

#include <QSize>
#include <QString>
#include <QStringList>

namespace glimra::test {

// The visible windows of a glimra process, as X window ids. One condition only: xdotool ORs
// several unless told otherwise.
inline QStringList visibleWindowsOf(const GlimraProcess& g) {
    QByteArray ids;
    run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", QString::number(g.process.processId())},
        &ids);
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

// The app's alert or question: titled "Glimra" like the tray icon and the editor, but
// dialog-sized. "" when none is up.
inline QString dialogWindow(const GlimraProcess& g) {
    for (const QString& id : windowsTitled(g, QStringLiteral("Glimra"))) {
        const QSize size = windowSize(id);
        if (size.width() >= 150 && size.width() < 700 && size.height() >= 80 && size.height() < 400)
            return id;
    }
    return {};
}

} // namespace glimra::test
