#pragma once

// A library folder of small screenshots with one line of text each, for the tests that have a
// running glimra read text in the background.

#include "core/Settings.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

namespace glimra::test {

// Screenshots numbered `first` to `first + shots - 1` in `folder`.
inline bool writeTextShots(const QString& folder, int shots, int first = 0) {
    if (!QDir().mkpath(folder)) return false;
    for (int i = first; i < first + shots; ++i) {
        QImage image(360, 48, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(22);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(10, 32, QStringLiteral("Shot number %1 reads").arg(i));
        p.end();
        if (!image.save(folder + QStringLiteral("/SCR-20260101-%1.png").arg(i, 4, 10, QLatin1Char('0'))))
            return false;
    }
    return true;
}

// A user with the library on, over `folder` holding `shots` screenshots not yet indexed.
inline bool fillTextShotFolder(const QString& folder, int shots) {
    if (!writeTextShots(folder, shots)) return false;
    Settings& s = Settings::shared();
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    s.setDefaultFolderURL(folder);
    s.setLibEnabled(true);
    UserDefaults::standard().synchronize();
    return true;
}

} // namespace glimra::test
