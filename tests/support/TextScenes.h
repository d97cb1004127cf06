#pragma once

// Screenshots of text as screens show it, drawn with QPainter, for the recognition tests and
// benchmarks: each scene comes with the lines it shows, in reading order.

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace glimra::test {

struct TextScene {
    const char* name;
    QImage image;
    QStringList lines; // as pasted: runs of spaces count as one
};

// Characters to insert, delete or change to turn one text into the other.
inline int editDistance(const QString& a, const QString& b) {
    std::vector<int> prev(size_t(b.size()) + 1), cur(prev.size());
    for (size_t j = 0; j < prev.size(); ++j)
        prev[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j)
            cur[size_t(j)] = std::min({prev[size_t(j)] + 1, cur[size_t(j) - 1] + 1,
                                       prev[size_t(j) - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return prev.back();
}

inline QFont sceneFont(int pixelSize, bool mono = false) {
    QFont font(mono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    return font;
}

// Draws lines from the top-left corner at (x, y), one and a half line heights apart; returns the y
// below the last one.
inline int drawLines(QPainter& p, const QStringList& lines, int x, int y, const QFont& font,
                     const QColor& ink) {
    p.setFont(font);
    p.setPen(ink);
    const QFontMetrics fm(font);
    const int step = int(font.pixelSize() * 1.5);
    for (const QString& line : lines) {
        p.drawText(x, y + fm.ascent(), line);
        y += step;
    }
    return y;
}

inline QStringList pasted(const QStringList& lines) {
    QStringList out;
    for (const QString& line : lines)
        out.append(line.simplified());
    return out;
}

// A light application window on a dark desktop that takes most of the picture.
inline TextScene lightWindowOnDarkDesktop() {
    const QStringList title = {QStringLiteral("Quarterly report - Documents")};
    const QStringList body = {QStringLiteral("Revenue grew by 12% in the third quarter."),
                              QStringLiteral("Open the attached invoice to see the details."),
                              QStringLiteral("Payment is due on Monday, January 15.")};
    QImage img(1100, 700, QImage::Format_ARGB32);
    img.fill(QColor(0x2d, 0x2f, 0x36));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Desktop icons: blocks of colour, no text.
    for (int i = 0; i < 4; ++i)
        p.fillRect(40, 60 + i * 110, 56, 56, QColor::fromHsv(40 + i * 70, 120, 170));
    const QRect window(260, 180, 640, 230);
    p.setPen(QColor(0x9a, 0x9a, 0x9a));
    p.setBrush(QColor(0xf6, 0xf6, 0xf6));
    p.drawRect(window);
    p.fillRect(window.x() + 1, window.y() + 1, window.width() - 1, 30, QColor(0xde, 0xde, 0xde));
    drawLines(p, title, window.x() + 14, window.y() + 8, sceneFont(13), QColor(0x30, 0x30, 0x30));
    drawLines(p, body, window.x() + 20, window.y() + 60, sceneFont(15), QColor(0x20, 0x20, 0x20));
    return {"light window on dark desktop", img, title + body};
}

// A light page with a dark terminal block between its paragraphs.
inline TextScene terminalInLightPage() {
    const QStringList above = {QStringLiteral("To build the project, run the commands below"),
                               QStringLiteral("from the folder where you cloned it.")};
    const QStringList terminal = {QStringLiteral("$ cmake -S . -B build"),
                                  QStringLiteral("$ cmake --build build"),
                                  QStringLiteral("[100%] Built target glimra")};
    const QStringList below = {QStringLiteral("The first build takes a few minutes.")};
    QImage img(900, 460, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    int y = drawLines(p, above, 30, 24, sceneFont(15), QColor(0x22, 0x22, 0x22));
    const QRect block(30, y + 10, 600, 140);
    QPainterPath path;
    path.addRoundedRect(block, 6, 6);
    p.fillPath(path, QColor(0x1e, 0x1e, 0x1e));
    drawLines(p, terminal, block.x() + 18, block.y() + 22, sceneFont(14, true), QColor(0xd8, 0xd8, 0xd8));
    drawLines(p, below, 30, block.bottom() + 24, sceneFont(15), QColor(0x22, 0x22, 0x22));
    return {"dark terminal in light page", img, above + terminal + below};
}

// A shot saved with a backdrop: a gradient margin, wider than the shot, around a light window with
// a soft shadow.
inline TextScene framedShot() {
    const QStringList body = {QStringLiteral("Search your screenshots by the words in them."),
                              QStringLiteral("Every capture is indexed when it is saved.")};
    QImage img(1000, 640, QImage::Format_ARGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, img.width(), img.height());
    gradient.setColorAt(0, QColor(0x22, 0x14, 0x48));
    gradient.setColorAt(1, QColor(0x91, 0x9b, 0xd2));
    p.fillRect(img.rect(), gradient);
    const QRectF shot(200, 220, 600, 170);
    for (int i = 12; i > 0; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(shot.adjusted(-i, -i + 6, i, i + 6), 10 + i, 10 + i);
        p.fillPath(shadow, QColor(0, 0, 0, 10));
    }
    QPainterPath window;
    window.addRoundedRect(shot, 10, 10);
    p.fillPath(window, Qt::white);
    drawLines(p, body, int(shot.x()) + 24, int(shot.y()) + 40, sceneFont(15), QColor(0x1c, 0x1c, 0x1c));
    return {"framed shot", img, body};
}

// A terminal listing of aligned columns, light on dark or dark on light.
inline TextScene listing(bool dark) {
    const QStringList rows = {
        QStringLiteral("total 48"),
        QStringLiteral("drwxr-xr-x  5 anna staff  4096 Mar  3 09:14 ."),
        QStringLiteral("drwxr-xr-x 18 anna staff  4096 Feb 27 17:02 .."),
        QStringLiteral("-rw-r--r--  1 anna staff   220 Jan 12 08:30 .bash_logout"),
        QStringLiteral("-rwxr-xr-x  1 anna staff  8712 Mar  1 11:45 build.sh"),
        QStringLiteral("drwxr-xr-x  2 anna staff  4096 Mar  2 16:20 docs"),
        QStringLiteral("-rw-r--r--  1 anna staff 18204 Mar  3 09:10 notes.txt"),
        QStringLiteral("-rw-------  1 anna staff  1536 Feb 20 14:58 secret.key"),
        QStringLiteral("drwxr-xr-x  4 anna staff  4096 Feb 11 10:02 src"),
        QStringLiteral("-rw-r--r--  1 anna staff   734 Jan 30 19:41 CMakeLists.txt"),
        QStringLiteral("-rwxr-xr-x  1 anna staff 52160 Mar  3 08:57 glimra"),
        QStringLiteral("-rw-r--r--  1 anna staff  2291 Feb  9 13:26 README.md"),
        QStringLiteral("drwxr-xr-x  3 anna staff  4096 Feb 18 12:33 tests"),
    };
    QImage img(720, 40 + 21 * int(rows.size()), QImage::Format_ARGB32);
    img.fill(dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xfa, 0xfa, 0xfa));
    QPainter p(&img);
    drawLines(p, rows, 14, 16, sceneFont(14, true),
              dark ? QColor(0xd0, 0xd0, 0xd0) : QColor(0x24, 0x24, 0x24));
    return {dark ? "dark listing" : "light listing", img, pasted(rows)};
}

// A tall scrolling capture of a page: paragraphs of wrapped text under headings, with the window's
// side border and a scroll bar running its whole height.
inline TextScene tallCapture(int width, int height) {
    static const char* const words[] = {
        "screenshot", "library", "capture",  "folder",  "search",    "the",     "and",     "with",
        "your",       "every",   "window",   "editor",  "preview",   "text",    "image",   "saved",
        "index",      "words",   "found",    "quickly", "settings",  "network", "version", "invoice",
        "report",     "project", "payment",  "status",  "today",     "2024",    "42",      "12:45",
        "v1.0",       "files",   "shortcut", "toolbar", "selection", "export",  "upload"};
    constexpr int wordCount = int(sizeof(words) / sizeof(words[0]));
    QImage img(width, height, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(0, 0, 1, height, QColor(0x9a, 0x9a, 0x9a));
    p.fillRect(width - 14, 0, 14, height, QColor(0xf0, 0xf0, 0xf0));
    p.fillRect(width - 11, height / 5, 8, 240, QColor(0x8a, 0x8a, 0x8a));
    const QFont body = sceneFont(15), heading = sceneFont(22);
    const QFontMetrics bodyMetrics(body);
    QStringList lines;
    quint32 seed = 7;
    const auto nextWord = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return QString::fromLatin1(words[(seed >> 16) % wordCount]);
    };
    int y = 20, section = 1;
    while (y + 40 < height) {
        const QString title = QStringLiteral("Section %1").arg(section++);
        y = drawLines(p, {title}, 24, y, heading, QColor(0x10, 0x10, 0x10)) + 4;
        lines.append(title);
        for (int row = 0; row < 8 && y + 30 < height; ++row) {
            QString line;
            for (;;) {
                const QString candidate = line.isEmpty() ? nextWord() : line + QLatin1Char(' ') + nextWord();
                if (bodyMetrics.horizontalAdvance(candidate) > width - 80) break;
                line = candidate;
            }
            y = drawLines(p, {line}, 24, y, body, QColor(0x22, 0x22, 0x22));
            lines.append(line);
        }
        y += 18;
    }
    return {"tall capture", img, lines};
}

// A slide or banner: a title `titlePx` pixels high near the top left corner, two lines of small
// text under it.
inline TextScene slide(int width, int height, int titlePx, bool dark,
                       const QString& title = QStringLiteral("Quarterly Results")) {
    const QStringList body = {QStringLiteral("Revenue grew by 12% in every region this year."),
                              QStringLiteral("Details are in the appendix on page 42.")};
    QImage img(width, height, QImage::Format_ARGB32);
    img.fill(dark ? QColor(0x1e, 0x22, 0x2a) : QColor(0xfc, 0xfc, 0xfc));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = dark ? QColor(0xf0, 0xf0, 0xf0) : QColor(0x1a, 0x1a, 0x1a);
    const int y = drawLines(p, {title}, titlePx / 3, titlePx / 4, sceneFont(titlePx), ink);
    drawLines(p, body, titlePx / 3, y - titlePx / 4, sceneFont(16), ink);
    return {"slide", img, QStringList{title} + body};
}

// Where `slide` draws its title, in pixels from the top left corner.
inline QRect slideTitleBox(int titlePx, const QString& title = QStringLiteral("Quarterly Results")) {
    const QFontMetrics fm(sceneFont(titlePx));
    return fm.tightBoundingRect(title).translated(titlePx / 3, titlePx / 4 + fm.ascent());
}

} // namespace glimra::test
